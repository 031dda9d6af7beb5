#include "app/lines/VCENames.h"

#include "app/core/ToolsDurations.h"

QString vceTranslateSIPErrorCode(int code, const char* fallback) {
    const char* key = nullptr;
    switch (code) {
        case 403:
            key = ".sip.403.call";
            break;
        case 404:
            key = ".sip.404.call";
            break;
        case 486:
            key = ".sip.486.call";
            break;
        case 406:
        case 408:
        case 415:
        case 480:
        case 488:
        case 500:
        case 501:
        case 502:
        case 503:
        case 504:
        case 505:
        case 603:
            return tools::translate(QStringLiteral(".sip.%1").arg(code));
        default:
            break;
    }
    if (key)
        return tools::translate(QString::fromLatin1(key));
    return fallback ? QString::fromUtf8(fallback) : QString();
}

const char* vceGetSIPTransportName(int transport) {
    switch (transport) {
        case 0:
            return "UDP";
        case 1:
            return "TCP";
        case 2:
            return "TLS";
        default:
            return "unknown";
    }
}

const char* vceGetRTPModeName(int mode) {
    switch (mode) {
        case 10:
            return "normal";
        case 5:
            return "only secure";
        case 15:
            return "allow secure";
        default:
            return "unknown";
    }
}

const char* vceGetDTMFTypeName(int type) {
    switch (type) {
        case 1:
            return "INBAND";
        case 2:
            return "SIPINFO";
        case 4:
            return "RFC2833";
        default:
            return "unknown";
    }
}

QString vceGetConnectionModeName(int mode) {
    switch (mode) {
        case 0:
            return QStringLiteral("Undefined");
        case 1:
            return QStringLiteral("In-office");
        case 2:
            return QStringLiteral("Out-of-office");
        default:
            return QStringLiteral("Unknown");
    }
}
