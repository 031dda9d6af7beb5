// The fake PBX's own HTTP and SOAP handling: a small request parser, response building, Base64 and the
// request element of a SOAP call. Deliberately independent of the client's code, so that a mistake on one
// side shows up as a failing test instead of being shared by both.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <optional>
#include <vector>

namespace fakepbx {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method;
    QByteArray target;  // path and query as sent
    QByteArray path;
    QByteArray query;
    HeaderList headers;  // in the order received
    QByteArray body;

    QByteArray header(const QByteArray& name) const;  // first header of that name (any case), or empty
    bool hasHeader(const QByteArray& name) const;
    QByteArray queryValue(const QByteArray& key) const;  // percent-decoded
};

// Feeds bytes of one connection; yields a request once its header and Content-Length body are complete.
class HttpRequestParser {
public:
    enum class State { NeedMore, Done, Bad };
    State feed(const QByteArray& bytes);
    const HttpRequest& request() const { return m_request; }
    const QByteArray& error() const { return m_error; }

private:
    QByteArray m_buffer;
    HttpRequest m_request;
    QByteArray m_error;
    bool m_headerDone = false;
    qsizetype m_bodyLength = 0;
};

QByteArray base64Encode(const QByteArray& bytes);
// Strict: only CR and LF are skipped; any other character outside the alphabet, or a bad length, fails.
std::optional<QByteArray> base64DecodeStrict(const QByteArray& text);

// The text of the request element (with or without a namespace prefix), or nothing.
std::optional<QByteArray> soapRequestText(const QByteArray& body);

// An ASP.NET-like SOAP answer carrying `base64` in CallResult.
QByteArray soapAnswer(const QByteArray& base64);

// Cuts `bytes` at the given offsets (ascending, out-of-range ones ignored) into HTTP chunks.
QByteArray chunked(const QByteArray& bytes, const std::vector<int>& splits);
QByteArray chunk(const QByteArray& payload);

}  // namespace fakepbx
