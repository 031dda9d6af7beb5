#include "app/kelvo/QKFrameDecoder.h"

#include <array>
#include <string_view>

namespace {

struct Keyword {
    std::string_view text;
    QKFrameDecoder::Kind kind;
};

constexpr std::array<Keyword, 4> kKeywords{{{"START\r\n", QKFrameDecoder::Kind::Start},
                                            {"ADDP\r\n", QKFrameDecoder::Kind::Addp},
                                            {"NOT AUTH\r\n", QKFrameDecoder::Kind::NotAuth},
                                            {"ERROR\r\n", QKFrameDecoder::Kind::Error}}};

constexpr int kMaxLengthDigits = 10;

}  // namespace

std::vector<QKFrameDecoder::Frame> QKFrameDecoder::feed(const QByteArray& piece) {
    std::vector<Frame> frames;
    if (m_ended) {
        return frames;
    }
    m_buffer += piece;
    auto end = [&](Kind kind, QByteArray bytes = {}) {
        frames.push_back({kind, std::move(bytes)});
        m_ended = true;
        m_buffer.clear();
        m_at = 0;
    };
    while (!m_ended && m_at < m_buffer.size()) {
        const std::string_view rest(m_buffer.constData() + m_at, size_t(m_buffer.size() - m_at));
        // Keywords, complete or still arriving.
        bool waiting = false;
        bool matched = false;
        for (const Keyword& k : kKeywords) {
            if (rest.substr(0, k.text.size()) == k.text) {
                m_at += qsizetype(k.text.size());
                frames.push_back({k.kind, {}});
                if (k.kind == Kind::NotAuth || k.kind == Kind::Error) {
                    end(k.kind);
                    frames.pop_back();
                }
                matched = true;
                break;
            }
            if (rest.size() < k.text.size() && k.text.substr(0, rest.size()) == rest) {
                waiting = true;
            }
        }
        if (matched) {
            continue;
        }
        if (waiting) {
            break;
        }
        // A message frame: digits, CRLF, body.
        size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
            ++digits;
        }
        if (digits == 0 || digits > size_t(kMaxLengthDigits)) {
            end(Kind::Junk, QByteArray(rest.data(), qsizetype(std::min<size_t>(rest.size(), 16))));
            break;
        }
        if (digits == rest.size() || (digits + 1 == rest.size() && rest[digits] == '\r')) {
            break;  // the length line goes on in the next piece
        }
        if (rest[digits] != '\r' || rest[digits + 1] != '\n') {
            end(Kind::Junk, QByteArray(rest.data(), qsizetype(std::min<size_t>(rest.size(), 16))));
            break;
        }
        const qint64 length = QByteArray(rest.data(), qsizetype(digits)).toLongLong();
        if (length <= 0 || length > kMaxFrameBytes) {
            end(Kind::Junk, QByteArray(rest.data(), qsizetype(digits)));
            break;
        }
        const size_t total = digits + 2 + size_t(length);
        if (rest.size() < total) {
            break;  // the body goes on in the next piece
        }
        frames.push_back({Kind::Message, QByteArray(rest.data() + digits + 2, qsizetype(length))});
        m_at += qsizetype(total);
    }
    if (!m_ended && m_at > 0) {
        m_buffer.remove(0, m_at);
        m_at = 0;
    }
    return frames;
}
