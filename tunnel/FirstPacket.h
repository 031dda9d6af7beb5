// The login payload ("YSMA") a connection sends once its TCP connection stands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tunnel/IBridge.h"
#include "tunnel/PasswordScrambler.h"
#include "tunnel/WireFormat.h"

namespace tunnel {

class FirstPacket : public Packet {
public:
    explicit FirstPacket(const BridgeConfig& config);
    // Tests fix the host name and the proof.
    FirstPacket(uint32_t id, const std::string& hostName, const std::string& instance,
                const PasswordProof& proof);

    uint32_t getType() const override { return kTagFirstPacket; }
    const uint8_t* getData() const override { return m_payload.data(); }
    size_t getSize() const override { return m_payload.size(); }
    const std::string& hostName() const { return m_hostName; }

    static uint32_t calcPassword(const std::string& password);
    static std::string localHostName(const BridgeConfig& config);
    // The operating system's host name (null: none to be had), else the connection name, else the id.
    static std::string chooseHostName(const char* osHostName, const BridgeConfig& config);

    // What a server reads back out of the payload.
    struct Parsed {
        uint32_t id = 0;
        PasswordProof proof;
        std::string hostName;
        std::string instance;
    };
    static bool parse(const uint8_t* payload, size_t size, Parsed& out);

private:
    void prepare();

    uint32_t m_id;
    std::string m_hostName;
    std::string m_instance;
    PasswordProof m_proof;
    std::vector<uint8_t> m_payload;
};

}  // namespace tunnel
