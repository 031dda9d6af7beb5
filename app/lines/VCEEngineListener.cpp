#include "app/lines/VCEEngineListener.h"

#include "app/core/CoreLog.h"
#include "app/core/MainLoop.h"

#include <QUrl>

VCEEngineListener::VCEEngineListener(Handler handler) : m_handler(std::move(handler)) {
    corelog::write(QStringLiteral("VCE: VCEEngineListener: created"));
}

VCEEngineListener::~VCEEngineListener() {
    corelog::write(QStringLiteral("VCE: VCEEngineListener: destroyed"));
}

void VCEEngineListener::needProvision(const std::string& url) {
    const QString text = QString::fromStdString(url);
    Handler handler = m_handler;
    MainLoop::instance().post([text, handler] {
        // The URL may carry a per-extension token: only the host goes to the log.
        const QString host = QUrl(text).host();
        corelog::write(QStringLiteral("VCE: VCEEngineListener: need reprovision from [%1]").arg(host));
        if (handler)
            handler(text);
    });
}
