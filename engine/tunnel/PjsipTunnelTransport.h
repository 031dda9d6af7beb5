// SIP over the tunnel: a line's tunnel transport binds a relay slot of the stack (libre writes the
// account's messages into it) to a bridge of the tunnel library (which carries them to the tunnel
// server). Messages from the relay go out with SendSipPacket; what the bridge receives is written back
// into the relay; the bridge's status goes to the line. One library instance serves every line; it runs
// inline on the stack's worker over PjsipEventManager and PjsipDnsResolver.
//
// Threads: the worker (the line's configuration steps and the stack's callbacks run there).
#pragma once

#include "engine/PjsipLine.h"
#include "tunnel/ITunnelLibrary.h"

namespace qp::stack {
class SipStack;
}

namespace VCE {

// Creates the library on the worker and installs the lines' tunnel transport factory; false when the
// library could not be made. ShutdownTunnelLibrary removes the factory and the library (every transport
// must be detached by then: the lines are gone).
bool InitializeTunnelLibrary(qp::stack::SipStack* stack);
void ShutdownTunnelLibrary();

// How the media threads' RTP went into the library (sent at once, or handed to the worker); zeros
// without a library. On the worker.
tunnel::ITunnelLibrary::RtpSendCounts TunnelRtpSendCounts();

// The factory the lines use (for tests that install it themselves).
MTObjects::THolder<ILineTunnelTransport> CreateTunnelTransport(const TunnelTransportConfig& config);

}  // namespace VCE
