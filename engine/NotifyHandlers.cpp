#include "engine/NotifyHandlers.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>

#include "engine/EngineLog.h"
#include "engine/EngineStack.h"
#include "engine/IBizCallFactory.h"
#include "engine/ICall.h"
#include "engine/IEngineListener.h"
#include "engine/ILineListener.h"
#include "engine/IStackCall.h"
#include "engine/ObjectsStorage.h"
#include "engine/PjsipLine.h"
#include "stack/call/CallControl.h"

using MTObjects::THolder;

namespace _qor::pjvce::odnotify {

namespace {

constexpr const char* kXctrlSender = "XCTRL";

bool IsYes(const std::string& v) {
    return !v.empty() && (v[0] == 'y' || v[0] == 'Y');
}

const char* OrNull(const std::string& v) {
    return v.empty() ? nullptr : v.c_str();
}

THolder<ILineListener> ListenerOf(makecall::Method::Context& ctx) {
    THolder<ILineListener> listener = ctx.line->getListener();
    if (!listener.isUsable()) {
        VceLog(1, kXctrlSender, "request rejected: the line has no listener");
    }
    return listener;
}

// Answer, drop and divert share this: find the call, hand it on, or log `what` failed.
bool WithCall(makecall::Method::Context& ctx, const std::string& callId, const char* what,
              const std::function<void(ILineListener&, THolder<ICall>)>& act) {
    THolder<ICall> call = makecall::FindCall(callId);
    if (!call.isUsable()) {
        VceLog(1, kXctrlSender, "%s failed: no call with id='%s' is found", what, callId.c_str());
        return false;
    }
    THolder<ILineListener> listener = ListenerOf(ctx);
    if (!listener.isUsable()) {
        return false;
    }
    act(*listener, call);
    return true;
}

bool HandleMakeCall(makecall::Method::Context& ctx, const std::vector<std::string>& v) {
    THolder<ILineListener> listener = ListenerOf(ctx);
    if (!listener.isUsable()) {
        return false;
    }
    listener->MakeCall(OrNull(v[0]), v[1].c_str(), OrNull(v[2]), IsYes(v[3]));
    return true;
}

bool HandleAnswer(makecall::Method::Context& ctx, const std::vector<std::string>& v) {
    const bool video = IsYes(v[1]);
    return WithCall(ctx, v[0], "answer", [video](ILineListener& l, THolder<ICall> c) { l.Answer(c, video); });
}

bool HandleDrop(makecall::Method::Context& ctx, const std::vector<std::string>& v) {
    return WithCall(ctx, v[0], "drop", [](ILineListener& l, THolder<ICall> c) { l.Drop(c); });
}

bool HandleDivert(makecall::Method::Context& ctx, const std::vector<std::string>& v) {
    const std::string to = v[1];
    return WithCall(ctx, v[0], "divert",
                    [&to](ILineListener& l, THolder<ICall> c) { l.Divert(c, to.c_str()); });
}

bool HandleActivate(makecall::Method::Context& ctx, const std::vector<std::string>& v) {
    if (v[0].empty()) {
        THolder<ILineListener> listener = ListenerOf(ctx);
        if (!listener.isUsable()) {
            return false;
        }
        listener->Activate(THolder<ICall>());
        return true;
    }
    return WithCall(ctx, v[0], "activate", [](ILineListener& l, THolder<ICall> c) { l.Activate(c); });
}

std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

}  // namespace

namespace makecall {

Values Parse(std::string_view body) {
    enum class State { Key, Value, ExpectLf };
    State state = State::Key;
    std::string key, value;
    Values out;
    for (char c : body) {
        switch (state) {
            case State::Key:
                if (c == '=') {
                    if (key.empty()) {
                        throw std::runtime_error("unexpected '='");
                    }
                    state = State::Value;
                    value.clear();
                } else if (c == '\r') {
                    if (!key.empty()) {
                        throw std::runtime_error("unexpected end of line");
                    }
                    state = State::ExpectLf;
                } else if (c == '\n') {
                    throw std::runtime_error("unexpected end of line");
                } else {
                    key += c;
                }
                break;
            case State::Value:
                if (c == '\r') {
                    out[key] = value;
                    key.clear();
                    state = State::ExpectLf;
                } else if (c == '=') {
                    throw std::runtime_error("unexpected '='");
                } else if (c == '\n') {
                    throw std::runtime_error("unexpected end of line");
                } else {
                    value += c;
                }
                break;
            case State::ExpectLf:
                if (c == '\n') {
                    state = State::Key;
                } else if (c == '\r') {
                    throw std::runtime_error("unexpected end of line");
                } else if (c == '=') {
                    throw std::runtime_error("unexpected '='");
                }
                break;
        }
    }
    if (state != State::Key || !key.empty()) {
        throw std::runtime_error("unexpected end of file");
    }
    return out;
}

std::string Format(const char* fmt, ...) {
    std::string out(1024, '\0');
    for (;;) {
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(out.data(), out.size(), fmt, ap);
        va_end(ap);
        if (n < 0) {
            return {};
        }
        if (static_cast<size_t>(n) < out.size()) {
            out.resize(static_cast<size_t>(n));
            return out;
        }
        out.resize(static_cast<size_t>(n) + 1);
    }
}

namespace cstr {

bool Any(const char*) {
    return true;
}

bool YesNo(const char* value) {
    return value != nullptr && (strcasecmp(value, "yes") == 0 || strcasecmp(value, "no") == 0);
}

}  // namespace cstr

const std::map<std::string, Method>& Methods() {
    static const std::map<std::string, Method> methods = {
        {"call",
         {{{"from", false, cstr::Any},
           {"to", true, cstr::Any},
           {"subject", false, cstr::Any},
           {"video", false, cstr::YesNo}},
          HandleMakeCall}},
        {"answer", {{{"call-id", true, cstr::Any}, {"video", false, cstr::YesNo}}, HandleAnswer}},
        {"drop", {{{"call-id", true, cstr::Any}}, HandleDrop}},
        {"divert", {{{"call-id", true, cstr::Any}, {"to", true, cstr::Any}}, HandleDivert}},
        {"activate", {{{"call-id", false, cstr::Any}}, HandleActivate}},
    };
    return methods;
}

std::vector<std::string> ExtractValues(const Method& method, const Values& values) {
    std::vector<std::string> out;
    for (const Method::ParamDecl& decl : method.params) {
        auto it = values.find(decl.name);
        if (it == values.end()) {
            if (decl.required) {
                throw std::runtime_error(Format("required parameter '%s' missing", decl.name.c_str()));
            }
            out.emplace_back();
        } else if (!decl.validator(it->second.c_str())) {
            throw std::runtime_error(
                Format("unacceptable value '%s' of parameter '%s'", it->second.c_str(), decl.name.c_str()));
        } else {
            out.push_back(it->second);
        }
    }
    return out;
}

THolder<ICall> FindCall(const std::string& id) {
    qp::stack::call::CallControl* calls = EngineStack::calls();
    if (calls == nullptr) {
        return {};
    }
    const std::string wanted = id.substr(0, 32);
    for (int i = 0; i < calls->maxCalls(); ++i) {
        THolder<IStackCall> call = ObjectsStorage::instance().GetCall(i);
        if (call.isUsable() && call->MTRefIsValid() && call->sipCallId().substr(0, 32) == wanted) {
            return call->asCall();
        }
    }
    return {};
}

bool Handle(const qp::stack::SipMessage& msg, int32_t account) {
    Method::Context ctx{ObjectsStorage::instance().GetLine(account)};
    if (!ctx.line.isUsable() || !ctx.line->MTRefIsValid()) {
        VceLog(1, kXctrlSender, "request rejected: doesn't match any line (%.255s)", msg.toUri.c_str());
        return false;
    }
    try {
        const Values values = Parse(msg.body);
        auto m = values.find("method");
        if (m == values.end()) {
            throw std::runtime_error("required parameter 'method' missing");
        }
        auto it = Methods().find(m->second);
        if (it == Methods().end()) {
            VceLog(1, kXctrlSender, "request ignored: unknown method '%s'", m->second.c_str());
            return true;
        }
        return it->second.handler(ctx, ExtractValues(it->second, values));
    } catch (const std::exception& e) {
        VceLog(1, kXctrlSender, "request rejected: %s", e.what());
        return false;
    }
}

}  // namespace makecall

namespace reprovision {

std::optional<std::string> ExtractUrl(std::string_view body) {
    const size_t word = body.find("ExecuteItem");
    if (word == std::string_view::npos) {
        return std::nullopt;
    }
    const size_t open = body.find('"', word + 11);
    if (open == std::string_view::npos) {
        return std::nullopt;
    }
    const size_t close = body.find('"', open + 1);
    if (close == std::string_view::npos || close == open + 1) {
        return std::nullopt;
    }
    return std::string(body.substr(open + 1, close - open - 1));
}

bool IsAllowedUrl(const std::string& url, const std::string& host) {
    static const std::string kScheme = "https://";
    if (host.empty() || Lower(url.substr(0, kScheme.size())) != kScheme) {
        return false;
    }
    for (unsigned char c : url) {
        if (c <= ' ' || c == 0x7f) {
            return false;
        }
    }
    const std::string rest = url.substr(kScheme.size());
    const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string::npos) {
        return false;
    }
    std::string name, port;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) {
            return false;
        }
        name = authority.substr(1, close - 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty() && after[0] != ':') {
            return false;
        }
        port = after.empty() ? std::string() : after.substr(1);
    } else {
        const size_t colon = authority.find(':');
        name = authority.substr(0, colon);
        port = colon == std::string::npos ? std::string() : authority.substr(colon + 1);
    }
    // A port is digits naming 0-65535 (leading zeros allowed); a URL reader would refuse anything past.
    const size_t digits = port.find_first_not_of('0');
    if (port.find_first_not_of("0123456789") != std::string::npos ||
        (digits != std::string::npos &&
         (port.size() - digits > 5 || std::stoul(port.substr(digits)) > 65535))) {
        return false;
    }
    std::string want = host;
    if (want.size() > 2 && want.front() == '[' && want.back() == ']') {
        want = want.substr(1, want.size() - 2);
    }
    return !name.empty() && Lower(name) == Lower(want);
}

bool Handle(const qp::stack::SipMessage& msg, int32_t account) {
    const std::optional<std::string> url = ExtractUrl(msg.body);
    if (!url) {
        return false;
    }
    THolder<PjsipLine> line = ObjectsStorage::instance().GetLine(account);
    const std::string host = line.isUsable() ? line->getConfiguration().provisioningHost : std::string();
    if (!IsAllowedUrl(*url, host)) {
        // Only https on the line's own provisioning host may replace the account's settings.
        VceLog(1, kXctrlSender,
               "request rejected: provisioning address is not https on the account's provisioning host");
        return false;
    }
    THolder<IEngineListener> listener;
    {
        MTObjects::SynchLocker<> lock(IBizCallFactory::cs_);
        listener = CF()->engineListener;
    }
    if (listener.isUsable() && listener->MTRefIsValid()) {
        listener->needProvision(*url);
    }
    return true;
}

}  // namespace reprovision

}  // namespace _qor::pjvce::odnotify
