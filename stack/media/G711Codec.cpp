// G.711 u-law and A-law over librem's tables; 10 ms frames, two per 20 ms packet.
#include <cstdint>

#include "stack/LibreIncludes.h"
#include "stack/media/AudioCodecs.h"

extern "C" {
#include <rem/rem_g711.h>
}

namespace qp::stack::media {

namespace {

// Each sample is coded on its own with no state carried between frames, so open and close have
// nothing to set up or release.
class G711Codec : public BlockCodec {
public:
    // 80 samples at 8000 Hz are 10 ms, and at one byte per sample they also make 80 bytes.
    explicit G711Codec(bool ulaw) : BlockCodec(80, 80), m_ulaw(ulaw) {}
    Status open(const CodecParam&) override { return kOk; }
    Status close() override { return kOk; }

protected:
    int encodeBlock(const int16_t* pcm, uint8_t* out, size_t room) override {
        // Checked before the loop, so a short buffer fails with nothing written.
        if (room < m_spf) {
            return -1;
        }
        for (unsigned i = 0; i < m_spf; ++i) {
            // The table encoder turns -32768 into silence: clamp first.
            const int16_t s = pcm[i] == INT16_MIN ? int16_t(-32767) : pcm[i];
            out[i] = m_ulaw ? g711_pcm2ulaw(s) : g711_pcm2alaw(s);
        }
        return int(m_spf);
    }
    // Reads m_spf bytes whatever the length argument says, so the caller must supply a whole
    // frame.
    bool decodeBlock(const uint8_t* in, size_t, int16_t* pcm) override {
        for (unsigned i = 0; i < m_spf; ++i) {
            pcm[i] = m_ulaw ? g711_ulaw2pcm(in[i]) : g711_alaw2pcm(in[i]);
        }
        return true;
    }

private:
    bool m_ulaw;
};

CodecDescriptor g711(unsigned pt, const char* name, bool ulaw) {
    CodecDescriptor d;
    d.info = CodecInfo{MediaType::Audio, pt, name, 8000, 1};
    // 8000 one-byte samples a second give the 64000 bit/s.
    d.param.info = CodecParam::Info{8000, 1, 64000, 64000, 10, 16, pt};
    d.param.setting.framesPerPacket = 2;
    d.param.setting.plc = true;
    // Captured by value because the descriptor outlives this call.
    d.create = [ulaw] { return new G711Codec(ulaw); };
    return d;
}

}  // namespace

// 0 and 8 are RTP's static payload types for these two encodings.
std::shared_ptr<CodecFactory> makeG711Factory() {
    return std::make_shared<TableCodecFactory>(
        std::vector<CodecDescriptor>{g711(0, "PCMU", true), g711(8, "PCMA", false)});
}

}  // namespace qp::stack::media
