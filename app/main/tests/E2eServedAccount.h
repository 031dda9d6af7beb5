// The tests' account served from the test's own process: SIPp as its registrar and the fake PBX as its API,
// both listening, and the account imported into the phone for them; and a caller from outside ringing it. A
// header of its own: only the programs that link the fake PBX include it. Main thread only.
#pragma once

#include <gtest/gtest.h>

#include <QRegularExpression>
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

// A caller from outside running `scenario` (in testing/sipp/) against the contact the program registered at
// `registrar`; false before the program registered or when SIPp does not start.
inline bool ringIn(qp::stack::test::SippPeer& caller, const qp::stack::test::SippPeer& registrar,
                   const std::string& scenario) {
    static const QRegularExpression contact(QStringLiteral("Contact: *<sip:[^@>]*@127\\.0\\.0\\.1:(\\d+)"));
    const QRegularExpressionMatch at = contact.match(QString::fromStdString(registrar.messages()));
    if (!at.hasMatch())
        return false;
    qp::stack::test::SippOptions in = qp::stack::test::sippScenario(scenario);
    in.remote = "127.0.0.1:" + at.captured(1).toStdString();
    return caller.start(in);
}

}  // namespace e2e
