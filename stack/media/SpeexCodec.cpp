// Speex narrow, wide and ultra-wide band over libspeex: 20 ms frames, variable size, one per packet.
// libspeex is loaded the first time a Speex call opens its codec.
#include <speex/speex.h>

#include <cstdlib>

#include "stack/media/AudioCodecs.h"
#include "stack/media/SharedLibrary.h"

namespace qp::stack::media {

namespace {

#define QP_SPEEX_FUNCTIONS(X) \
    X(lib_get_mode)           \
    X(encoder_init)           \
    X(decoder_init)           \
    X(encoder_ctl)            \
    X(decoder_ctl)            \
    X(encoder_destroy)        \
    X(decoder_destroy)        \
    X(bits_init)              \
    X(bits_destroy)           \
    X(bits_reset)             \
    X(bits_nbytes)            \
    X(bits_write)             \
    X(bits_read_from)         \
    X(encode_int)             \
    X(decode_int)

struct SpeexLibrary {
    static constexpr const char* kSoname = "libspeex.so.1";
    static constexpr const char* kWhat = "Speex";
#define QP_SPEEX_MEMBER(name) decltype(&::speex_##name) name = nullptr;
    QP_SPEEX_FUNCTIONS(QP_SPEEX_MEMBER)
#undef QP_SPEEX_MEMBER

    void bind(SymbolBinder& b) {
#define QP_SPEEX_BIND(name) b(name, "speex_" #name);
        QP_SPEEX_FUNCTIONS(QP_SPEEX_BIND)
#undef QP_SPEEX_BIND
    }
};

class SpeexCodec : public BlockCodec {
public:
    SpeexCodec(int modeId, unsigned samples, unsigned quality, unsigned complexity)
        : BlockCodec(samples, 0), m_modeId(modeId), m_quality(quality), m_complexity(complexity) {}
    ~SpeexCodec() override { close(); }

    Status open(const CodecParam& param) override {
        close();
        m_lib = sharedLibraryTable<SpeexLibrary>();
        if (m_lib == nullptr) {
            return kECodecUnsupported;
        }
        const SpeexMode* mode = m_lib->lib_get_mode(m_modeId);
        m_enc = mode != nullptr ? m_lib->encoder_init(mode) : nullptr;
        m_dec = mode != nullptr ? m_lib->decoder_init(mode) : nullptr;
        if (m_enc == nullptr || m_dec == nullptr) {
            close();
            return kENoMem;
        }
        int q = int(m_quality), c = int(m_complexity), vad = param.setting.vad ? 1 : 0;
        int penh = param.setting.penh ? 1 : 0;
        m_lib->encoder_ctl(m_enc, SPEEX_SET_QUALITY, &q);
        m_lib->encoder_ctl(m_enc, SPEEX_SET_COMPLEXITY, &c);
        m_lib->encoder_ctl(m_enc, SPEEX_SET_VAD, &vad);
        // The remote's preferred narrow-band mode (RFC 5574 "mode=N") sets the bit rate it receives.
        if (const std::string* mode = fmtpValue(param.setting.encFmtp, "mode");
            mode && m_modeId == SPEEX_MODEID_NB) {
            char* end = nullptr;
            const long m = std::strtol(mode->c_str(), &end, 10);
            if (end != mode->c_str() && (*end == '\0' || *end == ',') && m >= 1 && m <= 8) {
                int nbMode = int(m);
                m_lib->encoder_ctl(m_enc, SPEEX_SET_MODE, &nbMode);
            }
        }
        if (const std::string* vbr = fmtpValue(param.setting.encFmtp, "vbr"); vbr && *vbr == "on") {
            int on = 1;
            m_lib->encoder_ctl(m_enc, SPEEX_SET_VBR, &on);
        }
        m_lib->decoder_ctl(m_dec, SPEEX_SET_ENH, &penh);
        m_lib->bits_init(&m_bits);
        m_bitsInit = true;
        return kOk;
    }
    Status close() override {
        if (m_enc != nullptr) {
            m_lib->encoder_destroy(m_enc);
        }
        if (m_dec != nullptr) {
            m_lib->decoder_destroy(m_dec);
        }
        if (m_bitsInit) {
            m_lib->bits_destroy(&m_bits);
        }
        m_enc = m_dec = nullptr;
        m_bitsInit = false;
        return kOk;
    }

protected:
    int encodeBlock(const int16_t* pcm, uint8_t* out, size_t room) override {
        if (m_enc == nullptr) {
            return -1;
        }
        spx_int16_t buf[640];
        for (unsigned i = 0; i < m_spf; ++i) {
            buf[i] = pcm[i];
        }
        m_lib->bits_reset(&m_bits);
        m_lib->encode_int(m_enc, buf, &m_bits);
        if (size_t(m_lib->bits_nbytes(&m_bits)) > room) {
            return -1;
        }
        return m_lib->bits_write(&m_bits, reinterpret_cast<char*>(out), int(room));
    }
    bool decodeBlock(const uint8_t* in, size_t size, int16_t* pcm) override {
        if (m_dec == nullptr) {
            return false;
        }
        m_lib->bits_read_from(&m_bits, reinterpret_cast<const char*>(in), int(size));
        return m_lib->decode_int(m_dec, &m_bits, pcm) == 0;
    }
    bool concealBlock(int16_t* pcm) override {
        return m_dec != nullptr && m_lib->decode_int(m_dec, nullptr, pcm) == 0;
    }

private:
    const SpeexLibrary* m_lib = nullptr;
    int m_modeId;
    unsigned m_quality, m_complexity;
    void* m_enc = nullptr;
    void* m_dec = nullptr;
    SpeexBits m_bits{};
    bool m_bitsInit = false;
};

CodecDescriptor speex(unsigned pt, unsigned rate, int mode, unsigned bps, unsigned quality,
                      unsigned complexity) {
    CodecDescriptor d;
    d.info = CodecInfo{MediaType::Audio, pt, "speex", rate, 1};
    d.param.info = CodecParam::Info{rate, 1, bps, bps, 20, 16, pt};
    d.param.setting.penh = true;
    d.param.setting.plc = true;
    const unsigned samples = rate / 50;
    d.create = [mode, samples, quality, complexity] {
        return new SpeexCodec(mode, samples, quality, complexity);
    };
    return d;
}

}  // namespace

std::shared_ptr<CodecFactory> makeSpeexFactory(unsigned quality, unsigned complexity) {
    if (quality > 10) {
        quality = 10;
    }
    if (complexity < 1 || complexity > 10) {
        complexity = 2;
    }
    return std::make_shared<TableCodecFactory>(std::vector<CodecDescriptor>{
        speex(97, 8000, SPEEX_MODEID_NB, 15000, quality, complexity),
        speex(98, 16000, SPEEX_MODEID_WB, 27800, quality, complexity),
        speex(99, 32000, SPEEX_MODEID_UWB, 44000, quality, complexity),
    });
}

}  // namespace qp::stack::media
