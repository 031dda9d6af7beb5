// libsecret first: its GLib headers use names that Qt's keywords would replace.
#include <libsecret/secret.h>

#include "app/accounts/SecretStore.h"

#include "app/core/CoreLog.h"

namespace secrets {
namespace {

ISecretStore* g_store = nullptr;
bool g_fallbackNoted = false;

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

class DesktopKeyring : public ISecretStore {
public:
    bool store(const QString& account, const QString& kind, const QString& secret) override {
        GError* error = nullptr;
        const QByteArray a = account.toUtf8(), k = kind.toUtf8(), s = secret.toUtf8();
        const QByteArray label = "QorPhone account " + a + " (" + k + ")";
        const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                       s.constData(), nullptr, &error, "account",
                                                       a.constData(), "kind", k.constData(), nullptr);
        return finish(ok, error);
    }
    std::optional<QString> lookup(const QString& account, const QString& kind) override {
        GError* error = nullptr;
        const QByteArray a = account.toUtf8(), k = kind.toUtf8();
        gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "account", a.constData(),
                                                   "kind", k.constData(), nullptr);
        if (!finish(found != nullptr, error))
            return std::nullopt;
        const QString value = QString::fromUtf8(found);
        secret_password_free(found);
        return value;
    }
    void remove(const QString& account, const QString& kind) override {
        GError* error = nullptr;
        const QByteArray a = account.toUtf8(), k = kind.toUtf8();
        finish(secret_password_clear_sync(schema(), nullptr, &error, "account", a.constData(), "kind",
                                          k.constData(), nullptr),
               error);
    }

private:
    static bool finish(bool ok, GError* error) {
        if (error) {
            corelog::write(QStringLiteral("ACC: keyring: %1").arg(QString::fromUtf8(error->message)));
            g_error_free(error);
            return false;
        }
        return ok;
    }
};

}  // namespace

void setStore(ISecretStore* s) {
    g_store = s;
}

ISecretStore* store() {
    return g_store;
}

std::unique_ptr<ISecretStore> makeDesktopKeyring() {
    return std::make_unique<DesktopKeyring>();
}

void noteFileFallback() {
    if (g_fallbackNoted)
        return;
    g_fallbackNoted = true;
    corelog::write(
        QStringLiteral("ACC: no desktop keyring answers, passwords stay in the private profile files"));
}

}  // namespace secrets
