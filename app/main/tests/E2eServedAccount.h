// The tests' account served from the test's own process: SIPp as its registrar and the fake PBX as its API,
// both listening, and the account imported into the phone for them. A header of its own: only the programs
// that link the fake PBX include it. Main thread only.
#pragma once

#include <gtest/gtest.h>

#include <QString>

#include "app/main/tests/E2eAccount.h"
#include "stack/tests/SippPeer.h"
#include "testing/fakepbx/FakePbx.h"

namespace e2e {

// Each step asserts: call it under ASSERT_NO_FATAL_FAILURE.
inline void serveAccount(Phone& phone, qp::stack::test::SippPeer& sip, fakepbx::FakePbx& api) {
    QString error;
    ASSERT_TRUE(sip.start(registrar()) && sip.waitListening()) << sip.errors();
    ASSERT_TRUE(api.state().load(kPbxFixture, &error)) << error.toStdString();
    ASSERT_TRUE(api.listen());
    ASSERT_TRUE(importAccount(phone, sip.port(), api.baseUrl(), &error)) << error.toStdString();
}

}  // namespace e2e
