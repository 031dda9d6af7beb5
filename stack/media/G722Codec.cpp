// G.722 at 64 kbit/s over spandsp: 16 kHz audio, 10 ms frames of 80 bytes. In SDP its clock reads 8000.
// spandsp is loaded the first time a G.722 call opens its codec: with its image libraries it would otherwise
// cost every process about a megabyte of resident memory that most never use.
#include <cstdint>

extern "C" {
#include <spandsp/telephony.h>
// telephony.h defines what g722.h needs
#include <spandsp/g722.h>
}

#include "stack/media/AudioCodecs.h"
#include "stack/media/SharedLibrary.h"

namespace qp::stack::media {

namespace {

struct SpanDsp {
    static constexpr const char* kSoname = "libspandsp.so.2";
    static constexpr const char* kWhat = "G.722";
    decltype(&g722_encode_init) encodeInit = nullptr;
    decltype(&g722_decode_init) decodeInit = nullptr;
    decltype(&g722_encode_free) encodeFree = nullptr;
    decltype(&g722_decode_free) decodeFree = nullptr;
    decltype(&g722_encode) encode = nullptr;
    decltype(&g722_decode) decode = nullptr;

    void bind(SymbolBinder& b) {
        b(encodeInit, "g722_encode_init")(decodeInit, "g722_decode_init")(encodeFree, "g722_encode_free");
        b(decodeFree, "g722_decode_free")(encode, "g722_encode")(decode, "g722_decode");
    }
};

class G722Codec : public BlockCodec {
public:
    G722Codec() : BlockCodec(160, 80) {}
    ~G722Codec() override { close(); }

    Status open(const CodecParam&) override {
        close();
        m_lib = sharedLibraryTable<SpanDsp>();
        if (m_lib == nullptr) {
            return kECodecUnsupported;
        }
        m_enc = m_lib->encodeInit(nullptr, 64000, 0);
        m_dec = m_lib->decodeInit(nullptr, 64000, 0);
        if (m_enc == nullptr || m_dec == nullptr) {
            close();
            return kENoMem;
        }
        return kOk;
    }
    Status close() override {
        if (m_enc != nullptr) {
            m_lib->encodeFree(m_enc);
        }
        if (m_dec != nullptr) {
            m_lib->decodeFree(m_dec);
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
        return m_lib->encode(m_enc, out, pcm, int(m_spf));
    }
    bool decodeBlock(const uint8_t* in, size_t size, int16_t* pcm) override {
        return m_dec != nullptr && m_lib->decode(m_dec, pcm, in, int(size)) == int(m_spf);
    }

private:
    const SpanDsp* m_lib = nullptr;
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
