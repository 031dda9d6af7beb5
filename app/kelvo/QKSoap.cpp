/*
 * Turns an envelope message into a SOAP request body and a SOAP answer back into a message. A
 * request is serialized, Base64-encoded in lines and set into a fixed XML frame; an answer goes
 * the other way, through the XML reader, a filter for the Base64 alphabet, the decoder and the
 * parser, and the first step that fails decides the status. Large answers can take that path on a
 * single worker thread, which posts the result back to the main loop. A main-thread counter tracks
 * the answers still under way, and the used data returns to the worker to be freed.
 */
#include "app/kelvo/QKSoap.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <memory>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "app/core/XmlReader.h"
#include "app/schema/GenericMessage.pb.h"
#include "app/schema/Wire.h"

#ifndef QP_KELVO_SERVICE_NS
// Applies only when the build does not define the namespace itself.
#define QP_KELVO_SERVICE_NS "http://kelvo.example/webservices"
#endif

namespace kelvo {

QByteArray serviceNamespace() {
    return QByteArrayLiteral(QP_KELVO_SERVICE_NS);
}

QByteArray base64Lines(const QByteArray& bytes) {
    const QByteArray text = bytes.toBase64();
    QByteArray out;
    // Two bytes of CRLF per 64 characters is a 32nd of the text. For example, 100 bytes encode to
    // 136 characters, which make lines of 64, 64 and 8 with 4 bytes of line ends.
    out.reserve(text.size() + text.size() / 32);
    for (qsizetype at = 0; at < text.size(); at += 64) {
        if (at > 0) {
            out += "\r\n";
        }
        out += text.mid(at, 64);
    }
    return out;
}

// The text is inserted without escaping, which holds for Base64 because its alphabet has no
// character special to XML; other text must not be passed in.
QByteArray soapEnvelope(const QByteArray& base64Text) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
           "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n"
           "  <soap:Body>\r\n"
           "    <Call xmlns=\"" +
           serviceNamespace() +
           "\">\r\n"
           "      <request>" +
           base64Text +
           "</request>\r\n"
           "    </Call>\r\n"
           "  </soap:Body>\r\n"
           "</soap:Envelope>\r\n"
           "\r\n";
}

QByteArray soapRequestBody(const Kelvo::Notifications::GenericMessage& msg) {
    std::string bytes;
    schema::serialize(msg, bytes);
    return soapEnvelope(base64Lines(QByteArray::fromStdString(bytes)));
}

namespace {

// The text directly inside the first-level CallResult elements, wherever they stand.
class CallResultText : public xmlread::Handler {
public:
    QString startElement(QStringView name, const xmlread::Attributes&) override {
        // Once inside, every nested element adds to the depth whatever its name, because
        // endElement gets no name to match against. Text counts at depth 1 only:
        // <CallResult>QUJD<x>RA</x>RQ==</CallResult> yields "QUJDRQ==".
        if (inside > 0 || name == u"CallResult") {
            ++inside;
        }
        return {};
    }
    QString endElement() override {
        if (inside > 0) {
            --inside;
        }
        return {};
    }
    QString characters(QStringView chars, bool) override {
        if (inside == 1) {
            // Appended, as the text may arrive in several pieces; several CallResult elements are
            // likewise joined before decoding.
            text += chars.toLatin1();
        }
        return {};
    }
    bool wantsInstructions() const override { return false; }

    QByteArray text;
    int inside = 0;  // depth inside CallResult elements
};

}  // namespace

