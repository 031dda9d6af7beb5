// Links found in chat messages from others. Each must lie inside the text, in order and apart from the
// others, end with the text it covers (closing punctuation left out), and hold no white space or control
// character, since it becomes an anchor that a click hands on.
#include "app/chat/ChatComposer.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    int end = 0;
    for (const auto& link : ChatTranscript::findLinks(text)) {
        if (link.start < end || link.length <= 0 || link.start + link.length > text.size()) {
            fuzz::fail("link at %d+%d after %d in %lld characters", link.start, link.length, end,
                       static_cast<long long>(text.size()));
        }
        end = link.start + link.length;
        if (!link.url.endsWith(text.mid(link.start, link.length))) {
            fuzz::fail("link [%s] is not the text it covers", qPrintable(link.url));
        }
        for (const QChar c : link.url) {
            if (c.isSpace() || c.category() == QChar::Other_Control) {
                fuzz::fail("link [%s] holds white space or a control character", qPrintable(link.url));
            }
        }
    }
    return 0;
}
