// Speex narrow, wide and ultra-wide band over libspeex: 20 ms frames, variable size, one per packet.
#include <speex/speex.h>

#include <cstdlib>

#include "stack/media/AudioCodecs.h"

namespace qp::stack::media {

namespace {

class SpeexCodec : public BlockCodec {
public:
    SpeexCodec(const SpeexMode* mode, unsigned samples, unsigned quality, unsigned complexity)
        : BlockCodec(samples, 0), m_mode(mode), m_quality(quality), m_complexity(complexity) {}
    ~SpeexCodec() override { close(); }

    Status open(const CodecParam& param) override {
        close();
        m_enc = speex_encoder_init(m_mode);
        m_dec = speex_decoder_init(m_mode);
        if (m_enc == nullptr || m_dec == nullptr) {
            close();
            return kENoMem;
        }
        int q = int(m_quality), c = int(m_complexity), vad = param.setting.vad ? 1 : 0;
        int penh = param.setting.penh ? 1 : 0;
        speex_encoder_ctl(m_enc, SPEEX_SET_QUALITY, &q);
        speex_encoder_ctl(m_enc, SPEEX_SET_COMPLEXITY, &c);
        speex_encoder_ctl(m_enc, SPEEX_SET_VAD, &vad);
        // The remote's preferred narrow-band mode (RFC 5574 "mode=N") sets the bit rate it receives.
        if (const std::string* mode = fmtpValue(param.setting.encFmtp, "mode");
            mode && m_mode == &speex_nb_mode) {
            char* end = nullptr;
            const long m = std::strtol(mode->c_str(), &end, 10);
            if (end != mode->c_str() && (*end == '\0' || *end == ',') && m >= 1 && m <= 8) {
                int nbMode = int(m);
                speex_encoder_ctl(m_enc, SPEEX_SET_MODE, &nbMode);
            }
        }
        if (const std::string* vbr = fmtpValue(param.setting.encFmtp, "vbr"); vbr && *vbr == "on") {
            int on = 1;
            speex_encoder_ctl(m_enc, SPEEX_SET_VBR, &on);
        }
        speex_decoder_ctl(m_dec, SPEEX_SET_ENH, &penh);
        speex_bits_init(&m_bits);
        m_bitsInit = true;
        return kOk;
    }
    Status close() override {
        if (m_enc != nullptr) {
            speex_encoder_destroy(m_enc);
        }
        if (m_dec != nullptr) {
            speex_decoder_destroy(m_dec);
        }
        if (m_bitsInit) {
            speex_bits_destroy(&m_bits);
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
        speex_bits_reset(&m_bits);
        speex_encode_int(m_enc, buf, &m_bits);
        if (size_t(speex_bits_nbytes(&m_bits)) > room) {
            return -1;
        }
        return speex_bits_write(&m_bits, reinterpret_cast<char*>(out), int(room));
    }
    bool decodeBlock(const uint8_t* in, size_t size, int16_t* pcm) override {
        if (m_dec == nullptr) {
            return false;
        }
        speex_bits_read_from(&m_bits, reinterpret_cast<const char*>(in), int(size));
        return speex_decode_int(m_dec, &m_bits, pcm) == 0;
    }
    bool concealBlock(int16_t* pcm) override {
        return m_dec != nullptr && speex_decode_int(m_dec, nullptr, pcm) == 0;
    }

private:
    const SpeexMode* m_mode;
    unsigned m_quality, m_complexity;
    void* m_enc = nullptr;
    void* m_dec = nullptr;
    SpeexBits m_bits{};
    bool m_bitsInit = false;
};

CodecDescriptor speex(unsigned pt, unsigned rate, const SpeexMode* mode, unsigned bps, unsigned quality,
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
        speex(97, 8000, &speex_nb_mode, 15000, quality, complexity),
        speex(98, 16000, &speex_wb_mode, 27800, quality, complexity),
        speex(99, 32000, &speex_uwb_mode, 44000, quality, complexity),
    });
}

}  // namespace qp::stack::media
