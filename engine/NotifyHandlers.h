// The two NOTIFY control handlers: "MakeCall" (a key=value body naming one of five methods, handed
// to the line's listener) and "android-provisioning" (an ExecuteItem address handed to the engine's
// listener, accepted only over https on the line's provisioning host).
//
// Threads: the stack's worker (they run inside the NOTIFY control hook).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/MTObjects.h"
#include "engine/EngineFwd.h"
#include "stack/SipTypes.h"

class PjsipLine;

namespace _qor::pjvce::odnotify {

namespace makecall {

using Values = std::map<std::string, std::string>;

// Lines of key=value, each ended by CR LF; throws std::runtime_error with the parse error's text.
Values Parse(std::string_view body);

// printf into a text that grows until the whole message fits.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

namespace cstr {
bool Any(const char* value);
bool YesNo(const char* value);  // "yes" or "no" in any letter case
}  // namespace cstr

struct Method {
    struct ParamDecl {
        std::string name;
        bool required = false;
        std::function<bool(const char*)> validator;
    };
    struct Context {
        MTObjects::THolder<PjsipLine> line;
    };
    using Handler = std::function<bool(Context& ctx, const std::vector<std::string>& values)>;

    std::vector<ParamDecl> params;
    Handler handler;
};

// "call", "answer", "drop", "divert", "activate".
const std::map<std::string, Method>& Methods();

// One value per declaration, in order (an absent optional one is empty); throws on a missing
// required parameter or a value its validator refuses.
std::vector<std::string> ExtractValues(const Method& method, const Values& values);

// The active call whose SIP Call-ID equals `id` (both cut to 32 characters), or an empty holder.
MTObjects::THolder<ICall> FindCall(const std::string& id);

bool Handle(const qp::stack::SipMessage& msg, int32_t account);

}  // namespace makecall

namespace reprovision {

// The quoted text after the first "ExecuteItem", when there is a non-empty one.
std::optional<std::string> ExtractUrl(std::string_view body);
// An https URL on `host` (compared without regard to case; no user part, a port within 0-65535); empty
// host allows none. The accounts check a URL their provisioning server asked for with it too.
bool IsAllowedUrl(const std::string& url, const std::string& host);

bool Handle(const qp::stack::SipMessage& msg, int32_t account);

}  // namespace reprovision

}  // namespace _qor::pjvce::odnotify
