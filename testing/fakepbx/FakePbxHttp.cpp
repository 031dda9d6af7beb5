/*
 * Turns the bytes of a connection into one parsed HTTP request and builds what goes back: SOAP
 * envelope, Base64 and chunk framing. The parser gathers bytes over several calls, reads the
 * header once it is complete, then waits for the body. The remaining functions keep no state
 * between calls and signal unusable input with an empty optional.
 */
#include "testing/fakepbx/FakePbxHttp.h"

#include <QRegularExpression>
#include <QUrl>

namespace fakepbx {

namespace {
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
constexpr qsizetype kMaxBodyBytes = qsizetype{64} << 20;
}  // namespace

// The first match wins, so later duplicates are ignored. An empty result can also mean a header
// sent without a value; hasHeader() tells the two apart.
QByteArray HttpRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

bool HttpRequest::hasHeader(const QByteArray& name) const {
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// The key is compared as sent, only the value is decoded: with "a=1%2F2" the key "a" gives "1/2".
// Pairs without '=' or with an empty name are skipped, and a '+' stays a '+'.
QByteArray HttpRequest::queryValue(const QByteArray& key) const {
    for (const QByteArray& pair : query.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq > 0 && pair.left(eq) == key) {
            return QByteArray::fromPercentEncoding(pair.mid(eq + 1));
        }
    }
    return {};
}

HttpRequestParser::State HttpRequestParser::feed(const QByteArray& bytes) {
    m_buffer += bytes;
    if (!m_headerDone) {
        // Searching the whole buffer finds the blank line even when its four bytes arrive in
        // separate calls.
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buffer.size() > kMaxHeaderBytes) {
                m_error = "header too long";
                return State::Bad;
            }
            return State::NeedMore;
        }
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
            m_error = "bad request line";
            return State::Bad;
        }
        m_request.method = requestLine[0];
        m_request.target = requestLine[1];
        const qsizetype q = m_request.target.indexOf('?');
        m_request.path = q < 0 ? m_request.target : m_request.target.left(q);
        m_request.query = q < 0 ? QByteArray() : m_request.target.mid(q + 1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // The last line has no '\r', because the cut at `end` already took it off; hence the
            // test before chopping.
            const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                m_error = "bad header line";
                return State::Bad;
            }
            m_request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }
        bool ok = true;
        const QByteArray length = m_request.header("Content-Length");
        // A missing or empty Content-Length means no body, so such a request is done as soon as
        // its header is.
        m_bodyLength = length.isEmpty() ? 0 : length.toLongLong(&ok);
        if (!ok || m_bodyLength < 0 || m_bodyLength > kMaxBodyBytes) {
            m_error = "bad Content-Length";
            return State::Bad;
        }
        // Drops the header and its four-byte terminator. From here on m_buffer holds body bytes
        // only, which the size check below relies on.
        m_buffer.remove(0, end + 4);
        m_headerDone = true;
    }
    if (m_buffer.size() < m_bodyLength) {
        return State::NeedMore;
    }
    m_request.body = m_buffer.left(m_bodyLength);
    return State::Done;
}

QByteArray base64Encode(const QByteArray& bytes) {
    return bytes.toBase64();
}

std::optional<QByteArray> base64DecodeStrict(const QByteArray& text) {
    QByteArray clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            continue;
        }
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '+' || c == '/' || c == '=';
        if (!alphabet) {
            return std::nullopt;
        }
        clean += c;
    }
    // Padding is required: "QQ==" passes and "QQ" fails. Empty text passes and decodes to empty
    // bytes.
    if (clean.size() % 4 != 0) {
        return std::nullopt;
    }
    // The alphabet check lets '=' through anywhere; this option rejects it in a wrong place, as in
    // "A=BC".
    auto result = QByteArray::fromBase64Encoding(clean, QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        return std::nullopt;
    }
    return *result;
}

std::optional<QByteArray> soapRequestText(const QByteArray& body) {
    static const QRegularExpression re(
        QStringLiteral("<(?:([A-Za-z_][\\w.-]*):)?request>(.*)</(?:\\1:)?request>"),
        QRegularExpression::DotMatchesEverythingOption);
    // Latin-1 maps each byte to one character and back, so the captured text keeps its exact
    // bytes.
    const QRegularExpressionMatch match = re.match(QString::fromLatin1(body));
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return match.captured(2).toLatin1();
}

QByteArray soapAnswer(const QByteArray& base64) {
    static constexpr char kHead[] =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
        "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body><CallResponse "
        "xmlns=\"http://fakepbx.invalid/webservices\"><CallResult>";
    static constexpr char kTail[] = "</CallResult></CallResponse></soap:Body></soap:Envelope>";
    // One block of the final size: the text may be megabytes.
    QByteArray out;
    out.reserve(qsizetype(sizeof kHead + sizeof kTail) + base64.size());
    return out.append(kHead).append(base64).append(kTail);
}

// The size is written in hex, so 26 bytes start with "1a". An empty payload gives the zero-size
// chunk that ends a chunked body.
QByteArray chunk(const QByteArray& payload) {
    return QByteArray::number(payload.size(), 16) + "\r\n" + payload + "\r\n";
}

// Ten bytes with splits 3, 3, 7, 12 become chunks of 3, 4 and 3 bytes; the repeated 3 and the 12
// are skipped. For non-empty input no closing zero-size chunk is added, so the caller has to send
// it.
QByteArray chunked(const QByteArray& bytes, const std::vector<int>& splits) {
    QByteArray out;
    int from = 0;
    for (int at : splits) {
        if (at <= from || at >= bytes.size()) {
            continue;
        }
        out += chunk(bytes.mid(from, at - from));
        from = at;
    }
    out += chunk(bytes.mid(from));
    return out;
}

}  // namespace fakepbx
