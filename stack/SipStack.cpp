#include "stack/SipStack.h"

#include "stack/StackLog.h"

namespace qp::stack {

namespace {
const char* const kSipStackSender = "SipStack";

TransportId addTcp(SipStack& s, TransportSpec spec, uint16_t* port) {
    int err = 0;
    TransportId id = s.addTransport(spec, &err);
    if (id == kInvalidId) {
        StackLog::writef(0, kSipStackSender,
                         "failed to create TCP transport on port %d, status %d, fallback to dynamic port",
                         spec.port, err);
        spec.port = 0;
        id = s.addTransport(spec, &err);
        if (id == kInvalidId) {
            StackLog::writef(0, kSipStackSender, "failed to create TCP transport on dynamic port, status %d",
                             err);
            return kInvalidId;
        }
    }
    *port = s.transportInfo(id)->local.port;
    StackLog::writef(0, kSipStackSender, "created TCP transport on port %u", *port);
    return id;
}

TransportId addUdp(SipStack& s, const TransportSpec& spec) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        int err = 0;
        TransportId id = s.addTransport(spec, &err);
        if (id != kInvalidId) {
            StackLog::writef(0, kSipStackSender, "created a UDP transport of type %d, on port %u",
                             static_cast<int>(spec.type), s.transportInfo(id)->local.port);
            return id;
        }
        StackLog::writef(0, kSipStackSender, "failed to create UDP transport, attempt %d,  status %d",
                         attempt, err);
    }
    StackLog::write(0, kSipStackSender, "failed to create UDP transport");
    return kInvalidId;
}
}  // namespace

StandardTransports SipStack::openStandardTransports(const StandardTransportSpec& in) {
    StandardTransports out;
    TransportSpec spec;
    spec.bindHost = in.bindHost4;
    spec.port = in.sipPort;

    spec.type = TransportType::Tcp;
    uint16_t port = 0;
    out.tcp = addTcp(*this, spec, &port);
    if (out.tcp == kInvalidId) {
        return out;
    }
    out.port = port;
    spec.port = port;
    spec.type = TransportType::Udp;
    out.udp = addUdp(*this, spec);
    if (out.udp == kInvalidId) {
        return out;
    }

    if (in.ipv6) {
        TransportSpec spec6 = spec;
        spec6.bindHost = in.bindHost6;
        spec6.type = TransportType::Udp6;
        out.udp6 = addUdp(*this, spec6);
        StackLog::write(0, kSipStackSender, "registering TCP6 transport");
        spec6.type = TransportType::Tcp6;
        uint16_t port6 = 0;
        out.tcp6 = addTcp(*this, spec6, &port6);
        if (out.tcp6 != kInvalidId) {
            spec.port = port6;  // the port the last TCP transport obtained
        }
    }

    if (!in.caFile.empty()) {
        StackLog::write(0, kSipStackSender, "Creating TLS transport");
        TransportSpec tls = spec;
        tls.type = TransportType::Tls;
        tls.caFile = in.caFile;
        tls.certFile = in.certFile;
        tls.verifyServer = tls.verifyClient = tls.requireClientCert = true;
        tls.port = static_cast<uint16_t>(spec.port + 1);
        for (int attempt = 0; attempt < 3; ++attempt) {
            int err = 0;
            out.tls = addTransport(tls, &err);
            if (out.tls != kInvalidId) {
                out.tlsPort = transportInfo(out.tls)->local.port;
                StackLog::writef(0, kSipStackSender, "created TLS transport on port %u", out.tlsPort);
                break;
            }
            StackLog::writef(0, kSipStackSender, "failed to create TLS transport, attempt %d,  status %d",
                             attempt, err);
            tls.port = 0;
        }
    }
    return out;
}

}  // namespace qp::stack
