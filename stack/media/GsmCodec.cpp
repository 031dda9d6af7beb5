// GSM 06.10 full rate over libgsm: 20 ms frames of 33 bytes. libgsm is loaded the first time a GSM call
// opens its codec.
#include <gsm.h>

#include "stack/media/AudioCodecs.h"
#include "stack/media/SharedLibrary.h"

namespace qp::stack::media {

namespace {

struct GsmLibrary {
    static constexpr const char* kSoname = "libgsm.so.1";
    static constexpr const char* kWhat = "GSM";
    decltype(&gsm_create) create = nullptr;
    decltype(&gsm_destroy) destroy = nullptr;
    decltype(&gsm_encode) encode = nullptr;
    decltype(&gsm_decode) decode = nullptr;

    void bind(SymbolBinder& b) {
        b(create, "gsm_create")(destroy, "gsm_destroy")(encode, "gsm_encode")(decode, "gsm_decode");
    }
};

class GsmCodec : public BlockCodec {
public:
    GsmCodec() : BlockCodec(160, 33) {}
    ~GsmCodec() override { close(); }

    Status open(const CodecParam&) override {
        close();
        m_lib = sharedLibraryTable<GsmLibrary>();
        if (m_lib == nullptr) {
            return kECodecUnsupported;
        }
        m_enc = m_lib->create();
        m_dec = m_lib->create();
        return m_enc != nullptr && m_dec != nullptr ? kOk : kENoMem;
    }
    Status close() override {
        if (m_enc != nullptr) {
            m_lib->destroy(m_enc);
        }
        if (m_dec != nullptr) {
            m_lib->destroy(m_dec);
        }
        m_enc = m_dec = nullptr;
        return kOk;
    }

protected:
    int encodeBlock(const int16_t* pcm, uint8_t* out, size_t room) override {
        if (m_enc == nullptr || room < 33) {
            return -1;
        }
        gsm_signal buf[160];
        for (int i = 0; i < 160; ++i) {
            buf[i] = pcm[i];
        }
        m_lib->encode(m_enc, buf, out);
        return 33;
    }
    bool decodeBlock(const uint8_t* in, size_t, int16_t* pcm) override {
        if (m_dec == nullptr) {
            return false;
        }
        gsm_byte frame[33];
        for (int i = 0; i < 33; ++i) {
            frame[i] = in[i];
        }
        return m_lib->decode(m_dec, frame, reinterpret_cast<gsm_signal*>(pcm)) == 0;
    }

private:
    const GsmLibrary* m_lib = nullptr;
    gsm m_enc = nullptr;
    gsm m_dec = nullptr;
};

}  // namespace

std::shared_ptr<CodecFactory> makeGsmFactory() {
    CodecDescriptor d;
    d.info = CodecInfo{MediaType::Audio, 3, "GSM", 8000, 1};
    d.param.info = CodecParam::Info{8000, 1, 13200, 13200, 20, 16, 3};
    d.create = [] { return new GsmCodec(); };
    return std::make_shared<TableCodecFactory>(std::vector<CodecDescriptor>{d});
}

}  // namespace qp::stack::media
