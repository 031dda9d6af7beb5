// SDES-SRTP over any media transport (RFC 4568 keys in "a=crypto" lines, libre's SRTP). Optional use offers
// keys on RTP/AVP and falls back to plain RTP when the peer has none; mandatory use needs RTP/SAVP with keys.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "stack/media/MediaTransport.h"

struct srtp;

namespace qp::stack::media {

enum class SrtpUse { Disabled = 0, Optional = 1, Mandatory = 2 };

class SrtpTransport : public MediaTransport {
public:
    SrtpTransport(std::shared_ptr<MediaTransport> inner, SrtpUse use);
    ~SrtpTransport() override;

    SrtpUse use() const { return m_use; }
    // Protocol for the local m-line.
    std::string sdpProtocol() const;

    // Offerer: values of the "a=crypto" lines to offer (fresh keys, both supported suites).
    std::vector<std::string> createOffer();
    // Offerer: the answer's crypto values. No crypto: plain RTP (optional) or kESrtpNotSecure (mandatory).
    Status acceptAnswer(const std::vector<std::string>& remoteCrypto);
    // Answerer: picks the first usable offered key; *localCrypto gets our line (empty when plain RTP).
    Status answerOffer(const std::vector<std::string>& remoteCrypto, std::string* localCrypto);

    bool active() const { return m_active; }
    uint64_t authFailures() const { return m_authFailures; }

    // "srtp" once keys are in use; plain RTP (optional use the peer declined) names the transport beneath.
    const char* typeName() const override { return m_active ? "srtp" : m_inner->typeName(); }
    Status getInfo(MediaTransportInfo* info) const override { return m_inner->getInfo(info); }
    Status attach(const MediaAddress& remoteRtp, const MediaAddress* remoteRtcp, RxHandler onRtp,
                  RxHandler onRtcp) override;
    void detach() override { m_inner->detach(); }
    Status sendRtp(const void* data, size_t size) override;
    Status sendRtcp2(const MediaAddress* addr, const void* data, size_t size) override;
    Status mediaCreate(unsigned options) override { return m_inner->mediaCreate(options); }
    Status encodeSdp(const std::string& localProto, const std::string* remoteProto) override;
    Status mediaStart() override { return m_inner->mediaStart(); }
    Status mediaStop() override { return m_inner->mediaStop(); }
    Status simulateLost(unsigned dir, unsigned percentage) override {
        return m_inner->simulateLost(dir, percentage);
    }
    // Packets read by a clock are unprotected on its thread (the receive key has its own lock).
    void pollRtp() override { m_inner->pollRtp(); }
    void releaseRtp() override { m_inner->releaseRtp(); }
    uint64_t rtpAgeUs() const override { return m_inner->rtpAgeUs(); }

    const std::shared_ptr<MediaTransport>& inner() const { return m_inner; }

private:
    struct Key {
        unsigned tag = 0;
        std::string suite;
        std::vector<uint8_t> material;  // master key || salt
    };
    static bool parseCrypto(const std::string& line, Key* key);
    static std::string formatCrypto(const Key& key);
    Status start(const Key& local, const Key& remote);
    Status protect(bool rtcp, const void* data, size_t size, std::vector<uint8_t>* out);
    bool unprotect(bool rtcp, const uint8_t* data, size_t size, std::vector<uint8_t>* out);

    std::shared_ptr<MediaTransport> m_inner;
    SrtpUse m_use;
    std::vector<Key> m_offered;
    std::mutex m_txMutex, m_rxMutex;
    struct ::srtp* m_tx = nullptr;
    struct ::srtp* m_rx = nullptr;
    std::atomic<bool> m_active{false};
    std::atomic<uint64_t> m_authFailures{0};
};

}  // namespace qp::stack::media
