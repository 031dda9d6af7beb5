// Codec factory interface of the media layer. Every codec (our own and the engine's) is reached through a
// factory registered with the CodecManager; a media stream allocates one Codec per call from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stack/media/MediaStatus.h"

namespace qp::stack::media {

enum class MediaType { None, Audio, Video };

// What a factory offers; also the key a stream asks for.
struct CodecInfo {
    MediaType type = MediaType::Audio;
    unsigned pt = 0;  // RTP payload type
    std::string encodingName;
    unsigned clockRate = 0;
    unsigned channelCount = 1;
};

struct FmtpParam {
    std::string name;  // may be empty: then only the value is written
    std::string value;
};

// The value of a parameter (name compared without case), or null.
const std::string* fmtpValue(const std::vector<FmtpParam>& params, const std::string& name);

struct CodecParam {
    struct Info {
        unsigned clockRate = 0;
        unsigned channelCount = 1;
        unsigned avgBps = 0;
        unsigned maxBps = 0;
        unsigned frameTimeMs = 0;  // one codec frame
        unsigned pcmBitsPerSample = 16;
        unsigned pt = 0;
    } info;
    struct Setting {
        unsigned framesPerPacket = 1;
        bool vad = false;
        bool cng = false;
        bool penh = false;  // perceptual enhancement
        bool plc = false;
        std::vector<FmtpParam> decFmtp;  // offered in SDP
        std::vector<FmtpParam> encFmtp;
    } setting;
};

enum class FrameType { None, Audio };

// A frame points into the caller's buffer; size is in bytes.
struct Frame {
    FrameType type = FrameType::None;
    void* buf = nullptr;
    size_t size = 0;
    uint64_t timestamp = 0;  // in samples of the codec clock
};

class CodecFactory;

// One codec instance, used by one stream at a time.
class Codec {
public:
    virtual ~Codec() = default;

    virtual Status init() { return kOk; }
    virtual Status open(const CodecParam& param) = 0;
    virtual Status close() = 0;
    virtual Status modify(const CodecParam& param) = 0;
    // Splits an RTP payload into codec frames. frameCount is the room in frames on input, the number of
    // frames written on output. Frames point into pkt.
    virtual Status parse(void* pkt, size_t size, uint64_t timestamp, unsigned* frameCount,
                         Frame frames[]) = 0;
    // Encodes PCM (16-bit host order) into output (room outputSize bytes).
    virtual Status encode(const Frame& input, size_t outputSize, Frame* output) = 0;
    // Decodes one codec frame into PCM (room outputSize bytes).
    virtual Status decode(const Frame& input, size_t outputSize, Frame* output) = 0;
    // Conceals one lost frame; kEInvalidOp when the codec has no concealment.
    virtual Status recover(size_t outputSize, Frame* output) = 0;

    CodecFactory* factory = nullptr;
};

class CodecFactory {
public:
    virtual ~CodecFactory() = default;

    // kOk when this factory can make the codec, kECodecUnsupported otherwise.
    virtual Status testAlloc(const CodecInfo& info) = 0;
    virtual Status defaultAttr(const CodecInfo& info, CodecParam* param) = 0;
    // count: room on input, entries written on output.
    virtual Status enumCodecs(unsigned* count, CodecInfo info[]) = 0;
    virtual Status allocCodec(const CodecInfo& info, Codec** codec) = 0;
    virtual Status deallocCodec(Codec* codec) = 0;
};

// Helpers shared by the codecs.
inline int16_t* pcmSamples(const Frame& f) {
    return static_cast<int16_t*>(f.buf);
}
inline size_t pcmCount(const Frame& f) {
    return f.size / 2;
}

}  // namespace qp::stack::media
