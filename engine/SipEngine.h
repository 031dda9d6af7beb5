// Start and stop of the SIP stack for the engine, and the codec table read at start-up.
// SIPInitialize and SIPShutdown run on the application's engine-control thread, never concurrently.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "stack/SipStack.h"
#include "stack/media/MediaTransport.h"

// Starts the stack (retrying once without STUN when a STUN server is set and the first start fails).
bool SIPInitialize(bool unused = false);
// Unregisters every line (waiting up to `unregisterWaitMs` for the answers), then stops the stack.
// `flags` is kept for the interface; the stack has no partial destroy.
bool SIPShutdownWithOptions(unsigned flags);
bool SIPShutdown();
bool InitRTP();
bool ShutdownRTP();
void ShutdownSoundSystem();

int GetCodecCount();
std::string GetCodecName(int index);
int GetVideoCodecCount();
std::string GetVideoCodecName(int index);

// The slot for the NOTIFY control module: a request hook run before anything else of the stack while
// it runs (out-of-dialog NOTIFY "MakeCall" and "android-provisioning"). Null empties the slot.
void SetNotifyControlHandler(qp::stack::RequestHook handler);

// Called (on the sound server's thread) when sound devices come or go or the defaults change; the
// application answers with ApplyAudioDevices. Null stops the notices.
void SetAudioDeviceChangeHandler(std::function<void()> handler);

// The tunnel's media transport maker, kept across restarts (see PjsuaCallbacks::TunnelMediaHook).
void SetTunnelMediaHook(std::function<std::shared_ptr<qp::stack::media::MediaTransport>(
                            int accountTransport, int callId, unsigned mediaIndex,
                            const std::shared_ptr<qp::stack::media::MediaTransport>& base)>
                            hook);

// Upper bound of the wait for un-REGISTER answers at shutdown (tests shorten it).
void SetShutdownUnregisterWaitMs(uint32_t ms);

// The addresses the SIP transports bind to; empty (the default) lets the stack pick the host's default
// source address. Tests bind to loopback.
void SetEngineBindAddresses(const std::string& host4, const std::string& host6);

// The transports and the SIP port start-up obtained (for tests and diagnostics).
qp::stack::StandardTransports EngineTransports();
