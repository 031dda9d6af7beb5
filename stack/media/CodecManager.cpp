/*
 * Holds a table of codecs gathered from factories and turns a codec description into default
 * parameters or a live codec instance. Registration copies a factory's codec list into table items
 * that share ownership of the factory. Reads work on a sorted copy of the table made under the
 * mutex, so the order is worked out anew on each read. Allocation goes from the description to a
 * factory, then to a codec that remembers its factory, which is how the deleter later hands it
 * back. Status texts, the process-wide switches and the SDP bandwidth figures are also implemented
 * here.
 */
#include "stack/media/CodecManager.h"

#include <strings.h>
#include <algorithm>

namespace qp::stack::media {

// The first match wins when a name occurs twice. The pointer refers into params, so it is valid
// only while that vector lives unchanged.
const std::string* fmtpValue(const std::vector<FmtpParam>& params, const std::string& name) {
    for (const FmtpParam& p : params) {
        if (strcasecmp(p.name.c_str(), name.c_str()) == 0) {
            return &p.value;
        }
    }
    return nullptr;
}

namespace {

// The size test keeps a text shorter than the prefix from matching. An empty prefix compares zero
// characters and so matches every id.
bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The payload type counts here although codecId leaves it out, so two entries with the same id can
// still be told apart.
bool sameInfo(const CodecInfo& a, const CodecInfo& b) {
    return a.type == b.type && a.pt == b.pt && a.clockRate == b.clockRate &&
           a.channelCount == b.channelCount &&
           strcasecmp(a.encodingName.c_str(), b.encodingName.c_str()) == 0;
}

}  // namespace

// The texts are string literals, so callers may keep the pointer and must not free it.
const char* statusText(Status status) {
    switch (status) {
        case kOk:
            return "Success";
        case kEInvalidArg:
            return "Invalid argument";
        case kENoMem:
            return "Not enough memory";
        case kENotFound:
            return "Not found";
        case kEInvalidOp:
            return "Invalid operation";
        case kETooBig:
            return "Size is too big";
        case kEBusy:
            return "Object is busy";
        case kESdpTransportUnsupported:
            return "Unsupported transport in SDP";
        case kECodecUnsupported:
            return "Unsupported codec";
        case kECodecFrameTooShort:
            return "Codec frame is too short";
        case kECodecPcmTooShort:
            return "PCM frame is too short";
        case kECodecFrameLength:
            return "Invalid codec frame length";
        case kECodecPcmFrameLength:
            return "Invalid PCM frame length";
        case kERemoteNoRfc2833:
            return "Remote does not support RFC 2833";
        case kESrtpAuth:
            return "SRTP authentication failed";
        case kESrtpNotSecure:
            return "SRTP is required but not offered";
        case kEAudioInit:
            return "Audio subsystem not initialized";
        case kEAudioInvalidDevice:
            return "Invalid audio device";
        case kEAudioInvalidCap:
            return "Invalid audio device capability";
        default:
            return "Unknown error";
    }
}

// The single instance is built on first use, and its atomic fields can be read and changed without
// a lock.
MediaSwitches& mediaSwitches() {
    static MediaSwitches switches;
    return switches;
}

void CodecDeleter::operator()(Codec* codec) const {
    if (codec == nullptr) {
        return;
    }
    // The factory is held as a plain pointer, so it has to be alive still when the codec is
    // released. A codec that has no factory set is deleted directly.
    if (codec->factory != nullptr) {
        codec->factory->deallocCodec(codec);
    } else {
        delete codec;
    }
}

std::string CodecManager::codecId(const CodecInfo& info) {
    return info.encodingName + "/" + std::to_string(info.clockRate) + "/" + std::to_string(info.channelCount);
}

// Registration is all or nothing: the room for the whole list is checked before the first item is
// added. With 30 items in the table, a factory offering 3 codecs gets kETooBig and adds none.
Status CodecManager::registerFactory(std::shared_ptr<CodecFactory> factory) {
    if (!factory) {
        return kEInvalidArg;
    }
    CodecInfo infos[kMaxCodecs];
    unsigned count = kMaxCodecs;
    // The factory is asked before the lock is taken, so its code does not run under m_mutex here.
    // count goes in as the room in infos and comes back as the number of entries filled.
    if (Status st = factory->enumCodecs(&count, infos); st != kOk) {
        return st;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Item& item : m_items) {
        if (item.factory == factory) {
            return kEInvalidOp;
        }
    }
    if (m_items.size() + count > kMaxCodecs) {
        return kETooBig;
    }
    for (unsigned i = 0; i < count; ++i) {
        Item item;
        item.entry.id = codecId(infos[i]);
        item.entry.info = infos[i];
        item.factory = factory;
        // The counter only goes up, so a factory that is unregistered and registered again goes
        // behind its equals in priority.
        item.order = m_nextOrder++;
        m_items.push_back(std::move(item));
    }
    return kOk;
}

Status CodecManager::unregisterFactory(CodecFactory* factory) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::remove_if(m_items.begin(), m_items.end(),
                             [factory](const Item& item) { return item.factory.get() == factory; });
    if (it == m_items.end()) {
        return kENotFound;
    }
    // This drops the table's references to the factory. If they were the last ones its destructor
    // runs with m_mutex held, so that destructor must not call back into the manager.
    m_items.erase(it, m_items.end());
    return kOk;
}

