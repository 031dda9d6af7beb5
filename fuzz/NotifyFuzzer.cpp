// NOTIFY bodies: the MakeCall control (key=value lines, then each method's parameters), message-summary
// counts, the sipfrag of a transfer and the re-provisioning request's address. The first byte picks the
// reader. A re-provisioning input is the account's provisioning address, a line break, then the body: an
// address the check lets through must be one that Qt's URL reader, which the download uses, also reads as
// https on that host with no user part.
#include <QString>
#include <QUrl>
#include <stdexcept>

#include "engine/NotifyHandlers.h"
#include "engine/PjsuaCallbacks.h"
#include "fuzz/FuzzSupport.h"
#include "stack/call/CallManagerImpl.h"

using namespace _qor::pjvce::odnotify;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t which = fuzz::takeByte(data, size);
    const std::string body(fuzz::text(data, size));
    switch (which % 4) {
        case 0: {
            makecall::Values values;
            try {
                values = makecall::Parse(body);
            } catch (const std::runtime_error&) {
                return 0;
            }
            for (const auto& [name, method] : makecall::Methods()) {
                try {
                    const auto extracted = makecall::ExtractValues(method, values);
                    if (extracted.size() != method.params.size()) {
                        fuzz::fail("%s: %zu values for %zu parameters", name.c_str(), extracted.size(),
                                   method.params.size());
                    }
                } catch (const std::runtime_error&) {
                }
            }
            break;
        }
        case 1: {
            int unread = -1, old = -1;
            ParseMwiCounts(body, &unread, &old);
            if (unread < 0 || old < 0) {
                fuzz::fail("negative counts %d/%d", unread, old);
            }
            break;
        }
        case 3: {
            const size_t line = body.find('\n');
            const QString own = QString::fromStdString(body.substr(0, line));
            const std::string notify = line == std::string::npos ? std::string() : body.substr(line + 1);
            const QString host = QUrl(own.trimmed()).host();
            const std::optional<std::string> url = reprovision::ExtractUrl(notify);
            if (!url || host.isEmpty() || !reprovision::IsAllowedUrl(*url, host.toStdString())) {
                break;
            }
            const QUrl read(QString::fromStdString(*url));
            if (!read.isValid() || read.scheme() != QLatin1String("https") || !read.userInfo().isEmpty() ||
                read.host().compare(host, Qt::CaseInsensitive) != 0) {
                fuzz::fail("[%s] allowed on [%s], read as scheme [%s] user [%s] host [%s]", url->c_str(),
                           qPrintable(host), qPrintable(read.scheme()), qPrintable(read.userInfo()),
                           qPrintable(read.host()));
            }
            break;
        }
        default: {
            int code = 0;
            std::string reason;
            if (qp::stack::call::detail::parseSipfrag(body, &code, &reason) && (code < 100 || code > 699)) {
                fuzz::fail("status %d taken", code);
            }
            break;
        }
    }
    return 0;
}
