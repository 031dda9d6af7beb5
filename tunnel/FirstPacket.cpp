/*
 * Builds the login payload and reads it back. Both constructors end in prepare(), which lays the
 * id, password proof, host name and instance out in one buffer; parse() checks the same layout on
 * the receiving side. The two must change together.
 */
#include "tunnel/FirstPacket.h"

#include <unistd.h>

#include <climits>

namespace tunnel {

FirstPacket::FirstPacket(const BridgeConfig& config)
    : m_id(static_cast<uint32_t>(config.id)), m_hostName(localHostName(config)), m_instance(config.instance) {
    EncodePassword(m_proof, calcPassword(config.password));
    prepare();
}

FirstPacket::FirstPacket(uint32_t id, const std::string& hostName, const std::string& instance,
                         const PasswordProof& proof)
    : m_id(id), m_hostName(hostName), m_instance(instance), m_proof(proof) {
    prepare();
}

uint32_t FirstPacket::calcPassword(const std::string& password) {
    return resipData(password.c_str()).hash();
}

std::string FirstPacket::localHostName(const BridgeConfig& config) {
    // Zero-filled and passed one byte short, so the name stays terminated even if gethostname cuts
    // it.
    char name[HOST_NAME_MAX + 1] = {};
    return chooseHostName(::gethostname(name, sizeof name - 1) == 0 ? name : nullptr, config);
}

std::string FirstPacket::chooseHostName(const char* osHostName, const BridgeConfig& config) {
    std::string host = osHostName ? osHostName : "";
    if (host.empty())
        host = config.connectionName;
    if (host.empty())
        host = std::to_string(static_cast<long>(config.id));
    return host;
}

void FirstPacket::prepare() {
    // Each length travels in one byte, so longer names are cut to 255.
    size_t h = m_hostName.size() < 255 ? m_hostName.size() : 255;
    size_t i = m_instance.size() < 255 ? m_instance.size() : 255;
    // The 36 fixed bytes are a 32-byte head, two length bytes and two terminators. Host "pbx" and
    // instance "a1" give 41 bytes: lengths at 32 and 37, texts at 33 and 38, zeros at 36 and 40.
    // Bytes 20 to 31 keep the 0xFF fill.
    m_payload.assign(h + i + 36, 0xFF);
    uint8_t* p = m_payload.data();
    WriteLe32(p, kTagFirstPacket);
    WriteLe32(p + 4, m_id);
    WriteLe32(p + 8, m_proof.word[0]);
    WriteLe32(p + 12, m_proof.word[1]);
    WriteLe32(p + 16, 0);
    p[32] = uint8_t(h);
    std::memcpy(p + 33, m_hostName.data(), h);
    p[33 + h] = 0;
    p[34 + h] = uint8_t(i);
    std::memcpy(p + 35 + h, m_instance.data(), i);
    p[35 + h + i] = 0;
}

// On false, out may already be partly filled, so use it only after true.
bool FirstPacket::parse(const uint8_t* payload, size_t size, Parsed& out) {
    if (size < 36 || ReadLe32(payload) != kTagFirstPacket)
        return false;
    out.id = ReadLe32(payload + 4);
    out.proof.word[0] = ReadLe32(payload + 8);
    out.proof.word[1] = ReadLe32(payload + 12);
    size_t h = payload[32];
    // The instance's length byte at 34 + h must lie inside the payload before it is read.
    if (34 + h >= size)
        return false;
    out.hostName.assign(reinterpret_cast<const char*>(payload + 33), h);
    size_t i = payload[34 + h];
    if (35 + h + i >= size)
        return false;
    out.instance.assign(reinterpret_cast<const char*>(payload + 35 + h), i);
    // Bytes after the last terminator make the payload invalid.
    return size == h + i + 36;
}

}  // namespace tunnel
