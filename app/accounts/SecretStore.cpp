// libsecret first: its GLib headers use names that Qt's keywords would replace.
#include <libsecret/secret.h>

#include "app/accounts/SecretStore.h"

#include "app/core/CoreLog.h"
#include "app/core/JobThread.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QObject>
#include <QSet>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

ISecretStore* g_store = nullptr;
bool g_fallbackNoted = false;
std::function<void(const QString&)> g_writeFailed;
std::atomic<int> g_connections{0};

const char* const kService = "org.freedesktop.secrets";
constexpr std::chrono::milliseconds kFirstAnswerWait{20};

const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema schema{};
        schema.name = "com.qorphone.Account";
        schema.flags = SECRET_SCHEMA_NONE;
        schema.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema.attributes[1] = {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return schema;
    }();
    return &s;
}

QString cacheKey(const QString& account, const QString& kind) {
    return account + u'\n' + kind;
}

// False (and one log line) on an error; the message never holds a secret.
bool finish(bool ok, GError* error) {
    if (error) {
        corelog::write(QStringLiteral("ACC: keyring: %1").arg(QString::fromUtf8(error->message)));
        g_error_free(error);
        return false;
    }
    return ok;
}

// Every secret of ours in the keyring, or nothing when it does not answer. Blocks: the keyring's thread only.
std::optional<QHash<QString, QString>> readAll(GCancellable* cancel) {
    GError* error = nullptr;
    const auto flags =
        SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    GList* items = secret_password_search_sync(schema(), flags, cancel, &error, nullptr);
    if (!finish(true, error)) {
        secret_service_disconnect();  // the next read starts afresh with whatever owns the name then
        return std::nullopt;
    }
    QHash<QString, QString> found;
    for (GList* i = items; i; i = i->next) {
        auto* item = static_cast<SecretRetrievable*>(i->data);
        GHashTable* attributes = secret_retrievable_get_attributes(item);
        const auto* account = static_cast<const char*>(g_hash_table_lookup(attributes, "account"));
        const auto* kind = static_cast<const char*>(g_hash_table_lookup(attributes, "kind"));
        GError* readError = nullptr;
        SecretValue* value = secret_retrievable_retrieve_secret_sync(item, cancel, &readError);
        if (finish(value != nullptr, readError) && account && kind) {
            const char* text = secret_value_get_text(value);
            if (text)
                found.insert(cacheKey(QString::fromUtf8(account), QString::fromUtf8(kind)),
                             QString::fromUtf8(text));
        }
        if (value)
            secret_value_unref(value);
        g_hash_table_unref(attributes);
    }
    g_list_free_full(items, g_object_unref);
    return found;
}

}  // namespace

struct DesktopKeyring::Impl {
    std::function<void()> arrived;
    QObject context;  // main thread: the bus watcher's and `arrived`'s receiver
    QString connectionName;
    std::unique_ptr<QDBusServiceWatcher> watcher;

    std::mutex mutex;
    std::condition_variable firstAnswer;
    // The main thread waits for the first answer until then, all calls together.
    std::chrono::steady_clock::time_point firstAnswerDeadline =
        std::chrono::steady_clock::now() + kFirstAnswerWait;
    bool tried = false;     // the first read has ended, answered or not
    bool answered = false;  // a read was answered
    bool missed = false;    // a lookup came away empty before the keyring answered
    QHash<QString, QString> secrets;
    QSet<QString> touched;  // changed here since the newest read began: that read must not undo it
    QSet<QString> refused;  // accounts a write failed for: their passwords stay in the profile files
    // Ends a read that waits at quit (for an unlock, say); writes are let finish, they hold the passwords.
    GCancellable* cancel = g_cancellable_new();

    JobThread jobs{"keyring"};  // last: joined first, while the above still lives

    void read() {
        {
            std::lock_guard<std::mutex> l(mutex);
            touched.clear();
        }
        jobs.run([this] {
            std::optional<QHash<QString, QString>> found = readAll(cancel);
            bool tell = false;
            {
                std::lock_guard<std::mutex> l(mutex);
                tried = true;
                if (found) {
                    for (auto it = found->cbegin(); it != found->cend(); ++it)
                        if (!touched.contains(it.key()))
                            secrets.insert(it.key(), it.value());
                    tell = !answered && missed;
                    answered = true;
                    missed = false;
                }
            }
            firstAnswer.notify_all();
            if (found)
                corelog::write(QStringLiteral("ACC: keyring answered with %1 secrets").arg(found->size()));
            if (tell && arrived)
                QMetaObject::invokeMethod(&context, arrived, Qt::QueuedConnection);
        });
    }
};

