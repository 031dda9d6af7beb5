#include "engine/SipUtils.h"

#include "engine/EngineLog.h"

namespace {
const char kSender[] = "PjsipUtils";
const char kUnknown[] = "Unknown";
}  // namespace

std::string MakeString(std::string_view counted) {
    return std::string(counted);
}

std::string_view MakePjString(const std::string& text) {
    return std::string_view(text);
}

std::string ParseNumberFromRemoteContact(const std::string& party) {
    VceLog(1, kSender, "parsing number from '%s'", party.c_str());
    if (party.size() < 4) {
        return kUnknown;
    }
    size_t start;
    size_t pos = party.find("sip:");
    if (pos != std::string::npos) {
        start = pos + 4;
    } else {
        pos = party.find("sips:");
        if (pos == std::string::npos) {
            return kUnknown;
        }
        start = pos + 5;
    }
    if (start >= party.size()) {
        return kUnknown;
    }
    // The at sign must belong to this URI, not to a parameter after its closing bracket.
    const size_t at = party.find('@', start);
    const size_t close = party.find('>', start);
    if (at == std::string::npos || (close != std::string::npos && close < at)) {
        return kUnknown;
    }
    return party.substr(start, at - start);
}

std::string ParseNameFromRemoteInfo(const std::string& party) {
    VceLog(1, kSender, "parsing name from '%s'", party.c_str());
    if (party.empty() || party[0] != '"') {
        return std::string();
    }
    const size_t lt = party.find('<');
    if (lt == std::string::npos || lt <= 2) {
        return std::string();
    }
    // The name ends at the last quote before the bracket, whether or not a space follows it.
    const size_t closing = party.rfind('"', lt);
    if (closing == std::string::npos || closing == 0) {
        return std::string();
    }
    std::string name;
    name.reserve(closing - 1);
    for (size_t i = 1; i < closing; ++i) {
        if (party[i] == '\\' && i + 1 < closing) {
            ++i;  // quoted-pair
        }
        name += party[i];
    }
    return name;
}

bool IsConfigurationUsingTunnel(const LineCfg& cfg) {
    return !cfg.tunnelServer.empty() && cfg.tunnelPort != 0;
}

std::string GetProtocolUriParam(const LineCfg& cfg) {
    if (IsConfigurationUsingTunnel(cfg)) {
        return ";transport=tcp";
    }
    switch (cfg.sipTransport) {
        case kSipTransportTcp:
            return ";transport=tcp";
        case kSipTransportTls:
            return ";transport=tls";
        default:
            return std::string();
    }
}
