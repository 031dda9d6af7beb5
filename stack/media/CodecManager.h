// Registry of codec factories: the codec table (ids such as "PCMU/8000/1" with priorities), default
// parameters, codec allocation, and the process-wide SDP switches that go with codecs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "stack/media/Codec.h"

namespace qp::stack::media {

enum CodecPriority : uint8_t {
    kCodecPrioDisabled = 0,
    kCodecPrioLowest = 1,
    kCodecPrioNormal = 128,
    kCodecPrioNextHigher = 254,
    kCodecPrioHighest = 255,
};

struct CodecEntry {
    std::string id;  // "encoding/clock/channels"
    uint8_t priority = kCodecPrioNormal;
    CodecInfo info;
};

// Deletes through the factory that made the codec.
struct CodecDeleter {
    void operator()(Codec* codec) const;
};
using CodecPtr = std::unique_ptr<Codec, CodecDeleter>;

// Process-wide switches the SDP builder reads.
struct MediaSwitches {
    std::atomic<bool> addRtpmapForStaticPt{true};
    std::atomic<bool> telephoneEventsEnabled{true};
    std::atomic<bool> addBandwidthAsInSdp{true};
    std::atomic<bool> addBandwidthTiasInSdp{true};
};
MediaSwitches& mediaSwitches();

class CodecManager {
public:
    static constexpr unsigned kMaxCodecs = 32;

    // Codecs of factories registered earlier come first among equal priorities.
    Status registerFactory(std::shared_ptr<CodecFactory> factory);
    Status unregisterFactory(CodecFactory* factory);

    // The codec table ordered by priority (highest first), disabled codecs last; at most kMaxCodecs entries.
    std::vector<CodecEntry> enumCodecs() const;

    // Entries whose id starts with idPrefix (case-insensitive), in table order; "" matches all.
    std::vector<CodecEntry> findCodecsById(const std::string& idPrefix) const;
    // The first codec with exactly this id (case-insensitive), or kENotFound.
    Status findCodec(const std::string& id, CodecInfo* info) const;
    // The first enabled codec with this payload type (static) or encoding name and clock rate (dynamic).
    Status findCodecByPt(unsigned pt, CodecInfo* info) const;
    Status findCodecByName(const std::string& encodingName, unsigned clockRate, unsigned channels,
                           CodecInfo* info) const;

    // Sets the priority of every codec whose id starts with idPrefix; kENotFound when none matched.
    Status setPriority(const std::string& idPrefix, uint8_t priority);

    Status getDefaultParam(const CodecInfo& info, CodecParam* param) const;
    Status allocCodec(const CodecInfo& info, CodecPtr* codec) const;

    static std::string codecId(const CodecInfo& info);

private:
    struct Item {
        CodecEntry entry;
        std::shared_ptr<CodecFactory> factory;
        unsigned order = 0;
    };
    std::vector<Item> sortedLocked() const;
    std::shared_ptr<CodecFactory> factoryFor(const CodecInfo& info) const;

    mutable std::mutex m_mutex;
    std::vector<Item> m_items;
    unsigned m_nextOrder = 0;
};

// The stack's audio codecs after any registered earlier (the engine registers G.729 first): Speex narrow,
// wide and ultra-wide band, GSM 06.10, G.711 u-law and A-law, G.722. There is no iLBC.
struct CodecConfig {
    unsigned speexQuality = 5;
    unsigned speexComplexity = 2;
};
Status registerAudioCodecs(CodecManager& manager, const CodecConfig& config = CodecConfig{});

// SDP bandwidth lines for the largest maximum bit rate of a media line: TIAS in bit/s and AS in kbit/s, as
// the switches allow; none when maxBps is 0.
std::vector<std::pair<std::string, uint32_t>> bandwidthLines(uint32_t maxBps);

}  // namespace qp::stack::media
