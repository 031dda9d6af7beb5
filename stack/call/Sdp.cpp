#include "stack/call/Sdp.h"

#include <arpa/inet.h>
#include <strings.h>

#include <charconv>
#include <cstdlib>

namespace qp::stack::call {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') {
            ++i;
        }
        size_t b = i;
        while (i < s.size() && s[i] != ' ') {
            ++i;
        }
        if (i > b) {
            out.push_back(s.substr(b, i - b));
        }
    }
    return out;
}

template <class T>
bool toNumber(std::string_view s, T* out) {
    if (s.empty()) {
        return false;
    }
    auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// RFC 4566 token: what an attribute name must be to be written back as the same attribute.
bool isToken(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7f ||
            std::string_view("\"(),/:;<=>?@[\\]").find(ch) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool isDirection(std::string_view name, SdpDir* dir) {
    static const struct {
        const char* name;
        SdpDir dir;
    } kDirs[] = {{"sendrecv", SdpDir::SendRecv},
                 {"sendonly", SdpDir::SendOnly},
                 {"recvonly", SdpDir::RecvOnly},
                 {"inactive", SdpDir::Inactive}};
    for (const auto& d : kDirs) {
        if (name == d.name) {
            *dir = d.dir;
            return true;
        }
    }
    return false;
}

// Names of the static payload types a peer may list without an rtpmap line.
void staticFormat(SdpFormat* f) {
    static const struct {
        int pt;
        const char* name;
    } kStatic[] = {{0, "PCMU"}, {3, "GSM"}, {4, "G723"}, {8, "PCMA"}, {9, "G722"}, {13, "CN"}, {18, "G729"}};
    for (const auto& s : kStatic) {
        if (s.pt == f->pt) {
            f->name = s.name;
            f->clockRate = 8000;
            f->rtpmap = false;
            return;
        }
    }
}

// A numeric address of the type, or a host name; nothing a peer could smuggle into our own lines.
bool validAddress(std::string_view type, const std::string& addr) {
    unsigned char buf[sizeof(struct in6_addr)];
    if (inet_pton(type == "IP6" ? AF_INET6 : AF_INET, addr.c_str(), buf) == 1) {
        return true;
    }
    if (addr.empty() || addr.size() > 253) {
        return false;
    }
    for (unsigned char c : addr) {
        if (!isalnum(c) && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// "IN IP4 1.2.3.4[/ttl]"
bool parseConnection(std::string_view v, std::string* addr) {
    auto w = words(v);
    if (w.size() < 3 || w[0] != "IN" || (w[1] != "IP4" && w[1] != "IP6")) {
        return false;
    }
    std::string_view a = w[2];
    if (w[1] == "IP4") {
        a = a.substr(0, a.find('/'));
    }
    *addr = std::string(a);
    return validAddress(w[1], *addr);
}

const char* addrType(const std::string& addr) {
    return addr.find(':') != std::string::npos ? "IP6" : "IP4";
}

}  // namespace

const char* sdpDirName(SdpDir dir) {
    switch (dir) {
        case SdpDir::Inactive:
            return "inactive";
        case SdpDir::RecvOnly:
            return "recvonly";
        case SdpDir::SendOnly:
            return "sendonly";
        case SdpDir::SendRecv:
            return "sendrecv";
    }
    return "sendrecv";
}

SdpDir mirrored(SdpDir dir) {
    switch (dir) {
        case SdpDir::RecvOnly:
            return SdpDir::SendOnly;
        case SdpDir::SendOnly:
            return SdpDir::RecvOnly;
        default:
            return dir;
    }
}

SdpDir intersect(SdpDir a, SdpDir b) {
    return static_cast<SdpDir>(static_cast<int>(a) & static_cast<int>(b));
}

const SdpFormat* SdpMedia::format(int pt) const {
    for (const auto& f : formats) {
        if (f.pt == pt) {
            return &f;
        }
    }
    return nullptr;
}

const SdpFormat* SdpMedia::formatByName(std::string_view name) const {
    for (const auto& f : formats) {
        if (iequals(f.name, name)) {
            return &f;
        }
    }
    return nullptr;
}

const SdpAttr* SdpMedia::attr(std::string_view name) const {
    for (const auto& a : attrs) {
        if (a.name == name) {
            return &a;
        }
    }
    return nullptr;
}

std::vector<std::string> SdpMedia::attrValues(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& a : attrs) {
        if (a.name == name) {
            out.push_back(a.value);
        }
    }
    return out;
}

void SdpMedia::removeAttrs(std::string_view name) {
    std::erase_if(attrs, [&](const SdpAttr& a) { return a.name == name; });
}

bool SdpMedia::isRtp() const {
    return proto.size() >= 4 && strncasecmp(proto.c_str(), "RTP/", 4) == 0;
}

int SdpSession::firstActive(std::string_view type) const {
    for (size_t i = 0; i < media.size(); ++i) {
        if (media[i].type == type && media[i].port != 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string encodeSdp(const SdpSession& s) {
    std::string out;
    out += "v=0\r\n";
    out += "o=" + s.originUser + " " + std::to_string(s.sessionId) + " " + std::to_string(s.sessionVersion) +
           " IN " + addrType(s.originAddr) + " " + s.originAddr + "\r\n";
    out += "s=" + (s.sessionName.empty() ? std::string("-") : s.sessionName) + "\r\n";
    if (!s.connAddr.empty()) {
        out += std::string("c=IN ") + addrType(s.connAddr) + " " + s.connAddr + "\r\n";
    }
    for (const auto& b : s.bandwidths) {
        out += "b=" + b.type + ":" + std::to_string(b.value) + "\r\n";
    }
    out += "t=0 0\r\n";
    for (const auto& a : s.attrs) {
        out += "a=" + a.name + (a.value.empty() ? "" : ":" + a.value) + "\r\n";
    }
    for (const auto& m : s.media) {
        out += "m=" + m.type + " " + std::to_string(m.port) + " " + m.proto;
        if (m.formats.empty()) {
            out += " 0";
        }
        for (const auto& f : m.formats) {
            out += " " + (f.pt >= 0 ? std::to_string(f.pt) : f.name);
        }
        out += "\r\n";
        if (!m.connAddr.empty()) {
            out += std::string("c=IN ") + addrType(m.connAddr) + " " + m.connAddr + "\r\n";
        }
        for (const auto& b : m.bandwidths) {
            out += "b=" + b.type + ":" + std::to_string(b.value) + "\r\n";
        }
        for (const auto& f : m.formats) {
            if (f.pt < 0) {
                continue;
            }
            if (f.rtpmap && !f.name.empty()) {
                out += "a=rtpmap:" + std::to_string(f.pt) + " " + f.name + "/" + std::to_string(f.clockRate);
                if (f.channels > 1) {
                    out += "/" + std::to_string(f.channels);
                }
                out += "\r\n";
            }
            if (!f.fmtp.empty()) {
                out += "a=fmtp:" + std::to_string(f.pt) + " " + f.fmtp + "\r\n";
            }
        }
        for (const auto& a : m.attrs) {
            out += "a=" + a.name + (a.value.empty() ? "" : ":" + a.value) + "\r\n";
        }
        if (m.port != 0) {
            out += std::string("a=") + sdpDirName(m.dir) + "\r\n";
        }
    }
    return out;
}

bool parseSdp(std::string_view text, SdpSession* out, std::string* error) {
    auto fail = [&](std::string why) {
        if (error) {
            *error = std::move(why);
        }
        return false;
    };
    SdpSession s;
    SdpDir sessionDir = SdpDir::SendRecv;
    bool mediaDirSet = false;
    bool haveVersion = false;
    bool haveOrigin = false;
    SdpMedia* m = nullptr;
    auto finishMedia = [&] {
        if (m && !mediaDirSet) {
            m->dir = sessionDir;
        }
    };
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        line = trim(line);
        if (line.empty()) {
            continue;
        }
        if (line.size() < 2 || line[1] != '=') {
            return fail("malformed line");
        }
        // A CR or other control character inside a value would reach the lines we write back.
        for (unsigned char c : line) {
            if ((c < 0x20 && c != '\t') || c == 0x7f) {
                return fail("control character in a line");
            }
        }
        char type = line[0];
        std::string_view v = line.substr(2);
        switch (type) {
            case 'v':
                if (v != "0") {
                    return fail("unsupported version");
                }
                haveVersion = true;
                break;
            case 'o': {
                auto w = words(v);
                if (w.size() < 6 || w[3] != "IN" || (w[4] != "IP4" && w[4] != "IP6") ||
                    !validAddress(w[4], std::string(w[5]))) {
                    return fail("malformed origin");
                }
                haveOrigin = true;
                s.originUser = std::string(w[0]);
                toNumber(w[1], &s.sessionId);
                toNumber(w[2], &s.sessionVersion);
                s.originAddr = std::string(w[5]);
                break;
            }
            case 's':
                s.sessionName = std::string(v);
                break;
            case 'c': {
                std::string addr;
                if (!parseConnection(v, &addr)) {
                    return fail("malformed connection line");
                }
                (m ? m->connAddr : s.connAddr) = addr;
                break;
            }
            case 'b': {
                size_t colon = v.find(':');
                uint32_t value = 0;
                if (colon == std::string_view::npos || !toNumber(v.substr(colon + 1), &value)) {
                    return fail("malformed bandwidth line");
                }
                (m ? m->bandwidths : s.bandwidths).push_back({std::string(v.substr(0, colon)), value});
                break;
            }
            case 'm': {
                auto w = words(v);
                if (w.size() < 3) {
                    return fail("malformed media line");
                }
                finishMedia();
                s.media.emplace_back();
                m = &s.media.back();
                mediaDirSet = false;
                m->type = std::string(w[0]);
                unsigned port = 0;
                if (!toNumber(w[1].substr(0, w[1].find('/')), &port) || port > 65535) {
                    return fail("bad media port");
                }
                m->port = static_cast<uint16_t>(port);
                m->proto = std::string(w[2]);
                for (size_t i = 3; i < w.size(); ++i) {
                    SdpFormat f;
                    int pt = -1;
                    if (m->isRtp()) {
                        if (!toNumber(w[i], &pt) || pt < 0 || pt > 127) {
                            return fail("bad payload type");
                        }
                        f.pt = pt;
                        staticFormat(&f);
                    } else {
                        f.name = std::string(w[i]);
                    }
                    m->formats.push_back(std::move(f));
                }
                break;
            }
            case 'a': {
                size_t colon = v.find(':');
                std::string_view name = v.substr(0, colon);
                std::string_view value =
                    colon == std::string_view::npos ? std::string_view{} : v.substr(colon + 1);
                if (!isToken(name)) {
                    return fail("malformed attribute name");
                }
                SdpDir dir;
                if (isDirection(name, &dir)) {
                    if (m) {
                        m->dir = dir;
                        mediaDirSet = true;
                    } else {
                        sessionDir = dir;
                    }
                    break;
                }
                if (m && (name == "rtpmap" || name == "fmtp")) {
                    size_t sp = value.find(' ');
                    int pt = -1;
                    if (sp == std::string_view::npos || !toNumber(value.substr(0, sp), &pt)) {
                        return fail("malformed " + std::string(name));
                    }
                    std::string_view rest = trim(value.substr(sp + 1));
                    SdpFormat* f = nullptr;
                    for (auto& x : m->formats) {
                        if (x.pt == pt) {
                            f = &x;
                        }
                    }
                    if (!f) {
                        break;  // describes a format the line does not list
                    }
                    if (name == "fmtp") {
                        f->fmtp = std::string(rest);
                        break;
                    }
                    // name/rate[/channels]
                    size_t s1 = rest.find('/');
                    if (s1 == std::string_view::npos) {
                        return fail("malformed rtpmap");
                    }
                    size_t s2 = rest.find('/', s1 + 1);
                    unsigned rate = 0, ch = 1;
                    if (!toNumber(rest.substr(s1 + 1, s2 == std::string_view::npos ? std::string_view::npos
                                                                                   : s2 - s1 - 1),
                                  &rate) ||
                        (s2 != std::string_view::npos && !toNumber(rest.substr(s2 + 1), &ch))) {
                        return fail("malformed rtpmap");
                    }
                    f->name = std::string(rest.substr(0, s1));
                    f->clockRate = rate;
                    f->channels = ch ? ch : 1;
                    f->rtpmap = true;
                    break;
                }
                (m ? m->attrs : s.attrs).push_back({std::string(name), std::string(value)});
                break;
            }
            default:
                break;  // t=, i=, u=, e=, p=, z=, k=, r= carry nothing for a call
        }
    }
    finishMedia();
    if (!haveVersion) {
        return fail("no version line");
    }
    if (!haveOrigin) {
        return fail("no origin line");
    }
    *out = std::move(s);
    return true;
}

}  // namespace qp::stack::call
