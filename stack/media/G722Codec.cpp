// G.722 at 64 kbit/s: 16 kHz audio, 10 ms frames of 80 bytes. In SDP its clock reads 8000.
#include <cstdint>

#include "stack/media/AudioCodecs.h"
#include "stack/media/G722.h"

namespace qp::stack::media {

namespace {

class G722Codec : public BlockCodec {
public:
    G722Codec() : BlockCodec(160, 80) {}

    Status open(const CodecParam&) override {
        m_encoder.reset();
        m_decoder.reset();
        return kOk;
    }
    Status close() override { return kOk; }

protected:
    int encodeBlock(const int16_t* pcm, uint8_t* out, size_t room) override {
        if (room < 80) {
            return -1;
        }
        return int(m_encoder.encode(pcm, m_spf, out));
    }
    bool decodeBlock(const uint8_t* in, size_t size, int16_t* pcm) override {
        // Whole frames only: the samples written are twice the bytes.
        return size == 80 && m_decoder.decode(in, size, pcm) == m_spf;
    }

private:
    g722::Encoder m_encoder;
    g722::Decoder m_decoder;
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
