// Answers to the plug-and-play SUBSCRIBE: any datagram sent to the discovery port. Only one carrying our
// Call-ID and From tag may end the wait.
#include "app/accounts/Provisioner.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString callId = QStringLiteral("123456789012@192.0.2.10");
    const QString tag = QStringLiteral("12345678");
    const DiscoveryReply reply = parseDiscoveryReply(text, callId, tag);
    if (reply.kind == DiscoveryReply::Answer && (!text.contains(callId) || !text.contains(tag))) {
        fuzz::fail("an answer without our Call-ID and tag taken");
    }
    return 0;
}
