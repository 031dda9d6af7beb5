// The stack's own audio codecs. Each is a BlockCodec (fixed PCM samples per codec frame) made by a
// TableCodecFactory from a small descriptor table.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "stack/media/Codec.h"

namespace qp::stack::media {

// Works one codec frame at a time. bytesPerFrame 0 means variable-size frames, one per packet.
class BlockCodec : public Codec {
public:
    BlockCodec(unsigned samplesPerFrame, unsigned bytesPerFrame)
        : m_spf(samplesPerFrame), m_bpf(bytesPerFrame) {}

    Status modify(const CodecParam&) override { return kOk; }
    Status parse(void* pkt, size_t size, uint64_t timestamp, unsigned* frameCount, Frame frames[]) override;
    Status encode(const Frame& input, size_t outputSize, Frame* output) override;
    Status decode(const Frame& input, size_t outputSize, Frame* output) override;
    Status recover(size_t outputSize, Frame* output) override;

    unsigned samplesPerFrame() const { return m_spf; }

protected:
    // Writes one encoded frame; returns bytes written or -1.
    virtual int encodeBlock(const int16_t* pcm, uint8_t* out, size_t room) = 0;
    // Decodes one frame into samplesPerFrame samples.
    virtual bool decodeBlock(const uint8_t* in, size_t size, int16_t* pcm) = 0;
    // Conceals one frame; false when the codec cannot.
    virtual bool concealBlock(int16_t*) { return false; }

    unsigned m_spf;
    unsigned m_bpf;
};

struct CodecDescriptor {
    CodecInfo info;
    CodecParam param;
    std::function<Codec*()> create;
};

class TableCodecFactory : public CodecFactory {
public:
    explicit TableCodecFactory(std::vector<CodecDescriptor> table) : m_table(std::move(table)) {}

    Status testAlloc(const CodecInfo& info) override;
    Status defaultAttr(const CodecInfo& info, CodecParam* param) override;
    Status enumCodecs(unsigned* count, CodecInfo info[]) override;
    Status allocCodec(const CodecInfo& info, Codec** codec) override;
    Status deallocCodec(Codec* codec) override;

private:
    const CodecDescriptor* find(const CodecInfo& info) const;
    std::vector<CodecDescriptor> m_table;
};

std::shared_ptr<CodecFactory> makeG711Factory();
std::shared_ptr<CodecFactory> makeGsmFactory();
std::shared_ptr<CodecFactory> makeSpeexFactory(unsigned quality, unsigned complexity);
std::shared_ptr<CodecFactory> makeG722Factory();

}  // namespace qp::stack::media
