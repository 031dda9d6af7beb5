// The notification stream's framing over chunked bodies: the same bytes cut into pieces anywhere must give
// the same frames as in one piece (a junk frame may hold less of its start), and nothing may be held beyond
// one frame's limit. The first byte seeds where the cuts fall.
#include "app/kelvo/QKFrameDecoder.h"
#include "fuzz/FuzzSupport.h"

namespace {

bool sameFrames(const std::vector<QKFrameDecoder::Frame>& a, const std::vector<QKFrameDecoder::Frame>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind) {
            return false;
        }
        // Junk keeps what had arrived of its start (up to 16 bytes): one may be the start of the other.
        const bool junk = a[i].kind == QKFrameDecoder::Kind::Junk;
        if (junk ? !a[i].bytes.startsWith(b[i].bytes) && !b[i].bytes.startsWith(a[i].bytes)
                 : a[i].bytes != b[i].bytes) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t seed = fuzz::takeByte(data, size) | 1u;
    const QByteArray all(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    QKFrameDecoder whole;
    const auto expected = whole.feed(all);

    QKFrameDecoder cut;
    std::vector<QKFrameDecoder::Frame> got;
    qsizetype at = 0;
    while (at < all.size()) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype piece = std::min<qsizetype>(all.size() - at, (seed >> 16) % 23);
        for (auto& f : cut.feed(all.mid(at, piece))) {
            got.push_back(std::move(f));
        }
        at += piece;
        if (cut.buffered() > QKFrameDecoder::kMaxFrameBytes + 16) {
            fuzz::fail("%lld bytes held", static_cast<long long>(cut.buffered()));
        }
    }
    if (!sameFrames(expected, got) || whole.ended() != cut.ended()) {
        fuzz::fail("cut into pieces: %zu frames, whole: %zu", got.size(), expected.size());
    }
    for (size_t i = 0; i + 1 < got.size(); ++i) {
        const auto k = got[i].kind;
        if (k == QKFrameDecoder::Kind::NotAuth || k == QKFrameDecoder::Kind::Error ||
            k == QKFrameDecoder::Kind::Junk) {
            fuzz::fail("a frame after the end of the stream");
        }
    }
    return 0;
}
