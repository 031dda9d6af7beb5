// Plain value types of the stack's SIP interface: ids, addresses, messages and configurations.
// Nothing here depends on libre.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qp::stack {

using AccountId = int;
using TransportId = int;
constexpr int kInvalidId = -1;
constexpr int kMaxAccounts = 16;
constexpr int kMaxTransports = 32;
constexpr size_t kMaxSipPacket = 8912;

// What we take, for the Allow and Supported headers of OPTIONS answers, INVITEs and their answers. No UPDATE
// and no PRACK: the SIP library has neither. SUBSCRIBE is not taken (nothing here notifies).
inline constexpr const char* kAllowedMethods =
    "INVITE, ACK, CANCEL, BYE, OPTIONS, INFO, MESSAGE, NOTIFY, REFER";
inline constexpr const char* kSupportedOptions = "replaces";

// Numeric values as the engine reports them ("type %d": 1 UDP, 129 UDP over IPv6).
enum class TransportType : int {
    Udp = 1,
    Tcp = 2,
    Tls = 3,
    Tunnel = 8,  // the engine's loopback relay towards the tunnel (reliable, "TCP")
    Udp6 = 129,
    Tcp6 = 130,
    Tls6 = 131,
};

bool isIpv6(TransportType t);
bool isReliable(TransportType t);
bool isSecure(TransportType t);
// "UDP", "TCP", "TLS" (the tunnel relay says "TCP").
const char* transportName(TransportType t);
// The IPv4 variant of a type (Udp6 -> Udp); the tunnel stays Tunnel.
TransportType baseType(TransportType t);
TransportType withFamily(TransportType base, bool ipv6);

struct NetAddr {
    std::string host;  // numeric address, no brackets
    uint16_t port = 0;

    bool valid() const { return !host.empty(); }
    bool isIpv6() const { return host.find(':') != std::string::npos; }
    // "1.2.3.4:5060" or "[::1]:5060"
    std::string toString() const;
    bool operator==(const NetAddr& o) const = default;
};

struct SipHeader {
    std::string name;
    std::string value;
    bool operator==(const SipHeader& o) const = default;
};

// An owning copy of a received SIP message, safe to keep and to hand to other threads.
struct SipMessage {
    bool isRequest = true;
    std::string method;              // request method, or the CSeq method of a response
    std::string requestUri;          // requests only
    int statusCode = 0;              // responses only
    std::string reason;              // responses only
    std::vector<SipHeader> headers;  // in order, names as they came on the wire
    std::string body;

    // Parsed from the headers (compact forms understood).
    std::string callId;
    uint32_t cseq = 0;
    std::string fromUri, fromTag, toUri, toTag;
    std::string contentType;  // "type/subtype", empty when there is none
    std::string event;        // Event package without parameters

    NetAddr source;
    TransportType transport = TransportType::Udp;

    // First header with exactly this name (case-sensitive), or null.
    const std::string* header(std::string_view exactName) const;
    // Every header with this name, compared without regard to case.
    std::vector<const std::string*> headersNoCase(std::string_view name) const;
    bool isOutOfDialog() const { return toTag.empty(); }
};

struct StackConfig {
    std::vector<std::string> nameServers;  // "ip" or "ip:port"; the first four are used
    std::string userAgent;                 // User-Agent / Server text; empty: none
    // "host[:port]": start() asks it for our address once and fails when it does not answer.
    std::string stunServer;
    int logLevel = 4;
    int maxCalls = 8;
};

struct TransportSpec {
    TransportType type = TransportType::Udp;
    // Numeric. Empty: the address the host sends from by default (loopback when there is none); libre
    // cannot bind a SIP transport to the wildcard address.
    std::string bindHost;
    uint16_t port = 0;               // 0: any free port
    bool fallbackToDynamic = false;  // on failure, try again on any free port
    // TLS only.
    std::string caFile;    // PEM list of trusted authorities
    std::string certFile;  // PEM with our certificate and key (needed to accept TLS)
    bool verifyServer = true;
    bool verifyClient = false;
    bool requireClientCert = false;
    int qosType = 3;  // 3 = voice; see README for what Linux allows
};

struct TransportInfo {
    TransportId id = kInvalidId;
    TransportType type = TransportType::Udp;
    NetAddr local;           // bound address and port
    uint16_t relayPort = 0;  // Tunnel only: the relay listener on 127.0.0.1
};

struct Credential {
    std::string realm = "*";  // "*" answers any realm
    std::string user;
    std::string password;  // never logged
};

