#include "stack/media/SrtpTransport.h"

#include <cstdio>
#include <cstring>

#include "stack/LibreIncludes.h"
#include "stack/StackLog.h"

namespace qp::stack::media {

namespace {

struct SuiteDesc {
    const char* name;
    enum srtp_suite suite;
    size_t keyBytes;  // key + salt
};

const SuiteDesc kSuites[] = {
    {"AES_CM_128_HMAC_SHA1_80", SRTP_AES_CM_128_HMAC_SHA1_80, 30},
    {"AES_CM_128_HMAC_SHA1_32", SRTP_AES_CM_128_HMAC_SHA1_32, 30},
};

const SuiteDesc* findSuite(const std::string& name) {
    for (const SuiteDesc& s : kSuites) {
        if (name == s.name) {
            return &s;
        }
    }
    return nullptr;
}

}  // namespace

SrtpTransport::SrtpTransport(std::shared_ptr<MediaTransport> inner, SrtpUse use)
    : m_inner(std::move(inner)), m_use(use) {}

SrtpTransport::~SrtpTransport() {
    mem_deref(m_tx);
    mem_deref(m_rx);
}

std::string SrtpTransport::sdpProtocol() const {
    return m_use == SrtpUse::Mandatory ? "RTP/SAVP" : "RTP/AVP";
}

bool SrtpTransport::parseCrypto(const std::string& line, Key* key) {
    // "<tag> <suite> inline:<base64>[|lifetime][|mki]" and optional session parameters.
    char suite[64] = {0};
    char params[256] = {0};
    unsigned tag = 0;
    if (std::sscanf(line.c_str(), "%u %63s inline:%255s", &tag, suite, params) != 3) {
        return false;
    }
    const SuiteDesc* desc = findSuite(suite);
    if (desc == nullptr) {
        return false;
    }
    std::string b64(params);
    b64 = b64.substr(0, b64.find('|'));
    uint8_t buf[64];
    size_t len = sizeof(buf);
    if (base64_decode(b64.c_str(), b64.size(), buf, &len) != 0 || len != desc->keyBytes) {
        return false;
    }
    key->tag = tag;
    key->suite = suite;
    key->material.assign(buf, buf + len);
    return true;
}

std::string SrtpTransport::formatCrypto(const Key& key) {
    char b64[128] = {0};
    size_t len = sizeof(b64) - 1;
    base64_encode(key.material.data(), key.material.size(), b64, &len);
    return std::to_string(key.tag) + " " + key.suite + " inline:" + std::string(b64, len);
}

std::vector<std::string> SrtpTransport::createOffer() {
    std::vector<std::string> out;
    m_offered.clear();
    if (m_use == SrtpUse::Disabled) {
        return out;
    }
    unsigned tag = 1;
    for (const SuiteDesc& s : kSuites) {
        Key k;
        k.tag = tag++;
        k.suite = s.name;
        k.material.resize(s.keyBytes);
        rand_bytes(k.material.data(), k.material.size());
        out.push_back(formatCrypto(k));
        m_offered.push_back(std::move(k));
    }
    return out;
}

Status SrtpTransport::start(const Key& local, const Key& remote) {
    const SuiteDesc* desc = findSuite(local.suite);
    if (desc == nullptr || local.suite != remote.suite) {
        return kESrtpNotSecure;
    }
    struct ::srtp* tx = nullptr;
    struct ::srtp* rx = nullptr;
    if (srtp_alloc(&tx, desc->suite, local.material.data(), local.material.size(), 0) != 0 ||
        srtp_alloc(&rx, desc->suite, remote.material.data(), remote.material.size(), 0) != 0) {
        mem_deref(tx);
        mem_deref(rx);
        return kENoMem;
    }
    {
        std::lock_guard<std::mutex> lock(m_txMutex);
        mem_deref(m_tx);
        m_tx = tx;
    }
    {
        std::lock_guard<std::mutex> lock(m_rxMutex);
        mem_deref(m_rx);
        m_rx = rx;
    }
    m_active = true;
    return kOk;
}

Status SrtpTransport::acceptAnswer(const std::vector<std::string>& remoteCrypto) {
    if (m_use == SrtpUse::Disabled) {
        return kOk;
    }
    for (const std::string& line : remoteCrypto) {
        Key remote;
        if (!parseCrypto(line, &remote)) {
            continue;
        }
        for (const Key& local : m_offered) {
            if (local.tag == remote.tag && local.suite == remote.suite) {
                return start(local, remote);
            }
        }
    }
    if (!remoteCrypto.empty() || m_use == SrtpUse::Mandatory) {
        StackLog::write(1, "srtp", "no usable crypto attribute in the answer");
        return kESrtpNotSecure;
    }
    m_active = false;
    return kOk;
}

Status SrtpTransport::answerOffer(const std::vector<std::string>& remoteCrypto, std::string* localCrypto) {
    if (localCrypto != nullptr) {
        localCrypto->clear();
    }
    if (m_use == SrtpUse::Disabled) {
        return kOk;
    }
    for (const std::string& line : remoteCrypto) {
        Key remote;
        if (!parseCrypto(line, &remote)) {
            continue;
        }
        Key local;
        local.tag = remote.tag;
        local.suite = remote.suite;
        local.material.resize(remote.material.size());
        rand_bytes(local.material.data(), local.material.size());
        if (Status st = start(local, remote); st != kOk) {
            return st;
        }
        if (localCrypto != nullptr) {
            *localCrypto = formatCrypto(local);
        }
        return kOk;
    }
    if (m_use == SrtpUse::Mandatory) {
        StackLog::write(1, "srtp", "SRTP is mandatory but the offer has no usable crypto attribute");
        return kESrtpNotSecure;
    }
    m_active = false;
    return kOk;
}

Status SrtpTransport::protect(bool rtcp, const void* data, size_t size, std::vector<uint8_t>* out) {
    struct mbuf* mb = mbuf_alloc(size + 64);
    if (mb == nullptr) {
        return kENoMem;
    }
    mbuf_write_mem(mb, static_cast<const uint8_t*>(data), size);
    mb->pos = 0;
    int err;
    {
        std::lock_guard<std::mutex> lock(m_txMutex);
        err = rtcp ? srtcp_encrypt(m_tx, mb) : srtp_encrypt(m_tx, mb);
    }
    if (err == 0) {
        out->assign(mb->buf, mb->buf + mb->end);
    }
    mem_deref(mb);
    return err == 0 ? kOk : kEInvalidOp;
}

bool SrtpTransport::unprotect(bool rtcp, const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
    struct mbuf* mb = mbuf_alloc(size + 16);
    if (mb == nullptr) {
        return false;
    }
    mbuf_write_mem(mb, data, size);
    mb->pos = 0;
    int err;
    {
        std::lock_guard<std::mutex> lock(m_rxMutex);
        err = m_rx == nullptr ? EINVAL : (rtcp ? srtcp_decrypt(m_rx, mb) : srtp_decrypt(m_rx, mb));
    }
    if (err == 0) {
        out->assign(mb->buf + mb->pos, mb->buf + mb->end);
    }
    mem_deref(mb);
    return err == 0;
}

Status SrtpTransport::attach(const MediaAddress& remoteRtp, const MediaAddress* remoteRtcp, RxHandler onRtp,
                             RxHandler onRtcp) {
    auto wrap = [this](bool rtcp, RxHandler h) -> RxHandler {
        return [this, rtcp, h = std::move(h)](const uint8_t* data, size_t size) {
            if (!m_active) {
                if (m_use != SrtpUse::Mandatory && h) {
                    h(data, size);
                }
                return;
            }
            std::vector<uint8_t> plain;
            if (!unprotect(rtcp, data, size, &plain)) {
                ++m_authFailures;  // wrong key, tampering or replay: never reaches the stream
                return;
            }
            if (h) {
                h(plain.data(), plain.size());
            }
        };
    };
    return m_inner->attach(remoteRtp, remoteRtcp, wrap(false, std::move(onRtp)),
                           wrap(true, std::move(onRtcp)));
}

Status SrtpTransport::sendRtp(const void* data, size_t size) {
    if (!m_active) {
        return m_use == SrtpUse::Mandatory ? kESrtpNotSecure : m_inner->sendRtp(data, size);
    }
    std::vector<uint8_t> out;
    if (Status st = protect(false, data, size, &out); st != kOk) {
        return st;
    }
    return m_inner->sendRtp(out.data(), out.size());
}

Status SrtpTransport::sendRtcp2(const MediaAddress* addr, const void* data, size_t size) {
    if (!m_active) {
        return m_use == SrtpUse::Mandatory ? kESrtpNotSecure : m_inner->sendRtcp2(addr, data, size);
    }
    std::vector<uint8_t> out;
    if (Status st = protect(true, data, size, &out); st != kOk) {
        return st;
    }
    return m_inner->sendRtcp2(addr, out.data(), out.size());
}

Status SrtpTransport::encodeSdp(const std::string& localProto, const std::string* remoteProto) {
    if (m_use == SrtpUse::Mandatory &&
        (localProto != "RTP/SAVP" || (remoteProto && *remoteProto != "RTP/SAVP"))) {
        return kESdpTransportUnsupported;
    }
    return m_inner->encodeSdp(localProto, remoteProto);
}

}  // namespace qp::stack::media
