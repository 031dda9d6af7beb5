/*
 * Builds call-control bodies and sends one as a NOTIFY through the installed SIP stack. The two
 * builders return an empty string for a value they refuse, and SendCallControlNotify turns an
 * empty body into false, so a refused value never becomes a request.
 */
#include "engine/ForeignCallController.h"

#include "base/LogLine.h"
#include "engine/EngineLog.h"
#include "engine/EngineStack.h"
#include "stack/SipStack.h"

namespace {

const char* const kForeignCallSender = "ForeignCallController";

bool breaksLines(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

namespace ForeignCallController {

std::string DropBody(const std::string& replaces, int32_t rejectMethod) {
    if (breaksLines(replaces)) {
        return {};
    }
    return "DROP\r\nReplaces: " + replaces + "\r\nif-ringing: " + std::to_string(rejectMethod) + "\r\n";
}

std::string DivertBody(const std::string& replaces, const std::string& destination) {
    if (breaksLines(replaces) || breaksLines(destination)) {
        return {};
    }
    return "DIVERT\r\nReplaces: " + replaces + "\r\nContact: " + destination + "\r\n";
}

bool SendCallControlNotify(int32_t accountId, const std::string& body) {
    qp::stack::SipStack* sip = EngineStack::sip();
    if (sip == nullptr || body.empty() || !sip->accountInfo(accountId)) {
        return false;
    }
    qp::stack::OutRequest req;
    req.method = "NOTIFY";
    req.contentType = "application/x-call-control";
    req.body = body;
    req.addContact = true;
    // The callback captures the account number by value, so it does not depend on this function's
    // locals when the outcome arrives.
    const bool sent = sip->sendRequest(accountId, req, [accountId](const qp::stack::RequestOutcome& o) {
        // The string oneLine returns is a temporary that lives until the whole call expression
        // ends, so its c_str() stays valid while VceLog formats.
        VceLog(3, kForeignCallSender, "call control NOTIFY of account %d: status %d, code %d %s", accountId,
               o.status, o.code, qp::logline::oneLine(o.reason, qp::logline::kQuoteBytes).c_str());
    });
    if (!sent) {
        VceLog(1, kForeignCallSender, "Couldn't send request");
    }
    return sent;
}

}  // namespace ForeignCallController
