// G.722 at 64 kbit/s over spandsp: 16 kHz audio, 10 ms frames of 80 bytes. In SDP its clock reads 8000.
#include <cstdint>

extern "C" {
#include <spandsp/telephony.h>
// telephony.h defines what g722.h needs
#include <spandsp/g722.h>
}

#include "stack/media/AudioCodecs.h"

namespace qp::stack::media {

namespace {

class G722Codec : public BlockCodec {
public:
    G722Codec() : BlockCodec(160, 80) {}
    ~G722Codec() override { close(); }

    Status open(const CodecParam&) override {
        close();
        m_enc = g722_encode_init(nullptr, 64000, 0);
        m_dec = g722_decode_init(nullptr, 64000, 0);
        if (m_enc == nullptr || m_dec == nullptr) {
            close();
            return kENoMem;
        }
        return kOk;
    }
    Status close() override {
        if (m_enc != nullptr) {
            g722_encode_free(m_enc);
        }
        if (m_dec != nullptr) {
            g722_decode_free(m_dec);
        }
        m_enc = nullptr;
        m_dec = nullptr;
        return kOk;
    }

protected:
    int encodeBlock(const int16_t* pcm, uint8_t* out, size_t room) override {
        if (m_enc == nullptr || room < 80) {
            return -1;
        }
        return g722_encode(m_enc, out, pcm, int(m_spf));
    }
    bool decodeBlock(const uint8_t* in, size_t size, int16_t* pcm) override {
        return m_dec != nullptr && g722_decode(m_dec, pcm, in, int(size)) == int(m_spf);
    }

private:
    g722_encode_state_t* m_enc = nullptr;
    g722_decode_state_t* m_dec = nullptr;
};

}  // namespace

std::shared_ptr<CodecFactory> makeG722Factory() {
    CodecDescriptor d;
    d.info = CodecInfo{MediaType::Audio, 9, "G722", 16000, 1};
    d.param.info = CodecParam::Info{16000, 1, 64000, 64000, 10, 16, 9};
    d.param.setting.framesPerPacket = 2;
    d.create = [] { return new G722Codec(); };
    return std::make_shared<TableCodecFactory>(std::vector<CodecDescriptor>{d});
}

}  // namespace qp::stack::media
