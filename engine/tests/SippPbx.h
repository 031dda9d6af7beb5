// SIPp playing the PBX for the engine's, the lines' and the call benchmarks' tests: a scenario under
// testing/sipp given a PBX nonce, user 201 with the password "pw-201" and a PBX User-Agent.
#pragma once

#include <cstdint>
#include <string>

#include "engine/IBizCallFactory.h"
#include "engine/LineCfg.h"
#include "engine/PbxIdentity.h"
#include "engine/SipEngine.h"
#include "engine/tests/EngineFakes.h"
#include "stack/tests/SippPeer.h"

namespace enginetest {

inline const std::string kGoodNonce = pbx::MakePbxNonce("0001", "5f3a9c0d1e2b4a6c8e0f1a2b3c4d5e6f");

// `scenario` as the PBX answering as `ua`, for up to `calls` calls (a registration is one).
inline qp::stack::test::SippOptions pbxScenario(const std::string& scenario, int calls = 4,
                                                const std::string& ua = "QorPBX 14.2.0",
                                                const std::string& nonce = kGoodNonce) {
    qp::stack::test::SippOptions o = qp::stack::test::sippScenario(
        scenario, {{"nonce", nonce}, {"user", "201"}, {"password", "pw-201"}, {"ua", ua}});
    o.calls = calls;
    return o;
}

// The line of `user` (authenticating as 201) at the PBX on 127.0.0.1:`port`, without keep-alives.
inline LineCfg pbxLine(uint16_t port, const std::string& user = "201") {
    LineCfg c;
    c.user = user;
    c.authId = "201";
    c.password = "pw-201";
    c.sipDomain = "127.0.0.1:" + std::to_string(port);
    c.keepAliveInterval = 0;
    return c;
}

// Starts the engine with PBX identification, SIP on `sipPort` (0: any) of 127.0.0.1 only; its settings stay
// with `factory`.
inline bool startEngineForPbx(FactoryScope& factory, int32_t sipPort = 0) {
    factory.globals = new PbxGlobals;
    factory.globals->sipPort = sipPort;
    CF()->setGlobals(factory.globals);
    SetEngineBindAddresses("127.0.0.1", "");
    return SIPInitialize();
}

// SIPp started with `o` and listening.
inline bool startPbx(qp::stack::test::SippPeer& sipp, const qp::stack::test::SippOptions& o) {
    return sipp.start(o) && sipp.waitListening();
}

}  // namespace enginetest