DesktopKeyring::DesktopKeyring(std::function<void()> arrived) : d(std::make_unique<Impl>()) {
    d->arrived = std::move(arrived);
    // A connection of its own: the watcher follows the bus the environment names now (tests start private
    // ones).
    d->connectionName = QStringLiteral("qorphone-keyring-%1").arg(g_connections.fetch_add(1));
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, d->connectionName);
    if (bus.isConnected()) {
        d->watcher = std::make_unique<QDBusServiceWatcher>(QString::fromLatin1(kService), bus,
                                                           QDBusServiceWatcher::WatchForRegistration);
        QObject::connect(d->watcher.get(), &QDBusServiceWatcher::serviceRegistered, &d->context, [this] {
            if (!answered()) {
                corelog::write(QStringLiteral("ACC: the keyring appeared on the session bus"));
                d->read();
            }
        });
    }
    d->read();
}

DesktopKeyring::~DesktopKeyring() {
    g_cancellable_cancel(d->cancel);
    d->watcher.reset();
    QDBusConnection::disconnectFromBus(d->connectionName);
    // libsecret keeps its service proxy for the process: let it go with the bus it was made for.
    d->jobs.run([cancel = d->cancel] {
        secret_service_disconnect();
        g_object_unref(cancel);
    });
}

bool DesktopKeyring::answered() const {
    std::lock_guard<std::mutex> l(d->mutex);
    return d->answered;
}

void DesktopKeyring::drain() {
    d->jobs.drain();
}

bool DesktopKeyring::store(const QString& account, const QString& kind, const QString& secret) {
    {
        std::unique_lock<std::mutex> l(d->mutex);
        d->firstAnswer.wait_until(l, d->firstAnswerDeadline, [this] { return d->tried; });
        if (!d->answered || d->refused.contains(account))
            return false;
        d->secrets.insert(cacheKey(account, kind), secret);
        d->touched.insert(cacheKey(account, kind));
    }
    d->jobs.run([impl = d.get(), account, a = account.toUtf8(), k = kind.toUtf8(), s = secret.toUtf8()] {
        GError* error = nullptr;
        const QByteArray label = "QorPhone account " + a + " (" + k + ")";
        const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                       s.constData(), nullptr, &error, "account",
                                                       a.constData(), "kind", k.constData(), nullptr);
        if (finish(ok, error))
            return;
        corelog::write(QStringLiteral("ACC: the keyring did not take a password of [%1]").arg(account));
        {
            std::lock_guard<std::mutex> l(impl->mutex);
            impl->refused.insert(account);
        }
        // The profile was saved without it: its passwords go back into the file.
        QMetaObject::invokeMethod(
            &impl->context, [account] { secrets::reportWriteFailed(account); }, Qt::QueuedConnection);
    });
    return true;
}

std::optional<QString> DesktopKeyring::lookup(const QString& account, const QString& kind) {
    std::unique_lock<std::mutex> l(d->mutex);
    d->firstAnswer.wait_until(l, d->firstAnswerDeadline, [this] { return d->tried; });
    auto it = d->secrets.constFind(cacheKey(account, kind));
    if (it != d->secrets.constEnd())
        return *it;
    if (!d->answered)
        d->missed = true;
    return std::nullopt;
}

void DesktopKeyring::remove(const QString& account, const QString& kind) {
    {
        std::lock_guard<std::mutex> l(d->mutex);
        d->secrets.remove(cacheKey(account, kind));
        d->touched.insert(cacheKey(account, kind));
    }
    d->jobs.run([a = account.toUtf8(), k = kind.toUtf8()] {
        GError* error = nullptr;
        finish(secret_password_clear_sync(schema(), nullptr, &error, "account", a.constData(), "kind",
                                          k.constData(), nullptr),
               error);
    });
}

namespace secrets {

void setStore(ISecretStore* s) {
    g_store = s;
}

ISecretStore* store() {
    return g_store;
}

std::unique_ptr<DesktopKeyring> makeDesktopKeyring(std::function<void()> arrived) {
    return std::make_unique<DesktopKeyring>(std::move(arrived));
}

void setWriteFailedHandler(std::function<void(const QString& account)> handler) {
    g_writeFailed = std::move(handler);
}

void reportWriteFailed(const QString& account) {
    if (g_writeFailed)
        g_writeFailed(account);
}

void noteFileFallback() {
    if (g_fallbackNoted)
        return;
    g_fallbackNoted = true;
    corelog::write(
        QStringLiteral("ACC: no desktop keyring answers, passwords stay in the private profile files"));
}

}  // namespace secrets
