/*
 * Maps numeric codes to text through fixed lookups that keep no state. SIP failure texts go
 * through translation, while the name functions return fixed English words and answer a value they
 * do not list with an "unknown" text. The plain C strings are literals, so callers must not free
 * them.
 */
#include "app/lines/VCENames.h"

#include "app/core/ToolsDurations.h"
#include "app/model/RecordText.h"

QString vceTranslateSIPErrorCode(int code, const char* fallback) {
    // Each key written out, so that the check of the translation keys sees it.
    static constexpr struct {
        int code;
        const char* key;
    } kKeys[] = {
        {403, ".sip.403.call"}, {404, ".sip.404.call"}, {486, ".sip.486.call"}, {406, ".sip.406"},
        {408, ".sip.408"},      {415, ".sip.415"},      {480, ".sip.480"},      {488, ".sip.488"},
        {500, ".sip.500"},      {501, ".sip.501"},      {502, ".sip.502"},      {503, ".sip.503"},
        {504, ".sip.504"},      {505, ".sip.505"},      {603, ".sip.603"},
    };
    // The table is searched from the start, so its order does not matter. Code 486 gives the
    // translation of ".sip.486.call"; 487 is not listed and falls through to the fallback.
    for (const auto& k : kKeys) {
        if (k.code == code)
            return tools::translate(QString::fromLatin1(k.key));
    }
    // The far end's reason phrase is shown and logged: a sentence at most.
    return fallback ? recordtext::fromUtf8(std::string(fallback), recordtext::kReason) : QString();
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

// The numbers are not consecutive: 5, 10 and 15 are the only values with a name.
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

// These are the engine's type numbers, not the account's mode 0 to 2, which doSendDTMF converts.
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
