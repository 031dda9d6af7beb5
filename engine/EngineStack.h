// The stack the engine drives: the SIP side, the calls and the media endpoint of the running stack.
// SIPInitialize installs the real ones and SIPShutdown removes them; engine tests install a FakeStack.
// The pointers are read on the worker (or under the stack lock), where they cannot change under the reader:
// install and clear happen while nothing of the engine runs on the worker.
#pragma once

namespace qp::stack {
class SipStack;
namespace call {
class CallControl;
}
namespace media {
class ConferenceBridge;
class MediaEndpoint;
}  // namespace media
}  // namespace qp::stack

namespace EngineStack {

qp::stack::SipStack* sip();
qp::stack::call::CallControl* calls();
qp::stack::media::MediaEndpoint* media();
// The media endpoint's conference bridge; null while there is no endpoint.
qp::stack::media::ConferenceBridge* bridge();
// Any may be null. Passing all null clears them.
void install(qp::stack::SipStack* sip, qp::stack::call::CallControl* calls,
             qp::stack::media::MediaEndpoint* media);
// True while a SIP stack is installed and running (the engine's "PJSUA_STATE_RUNNING").
bool running();

}  // namespace EngineStack