struct AccountConfig {
    // "\"Name\"<sip:user@domain>" or "sip:user@domain"; empty for a local account that never
    // registers (then `localUser` names it).
    std::string identity;
    std::string registrarUri;                // "sip:domain[;transport=tcp]"; empty: no registration
    std::string proxy;                       // one outbound proxy URI, optional
    std::vector<SipHeader> registerHeaders;  // added to every REGISTER; changeable later
    std::string contactParams;               // appended inside the Contact URI, e.g. ";rinstance=0-ab"
    std::string forcedContact;               // the whole Contact value to use instead of our own
    std::optional<Credential> credential;
    uint32_t regExpires = 3600;
    uint32_t keepAliveSec = 60;          // CRLF keep-alive towards the registrar; 0: off
    bool mwi = false;                    // subscribe "message-summary" after registering
    TransportId transport = kInvalidId;  // bind to a transport slot (the tunnel relay)
    // Put the address the registrar saw (its Via received/rport) into the Contact: when it differs
    // from ours, REGISTER once more with it (the first answer is not reported). Not with a
    // forced Contact.
    bool contactRewrite = false;
    // Sticky mark: set once a challenge's nonce satisfies this predicate (checked only when a
    // credential answers the challenge). Cleared when the registration client is reset.
    std::function<bool(std::string_view nonce)> nonceMark;
    void* userData = nullptr;
    std::string localUser;  // local account only

    // Used by the call half for the account's calls; the registration ignores them.
    struct Media {
        bool ipv6 = false;
        uint16_t firstRtpPort = 0;  // 0: the call half's default
        int qosType = 3;            // 3 = voice
        int srtpUse = 0;            // 0 disabled, 1 optional, 2 mandatory
        int srtpSecureSignaling = 0;
        bool stunDisabled = true;
    } media;
};

struct AccountInfo {
    AccountId id = kInvalidId;
    bool isDefault = false;
    std::string identity;
    std::string registrarUri;
    std::string contact;      // Contact value of the last REGISTER (forced or built), empty before
    bool regActive = false;   // a registration is wanted (set by setRegistration(true))
    bool registered = false;  // the last REGISTER got a 2xx with expiry > 0
    int lastCode = 0;
    std::string lastReason;
    uint32_t expires = 0;  // granted
    bool nonceMark = false;
    NetAddr localAddr;                // our address in the last REGISTER (the account's address for SDP)
    std::vector<std::string> routes;  // the route set of the account's requests (proxy or relay)
    NetAddr serverAddr;               // where the last REGISTER response came from
    TransportType serverTransport = TransportType::Udp;
    void* userData = nullptr;
};

// What a registration attempt ended with. Success for the engine: status 0, code 2xx,
// expires > 0. The answer to an unregistration has expires 0.
struct RegState {
    int status = 0;  // 0, or an errno value when no response came (timeout: ETIMEDOUT)
    int code = 0;    // SIP code; 408 for a timeout, 0 when nothing could be sent
    std::string reason;
    uint32_t expires = 0;
    bool renew = true;  // false: the result of an unregistration
    bool nonceMark = false;
    std::shared_ptr<const SipMessage> response;  // the final response, when there was one
};

// An out-of-dialog request for an account (from its identity to its registrar by default).
struct OutRequest {
    std::string method;
    std::string targetUri;  // empty: the account's registrar URI
    std::vector<SipHeader> headers;
    std::string contentType;
    std::string body;
    bool addContact = true;
};

struct RequestOutcome {
    int status = 0;  // 0, or errno when no final response came
    int code = 0;
    std::string reason;
    std::shared_ptr<const SipMessage> response;
};
using RequestDone = std::function<void(const RequestOutcome&)>;

struct PagerInfo {
    int callId = kInvalidId;  // out-of-dialog: none
    AccountId account = kInvalidId;
    std::string from, to, contact, mimeType, body;
    std::shared_ptr<const SipMessage> request;
};

enum class TransportState { Connected, Disconnected, VerifyFailed };

struct TlsInfo {
    bool hasLocalCert = false;
    bool hasRemoteCert = false;
    std::string remoteSubject, remoteIssuer;
    int verifyStatus = 0;  // 0: verified
    std::vector<std::string> verifyMessages;
    NetAddr remote;
};

// 32 random lower-case hexadecimal characters.
std::string uniqueLowerString();

// The user part of "sip:user@host", "" when there is none.
std::string uriUser(const std::string& uri);

// What the pager callback reports for a received MESSAGE (callId: the call it came in, if any).
PagerInfo pagerInfoFor(const SipMessage& m, AccountId account, int callId = kInvalidId);

// Standard reason text for a code ("OK", "Not Found"...), "" for unknown codes.
const char* reasonPhrase(int code);

}  // namespace qp::stack