// The caller must hold m_mutex. For example, items with priority/order 128/0, 255/5 and 128/2 come
// out as 255/5, 128/0, 128/2. Disabled codecs have priority 0 and so end up last.
std::vector<CodecManager::Item> CodecManager::sortedLocked() const {
    std::vector<Item> items = m_items;
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.entry.priority != b.entry.priority) {
            return a.entry.priority > b.entry.priority;
        }
        return a.order < b.order;
    });
    return items;
}

std::vector<CodecEntry> CodecManager::enumCodecs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<CodecEntry> out;
    for (const Item& item : sortedLocked()) {
        out.push_back(item.entry);
    }
    return out;
}

std::vector<CodecEntry> CodecManager::findCodecsById(const std::string& idPrefix) const {
    std::vector<CodecEntry> out;
    // enumCodecs returns a copy, so entries can be moved out without touching the table, and the
    // lock is no longer held during the search.
    for (CodecEntry& e : enumCodecs()) {
        if (startsWithNoCase(e.id, idPrefix)) {
            out.push_back(std::move(e));
        }
    }
    return out;
}

// Disabled codecs are found too, and info may be null when only the existence of the id matters.
Status CodecManager::findCodec(const std::string& id, CodecInfo* info) const {
    for (const CodecEntry& e : enumCodecs()) {
        if (strcasecmp(e.id.c_str(), id.c_str()) == 0) {
            if (info != nullptr) {
                *info = e.info;
            }
            return kOk;
        }
    }
    return kENotFound;
}

// info is written without a null test, so callers must pass a valid pointer. It is left alone when
// nothing matches.
Status CodecManager::findCodecByPt(unsigned pt, CodecInfo* info) const {
    for (const CodecEntry& e : enumCodecs()) {
        if (e.priority != kCodecPrioDisabled && e.info.pt == pt) {
            *info = e.info;
            return kOk;
        }
    }
    return kENotFound;
}

Status CodecManager::findCodecByName(const std::string& encodingName, unsigned clockRate, unsigned channels,
                                     CodecInfo* info) const {
    for (const CodecEntry& e : enumCodecs()) {
        if (e.priority != kCodecPrioDisabled && e.info.clockRate == clockRate &&
            e.info.channelCount == channels &&
            strcasecmp(e.info.encodingName.c_str(), encodingName.c_str()) == 0) {
            *info = e.info;
            return kOk;
        }
    }
    return kENotFound;
}

// Only the stored priority changes. The next read sorts by it, and an empty prefix sets the whole
// table.
Status CodecManager::setPriority(const std::string& idPrefix, uint8_t priority) {
    std::lock_guard<std::mutex> lock(m_mutex);
    bool found = false;
    for (Item& item : m_items) {
        if (startsWithNoCase(item.entry.id, idPrefix)) {
            item.entry.priority = priority;
            found = true;
        }
    }
    return found ? kOk : kENotFound;
}

// An exact table match is preferred over asking the factories. Priority only decides the order
// here, so a disabled codec can still be allocated by a caller that names it.
std::shared_ptr<CodecFactory> CodecManager::factoryFor(const CodecInfo& info) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Item& item : sortedLocked()) {
        if (sameInfo(item.entry.info, info)) {
            return item.factory;
        }
    }
    // No entry matched exactly, so each item's factory is asked in table order. testAlloc runs
    // with m_mutex held and must not call the manager.
    for (const Item& item : sortedLocked()) {
        if (item.factory->testAlloc(info) == kOk) {
            return item.factory;
        }
    }
    return nullptr;
}

Status CodecManager::getDefaultParam(const CodecInfo& info, CodecParam* param) const {
    if (param == nullptr) {
        return kEInvalidArg;
    }
    std::shared_ptr<CodecFactory> factory = factoryFor(info);
    if (!factory) {
        return kECodecUnsupported;
    }
    *param = CodecParam{};
    return factory->defaultAttr(info, param);
}

Status CodecManager::allocCodec(const CodecInfo& info, CodecPtr* codec) const {
    if (codec == nullptr) {
        return kEInvalidArg;
    }
    // The local shared_ptr keeps the factory alive through the call even if another thread
    // unregisters it meanwhile.
    std::shared_ptr<CodecFactory> factory = factoryFor(info);
    if (!factory) {
        return kECodecUnsupported;
    }
    Codec* raw = nullptr;
    if (Status st = factory->allocCodec(info, &raw); st != kOk) {
        return st;
    }
    if (raw == nullptr) {
        return kENoMem;
    }
    // The factory must be set before the pointer is handed over, as the deleter reads it. The
    // reset also releases any codec the caller's pointer held before.
    raw->factory = factory.get();
    codec->reset(raw);
    return kOk;
}

std::vector<std::pair<std::string, uint32_t>> bandwidthLines(uint32_t maxBps) {
    std::vector<std::pair<std::string, uint32_t>> out;
    if (maxBps == 0) {
        return out;
    }
    // In 32 bits the product 5 * b would wrap from about 859 Mbit/s on.
    const uint64_t b = maxBps;
    if (mediaSwitches().addBandwidthTiasInSdp) {
        out.emplace_back("TIAS", maxBps);
    }
    if (mediaSwitches().addBandwidthAsInSdp) {
        // Adds 16000 bit/s, then 5 percent of that sum, and drops the fraction of a kbit. For
        // 64000 bit/s: 80000 + 4000 = 84000, which is written as 84.
        out.emplace_back("AS", static_cast<uint32_t>((b + 16000 + (5 * b + 80000) / 100) / 1000));
    }
    return out;
}

}  // namespace qp::stack::media
