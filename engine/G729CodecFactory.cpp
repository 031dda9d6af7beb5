/*
 * Adapts the bcg729 library to the media layer's codec interface. The factory describes a single
 * format, 8 kHz mono G.729, and creates codecs that point back to it; a codec holds one encoder
 * and one decoder channel from open to close, and encode and decode return kEInvalidOp outside
 * that span. The functions at the end attach one static factory to one codec manager at a time,
 * under a mutex.
 */
#include "engine/G729CodecFactory.h"

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <strings.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <new>

#include "engine/EngineLog.h"
#include "stack/media/CodecManager.h"

namespace media = qp::stack::media;
using media::Status;

namespace {

constexpr size_t kSidBytes = 2;  // an Annex B silence insertion descriptor

bool isG729Name(const std::string& name) {
    return strcasecmp(name.c_str(), "G729") == 0;
}

// Records which manager currently holds the factory. Both fields are set and cleared together
// under the mutex, so either both are filled or both are empty.
struct Registration {
    std::mutex mutex;
    std::shared_ptr<G729CodecFactory> factory;
    media::CodecManager* manager = nullptr;
};

Registration& registration() {
    static Registration r;
    return r;
}

}  // namespace

// ---- factory ------------------------------------------------------------------------------------

Status G729CodecFactory::testAlloc(const media::CodecInfo& info) {
    // The payload type is not compared: a G729 entry under another number is still accepted if
    // name, rate and channel count fit.
    if (info.type != media::MediaType::Audio || !isG729Name(info.encodingName) ||
        info.clockRate != kClockRate || info.channelCount != 1) {
        return media::kECodecUnsupported;
    }
    return media::kOk;
}

Status G729CodecFactory::defaultAttr(const media::CodecInfo& info, media::CodecParam* param) {
    if (param == nullptr || !isG729Name(info.encodingName)) {
        return media::kEInvalidArg;
    }
    *param = media::CodecParam{};
    param->info.clockRate = kClockRate;
    param->info.channelCount = 1;
    // 10 bytes every 10 ms are 80 bits per 10 ms, hence 8000 bit/s for both average and maximum.
    param->info.avgBps = 8000;
    param->info.maxBps = 8000;
    param->info.frameTimeMs = 10;
    param->info.pcmBitsPerSample = 16;
    param->info.pt = kPayloadType;
    param->setting.framesPerPacket = 1;
    // With vad off, open() creates the encoder without Annex B, whatever the remote's fmtp says.
    param->setting.vad = false;
    param->setting.cng = false;
    param->setting.plc = false;
    param->setting.penh = true;
    param->setting.decFmtp = {{"annexb", "no"}};  // the SDP offers Annex B switched off
    return media::kOk;
}

// On input *count is the capacity of info, on output the number of entries written, which is 1.
Status G729CodecFactory::enumCodecs(unsigned* count, media::CodecInfo info[]) {
    if (count == nullptr || *count < 1 || info == nullptr) {
        return media::kEInvalidArg;
    }
    info[0] = media::CodecInfo{media::MediaType::Audio, kPayloadType, "G729", kClockRate, 1};
    *count = 1;
    return media::kOk;
}

Status G729CodecFactory::allocCodec(const media::CodecInfo&, media::Codec** codec) {
    if (codec == nullptr) {
        return media::kEInvalidArg;
    }
    *codec = new (std::nothrow) G729Codec(this);
    return *codec ? media::kOk : media::kENoMem;
}

Status G729CodecFactory::deallocCodec(media::Codec* codec) {
    // The back pointer set in the constructor shows who made the codec; one from another factory
    // is refused and not deleted.
    if (codec == nullptr || codec->factory != this) {
        return media::kEInvalidArg;
    }
    // The destructor closes channels that are still open, so a codec may be released without a
    // close() first.
    delete codec;
    return media::kOk;
}

// ---- codec --------------------------------------------------------------------------------------

std::atomic<int> G729Codec::s_liveChannels{0};

G729Codec::G729Codec(G729CodecFactory* owner) {
    factory = owner;
    char name[32];
    std::snprintf(name, sizeof name, "G729%p", static_cast<void*>(this));
    m_name = name;
}

G729Codec::~G729Codec() {
    // A virtual call inside a destructor resolves to this class's own close(), which does nothing
    // when the channels are already gone.
    close();
}

Status G729Codec::init() {
    return media::kOk;
}

