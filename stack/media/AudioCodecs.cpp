/*
 * Splits, encodes and decodes audio one fixed block of samples at a time, and hands out codecs
 * from descriptor tables. The shared methods check sizes and pointers first and only then call a
 * codec's own block hooks, so a hook can rely on a full block of samples. The factory side looks
 * an exact format up in its table and calls that entry's creator. Registration at the end passes
 * the built-in factories to a codec manager.
 */
#include "stack/media/AudioCodecs.h"

#include <strings.h>

#include <cstring>

#include "stack/media/CodecManager.h"

namespace qp::stack::media {

// On entry *frameCount is the capacity of frames, on return the number filled. The frames point
// into pkt without copying, so pkt must outlive them.
Status BlockCodec::parse(void* pkt, size_t size, uint64_t timestamp, unsigned* frameCount, Frame frames[]) {
    if (frameCount == nullptr || (size > 0 && pkt == nullptr)) {
        return kEInvalidArg;
    }
    unsigned n = 0;
    auto* bytes = static_cast<uint8_t*>(pkt);
    if (m_bpf == 0) {
        if (size > 0 && *frameCount > 0) {
            frames[0] = Frame{FrameType::Audio, bytes, size, timestamp};
            n = 1;
        }
    } else {
        // A trailing partial frame is dropped. With m_bpf 33, m_spf 160 and a size of 70, frames
        // start at bytes 0 and 33, the second stamped 160 later, and the last 4 bytes are ignored.
        for (size_t off = 0; off + m_bpf <= size && n < *frameCount; off += m_bpf, ++n) {
            frames[n] = Frame{FrameType::Audio, bytes + off, m_bpf, timestamp + uint64_t(n) * m_spf};
        }
    }
    *frameCount = n;
    return kOk;
}

Status BlockCodec::encode(const Frame& input, size_t outputSize, Frame* output) {
    if (output == nullptr || output->buf == nullptr) {
        return kEInvalidArg;
    }
    const size_t samples = pcmCount(input);
    // No audio in gives an empty None frame and kOk, so a silent input isn't an error.
    if (input.type != FrameType::Audio || samples == 0) {
        *output = Frame{FrameType::None, output->buf, 0, input.timestamp};
        return kOk;
    }
    if (samples % m_spf != 0) {
        return kECodecPcmFrameLength;
    }
    // Fixed-size codecs are checked before anything is written: 320 samples at m_spf 160 and m_bpf
    // 33 need 66 bytes. Variable-size ones find out block by block from encodeBlock.
    if (m_bpf != 0 && outputSize < samples / m_spf * m_bpf) {
        return kECodecFrameTooShort;
    }
    auto* out = static_cast<uint8_t*>(output->buf);
    size_t written = 0;
    for (size_t i = 0; i < samples; i += m_spf) {
        int n = encodeBlock(pcmSamples(input) + i, out + written, outputSize - written);
        if (n < 0) {
            return kECodecFrameTooShort;
        }
        written += size_t(n);
    }
    *output = Frame{FrameType::Audio, output->buf, written, input.timestamp};
    return kOk;
}

Status BlockCodec::decode(const Frame& input, size_t outputSize, Frame* output) {
    if (output == nullptr || output->buf == nullptr || input.buf == nullptr) {
        return kEInvalidArg;
    }
    // Sizes are in bytes and a sample takes two, so the whole decoded block must fit before
    // decodeBlock gets the bare pointer.
    if (outputSize < m_spf * 2u) {
        return kECodecPcmTooShort;
    }
    if ((m_bpf != 0 && input.size != m_bpf) || input.size == 0) {
        return kECodecFrameLength;
    }
    if (!decodeBlock(static_cast<const uint8_t*>(input.buf), input.size,
                     static_cast<int16_t*>(output->buf))) {
        return kECodecFrameLength;
    }
    *output = Frame{FrameType::Audio, output->buf, m_spf * 2u, input.timestamp};
    return kOk;
}

Status BlockCodec::recover(size_t outputSize, Frame* output) {
    if (output == nullptr || output->buf == nullptr) {
        return kEInvalidArg;
    }
    if (outputSize < m_spf * 2u) {
        return kECodecPcmTooShort;
    }
    // The default concealBlock returns false, so codecs without concealment end here. On success
    // the output's timestamp is left as the caller set it.
    if (!concealBlock(static_cast<int16_t*>(output->buf))) {
        return kEInvalidOp;
    }
    output->type = FrameType::Audio;
    output->size = m_spf * 2u;
    return kOk;
}

// The encoding name is compared without regard to case, everything else exactly; the first match
// wins. The result points into m_table.
const CodecDescriptor* TableCodecFactory::find(const CodecInfo& info) const {
    for (const CodecDescriptor& d : m_table) {
        if (d.info.type == info.type && d.info.clockRate == info.clockRate &&
            d.info.channelCount == info.channelCount &&
            strcasecmp(d.info.encodingName.c_str(), info.encodingName.c_str()) == 0) {
            return &d;
        }
    }
    return nullptr;
}

Status TableCodecFactory::testAlloc(const CodecInfo& info) {
    return find(info) != nullptr ? kOk : kECodecUnsupported;
}

Status TableCodecFactory::defaultAttr(const CodecInfo& info, CodecParam* param) {
    const CodecDescriptor* d = find(info);
    if (d == nullptr || param == nullptr) {
        return kEInvalidArg;
    }
    *param = d->param;
    return kOk;
}

Status TableCodecFactory::enumCodecs(unsigned* count, CodecInfo info[]) {
    if (count == nullptr || info == nullptr) {
        return kEInvalidArg;
    }
    unsigned n = 0;
    // A table larger than the caller's array is cut short without an error.
    for (; n < *count && n < m_table.size(); ++n) {
        info[n] = m_table[n].info;
    }
    *count = n;
    return kOk;
}

Status TableCodecFactory::allocCodec(const CodecInfo& info, Codec** codec) {
    const CodecDescriptor* d = find(info);
    if (d == nullptr || codec == nullptr) {
        return kEInvalidArg;
    }
    *codec = d->create();
    if (*codec == nullptr) {
        return kENoMem;
    }
    (*codec)->factory = this;
    return kOk;
}

// Releases with delete, so each descriptor's create must return an object made with new.
Status TableCodecFactory::deallocCodec(Codec* codec) {
    delete codec;
    return kOk;
}

Status registerAudioCodecs(CodecManager& manager, const CodecConfig& config) {
    // The list builds all four factories before the first is registered. A failure stops the loop
    // and leaves the earlier ones registered.
    for (auto factory : {makeSpeexFactory(config.speexQuality, config.speexComplexity), makeGsmFactory(),
                         makeG711Factory(), makeG722Factory()}) {
        if (Status st = manager.registerFactory(factory); st != kOk) {
            return st;
        }
    }
    return kOk;
}

}  // namespace qp::stack::media