SoapAnswer decodeSoapAnswer(const QByteArray& body, Kelvo::Notifications::GenericMessage& out) {
    CallResultText result;
    xmlread::Options options;
    options.bounds.bytes = qsizetype{128} << 20;  // past the channel's body bound
    options.bounds.elements = 1024;               // an answer's payload is one element's text
    if (!xmlread::read(body, options, result).isEmpty()) {
        return SoapAnswer::InvalidXml;
    }
    // In place, a byte at a time: an answer may carry megabytes.
    QByteArray clean = std::move(result.text);
    // The write position never passes the read position, so nothing unread is overwritten. The
    // loop goes over a const view to keep the byte array from detaching, which would leave `kept`
    // pointing into another buffer.
    char* kept = clean.data();
    for (const char c : std::as_const(clean)) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
            c == '/' || c == '=') {
            *kept++ = c;
        }
    }
    clean.truncate(kept - clean.constData());
    if (clean.isEmpty()) {
        return SoapAnswer::Empty;
    }
    // Line breaks are already gone by now, so the strict mode fails only on text that is wrong as
    // Base64, such as misplaced padding.
    auto decoded = QByteArray::fromBase64Encoding(clean, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return SoapAnswer::BadBase64;
    }
    const QByteArray& bytes = *decoded;
    if (schema::parse(std::string_view(bytes.constData(), size_t(bytes.size())), out) ==
        schema::ParseStatus::Malformed) {
        return SoapAnswer::BadMessage;
    }
    return out.has_messageid() ? SoapAnswer::Message : SoapAnswer::NoMessageId;
}

namespace {

// Raised when an answer is queued and lowered when its result is back on the main loop; with both
// on one thread a plain int is enough.
int pendingDecodes = 0;  // main thread

}  // namespace

QThreadPool& soapDecodePool() {
    struct OneThread : QThreadPool {
        // The single thread is what keeps answers in order; a second one could let a short answer
        // overtake a long one.
        OneThread() { setMaxThreadCount(1); }
    };
    static OneThread pool;
    return pool;
}

bool soapDecodesPending() {
    return pendingDecodes > 0;
}

// Drops this one reference on the worker. The object is freed there only if the caller kept no
// other copy.
void releaseOffThread(std::shared_ptr<void> garbage) {
    if (garbage) {
        soapDecodePool().start([garbage = std::move(garbage)]() mutable {
            garbage.reset();
#ifdef __GLIBC__
            // A big answer's pieces sit below the records made from them: the heap cannot shrink past the
            // records, so the freed pages between go back to the system here (a few megabytes per ten
            // thousand contacts), on the worker, where the time it takes costs nobody.
            malloc_trim(0);
#endif
        });
    }
}

void decodeSoapAnswerAsync(
    QByteArray body, PrepareAnswer prepare,
    std::function<void(SoapAnswer, const Kelvo::Notifications::GenericMessage&, const Prepared&)> done) {
    // Counted before the job starts, so soapDecodesPending is true as soon as this call returns.
    ++pendingDecodes;
    soapDecodePool().start(
        [body = std::move(body), prepare = std::move(prepare), done = std::move(done)]() mutable {
            auto answer = std::make_shared<Kelvo::Notifications::GenericMessage>();
            const SoapAnswer status = decodeSoapAnswer(body, *answer);
            // The raw body is no longer needed, so its memory goes before `prepare` builds its
            // records.
            body.clear();
            Prepared prepared;
            if (status == SoapAnswer::Message && prepare) {
                prepared = prepare(*answer);
            }
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [status, answer = std::move(answer), prepared = std::move(prepared),
                 done = std::move(done)]() mutable {
                    // Lowered before `done` runs, so that a check made inside `done` sees only the
                    // other answers still pending.
                    --pendingDecodes;
                    // `done` gets references that hold for the call only; to keep the prepared
                    // data it must copy the pointer. In the pair below the prepared data is second
                    // and so destroyed first, before the answer it may point into.
                    done(status, *answer, prepared);
                    // The prepared data may point into the answer: both go together.
                    releaseOffThread(std::make_shared<std::pair<std::shared_ptr<void>, Prepared>>(
                        std::move(answer), std::move(prepared)));
                },
                Qt::QueuedConnection);
        });
}

}  // namespace kelvo