Status G729Codec::open(const media::CodecParam& param) {
    close();  // opening again must not leak the earlier channels
    // Annex B (silence frames) only with VAD on and a remote that did not refuse it ("annexb=no").
    const std::string* annexb = media::fmtpValue(param.setting.encFmtp, "annexb");
    // A missing annexb parameter counts as consent: vad on without annexb gives true, vad on with
    // "annexb=NO" gives false because case is ignored, and vad off gives false in both cases.
    const bool sid = param.setting.vad && !(annexb && strcasecmp(annexb->c_str(), "no") == 0);
    m_encoder = initBcg729EncoderChannel(sid ? 1 : 0);
    m_decoder = initBcg729DecoderChannel();
    if (m_encoder == nullptr || m_decoder == nullptr) {
        close();
        return media::kENoMem;
    }
    s_liveChannels += 2;
    VceLog(5, m_name.c_str(), "g729 codec opened");
    return media::kOk;
}

Status G729Codec::close() {
    // Makes close() repeatable, so open() and the destructor can call it without knowing the
    // state.
    if (m_encoder == nullptr && m_decoder == nullptr) {
        return media::kOk;
    }
    if (m_encoder) {
        closeBcg729EncoderChannel(m_encoder);
        m_encoder = nullptr;
        --s_liveChannels;
    }
    if (m_decoder) {
        closeBcg729DecoderChannel(m_decoder);
        m_decoder = nullptr;
        --s_liveChannels;
    }
    VceLog(5, m_name.c_str(), "g729 codec closed");
    return media::kOk;
}

Status G729Codec::modify(const media::CodecParam&) {
    return media::kOk;
}

// Splits a packet into frames that point into pkt without copying, so pkt must outlive their use.
// On input *frameCount is the capacity of frames, on output the number filled.
Status G729Codec::parse(void* pkt, size_t size, uint64_t timestamp, unsigned* frameCount,
                        media::Frame frames[]) {
    if (frameCount == nullptr) {
        return media::kEInvalidArg;
    }
    // For 22 bytes at timestamp 1000 with room for 4 frames, whole is 2: the loop yields frames
    // stamped 1000 and 1080, and the last 2 bytes become a third at offset 20 stamped 1160, so the
    // count is 3.
    const size_t whole = size / G729CodecFactory::kBytesPerFrame;
    unsigned count = 0;
    for (; count < *frameCount && count < whole; ++count) {
        media::Frame& f = frames[count];
        f.type = media::FrameType::Audio;
        f.buf = static_cast<uint8_t*>(pkt) + count * G729CodecFactory::kBytesPerFrame;
        f.size = G729CodecFactory::kBytesPerFrame;
        f.timestamp = timestamp + uint64_t(count) * G729CodecFactory::kSamplesPerFrame;
    }
    // Annex B: a 2-byte silence description may end the packet; any other remainder is ignored.
    if (size % G729CodecFactory::kBytesPerFrame == kSidBytes && count == whole && count < *frameCount) {
        // Reached only if every whole frame found room; otherwise the description would follow a
        // gap in the audio.
        media::Frame& f = frames[count];
        f.type = media::FrameType::Audio;
        f.buf = static_cast<uint8_t*>(pkt) + whole * G729CodecFactory::kBytesPerFrame;
        f.size = kSidBytes;
        f.timestamp = timestamp + uint64_t(count) * G729CodecFactory::kSamplesPerFrame;
        ++count;
    }
    *frameCount = count;
    return media::kOk;
}

Status G729Codec::encode(const media::Frame& input, size_t outputSize, media::Frame* output) {
    if (output == nullptr || (input.size > 0 && input.buf == nullptr)) {
        return media::kEInvalidArg;
    }
    // The input size is in bytes of 16-bit PCM, so 320 bytes are 160 samples, or two frames.
    const size_t samples = input.size / 2;
    if (samples % G729CodecFactory::kSamplesPerFrame != 0) {
        return media::kECodecPcmFrameLength;
    }
    // 80 samples become at most 10 bytes, a ratio of 8, so 160 samples need room for 20 bytes.
    // This bounds the writes of the loop below.
    if (outputSize < samples / 8) {
        return media::kECodecFrameTooShort;
    }
    if (m_encoder == nullptr) {
        return media::kEInvalidOp;  // not open
    }
    const int16_t* pcm = static_cast<const int16_t*>(input.buf);
    uint8_t* out = static_cast<uint8_t*>(output->buf);
    size_t written = 0;
    for (size_t i = 0; i < samples; i += G729CodecFactory::kSamplesPerFrame) {
        uint8_t len = 0;
        bcg729Encoder(m_encoder, pcm + i, out + written, &len);
        // With Annex B on, the encoder may give a 2-byte description or nothing for a frame, so
        // the output position advances by the reported length and not by a fixed 10.
        written += len;
    }
    output->type = media::FrameType::Audio;
    output->size = written;
    output->timestamp = input.timestamp;
    return media::kOk;
}

