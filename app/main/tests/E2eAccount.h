// The end-to-end tests' account: extension 101 (password "s3cret", enciphered in the provisioning fixture)
// and SIPp as the PBX's registrar for it, or for another user of the tests.
#pragma once

#include <QString>

#include "app/main/tests/E2eHarness.h"
#include "engine/PbxIdentity.h"
#include "stack/tests/SippPeer.h"

namespace e2e {

inline const QString kAccountFixture = QStringLiteral(QP_SOURCE_DIR "/app/main/tests/fixtures/e2e.qorconfig");
// The fake PBX's state for that account and the other users of the tests.
inline const QString kPbxFixture = QStringLiteral(QP_SOURCE_DIR "/app/main/tests/fixtures/e2e_pbx.json");

// SIPp running `scenario` as the registrar of `user`, with the PBX's nonce and user agent.
inline qp::stack::test::SippOptions registrar(const std::string& user = "101",
                                              const std::string& password = "s3cret",
                                              const char* scenario = "engine_registrar.xml", int calls = 8) {
    qp::stack::test::SippOptions o = qp::stack::test::sippScenario(
        scenario, {{"nonce", pbx::MakePbxNonce("0001", "5f3a9c0d1e2b4a6c8e0f1a2b3c4d5e6f")},
                   {"user", user},
                   {"password", password},
                   {"ua", "QorPBX 14.2.0"}});
    o.calls = calls;
    return o;
}

// Imports the fixture's account into `phone`, registering at 127.0.0.1:`sipPort`, its API at `apiUrl`.
inline bool importAccount(Phone& phone, quint16 sipPort, const QString& apiUrl, QString* error) {
    return phone.importProfile(
        kAccountFixture,
        {{QStringLiteral("SIP_PORT"), QString::number(sipPort)}, {QStringLiteral("API_URL"), apiUrl}}, error);
}

}  // namespace e2e
