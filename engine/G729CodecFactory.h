// G.729 Annex A over bcg729, plugged into the media layer's codec manager ahead of the stack's own
// audio codecs: G.729, Speex, GSM, G.711, G.722 (there is no iLBC in this build).
#pragma once

#include <atomic>
#include <string>

#include "stack/media/Codec.h"

namespace qp::stack::media {
class CodecManager;
}  // namespace qp::stack::media

struct bcg729EncoderChannelContextStruct_struct;
struct bcg729DecoderChannelContextStruct_struct;

class G729CodecFactory : public qp::stack::media::CodecFactory {
public:
    static constexpr unsigned kPayloadType = 18;
    static constexpr unsigned kClockRate = 8000;
    static constexpr unsigned kSamplesPerFrame = 80;  // 10 ms
    static constexpr unsigned kBytesPerFrame = 10;

    qp::stack::media::Status testAlloc(const qp::stack::media::CodecInfo& info) override;
    qp::stack::media::Status defaultAttr(const qp::stack::media::CodecInfo& info,
                                         qp::stack::media::CodecParam* param) override;
    qp::stack::media::Status enumCodecs(unsigned* count, qp::stack::media::CodecInfo info[]) override;
    qp::stack::media::Status allocCodec(const qp::stack::media::CodecInfo& info,
                                        qp::stack::media::Codec** codec) override;
    qp::stack::media::Status deallocCodec(qp::stack::media::Codec* codec) override;
};

class G729Codec : public qp::stack::media::Codec {
public:
    explicit G729Codec(G729CodecFactory* owner);
    ~G729Codec() override;

    qp::stack::media::Status init() override;
    qp::stack::media::Status open(const qp::stack::media::CodecParam& param) override;
    qp::stack::media::Status close() override;
    qp::stack::media::Status modify(const qp::stack::media::CodecParam& param) override;
    qp::stack::media::Status parse(void* pkt, size_t size, uint64_t timestamp, unsigned* frameCount,
                                   qp::stack::media::Frame frames[]) override;
    qp::stack::media::Status encode(const qp::stack::media::Frame& input, size_t outputSize,
                                    qp::stack::media::Frame* output) override;
    qp::stack::media::Status decode(const qp::stack::media::Frame& input, size_t outputSize,
                                    qp::stack::media::Frame* output) override;
    qp::stack::media::Status recover(size_t outputSize, qp::stack::media::Frame* output) override;

    const std::string& name() const { return m_name; }

    // Encoder and decoder channels open in the whole process (diagnostics and tests).
    static int liveChannels() { return s_liveChannels.load(); }

private:
    std::string m_name;  // "G729<address>", the sender of the codec's log lines
    bcg729EncoderChannelContextStruct_struct* m_encoder = nullptr;
    bcg729DecoderChannelContextStruct_struct* m_decoder = nullptr;
    static std::atomic<int> s_liveChannels;
};

// Codec settings for the registration; without one, Speex quality 5, complexity 2 and iLBC mode 30.
struct AudioCodecConfig {
    unsigned speexOption = 0;
    unsigned speexQuality = 5;
    unsigned speexComplexity = 2;
    unsigned ilbcMode = 30;  // 20 or 30; kept for the contract, iLBC itself is not built
};

// Registers the G.729 factory with the manager (kEInvalidArg without one).
qp::stack::media::Status pjmedia_codec_g729_init(qp::stack::media::CodecManager* manager);
// Unregisters it (kEInvalidOp when it is not registered).
qp::stack::media::Status pjmedia_codec_g729_deinit();
// G.729 first, then the stack's own codecs; stops at the first error.
qp::stack::media::Status pjmedia_codec_register_audio_codecs(qp::stack::media::CodecManager* manager,
                                                             const AudioCodecConfig* config);