Status G729Codec::decode(const media::Frame& input, size_t outputSize, media::Frame* output) {
    if (input.buf == nullptr || output == nullptr || output->buf == nullptr) {
        return media::kEInvalidArg;
    }
    // One call produces one frame of 80 samples at 2 bytes each, so the output needs at least 160
    // bytes.
    if (outputSize < G729CodecFactory::kSamplesPerFrame * 2) {
        return media::kECodecPcmTooShort;
    }
    // Takes exactly one frame as parse() cuts them, 10 bytes of speech or a 2-byte description;
    // several frames in one buffer are refused.
    if (input.size != G729CodecFactory::kBytesPerFrame && input.size != kSidBytes) {
        return media::kECodecFrameLength;
    }
    if (m_decoder == nullptr) {
        return media::kEInvalidOp;  // not open
    }
    const bool sid = input.size == kSidBytes;
    // The zeros say that the frame was not lost and that it is no RFC 3389 comfort noise payload;
    // the flag between them marks a silence description.
    bcg729Decoder(m_decoder, static_cast<const uint8_t*>(input.buf), static_cast<uint8_t>(input.size), 0,
                  sid ? 1 : 0, 0, static_cast<int16_t*>(output->buf));
    output->type = media::FrameType::Audio;
    output->size = G729CodecFactory::kSamplesPerFrame * 2;
    output->timestamp = input.timestamp;
    return media::kOk;
}

// There is no concealment of lost frames here, which matches plc being off in defaultAttr.
Status G729Codec::recover(size_t, media::Frame*) {
    return media::kEInvalidOp;
}

// ---- registration -------------------------------------------------------------------------------

Status pjmedia_codec_g729_init(media::CodecManager* manager) {
    if (manager == nullptr) {
        return media::kEInvalidArg;
    }
    Registration& r = registration();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.factory && r.manager == manager) {
        return media::kOk;  // already registered here
    }
    // One factory for the process, never freed: codecs still in use after a deinit reach it for their
    // release.
    static G729CodecFactory instance;
    // The deleter does nothing because the instance is static; a default deleter would free memory
    // that never came from new.
    std::shared_ptr<G729CodecFactory> factory(&instance, [](G729CodecFactory*) {});
    // The new manager is registered before the old one is released, so a failure here leaves the
    // earlier registration as it was.
    if (Status st = manager->registerFactory(factory); st != media::kOk) {
        return st;
    }
    if (r.factory && r.manager) {
        r.manager->unregisterFactory(r.factory.get());
    }
    r.factory = std::move(factory);
    r.manager = manager;
    return media::kOk;
}

Status pjmedia_codec_g729_deinit() {
    Registration& r = registration();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.manager == nullptr || !r.factory) {
        return media::kEInvalidOp;
    }
    // The record is cleared whatever unregisterFactory returns, so a later init registers again
    // instead of stopping at the "already registered" test.
    const Status st = r.manager->unregisterFactory(r.factory.get());
    r.manager = nullptr;
    r.factory.reset();
    return st;
}

Status pjmedia_codec_register_audio_codecs(media::CodecManager* manager, const AudioCodecConfig* config) {
    if (manager == nullptr) {
        return media::kEInvalidArg;
    }
    // The mode is checked before anything is registered, so a bad config leaves the manager
    // untouched.
    if (config != nullptr && config->ilbcMode != 20 && config->ilbcMode != 30) {
        return media::kEInvalidArg;
    }
    const AudioCodecConfig cfg = config ? *config : AudioCodecConfig{};
    if (Status st = pjmedia_codec_g729_init(manager); st != media::kOk) {
        return st;
    }
    // Speex, GSM, G.711 and G.722 in that order; iLBC would come after Speex but has no package here.
    media::CodecConfig stackCfg;
    stackCfg.speexQuality = cfg.speexQuality;
    stackCfg.speexComplexity = cfg.speexComplexity;
    // An error from this call leaves G.729 registered; pjmedia_codec_g729_deinit takes it out
    // again.
    return media::registerAudioCodecs(*manager, stackCfg);
}
