// The SOAP side of a command: the request envelope byte for byte, and the answer's CallResult turned back
// into an envelope message. Pure functions, no I/O.
#pragma once

#include <QByteArray>
#include <functional>
#include <memory>

class QThreadPool;

#include "app/schema/SchemaFwd.h"

namespace kelvo {

// The service namespace URI of the Call element and the SOAPAction header (build configuration).
QByteArray serviceNamespace();

// Standard Base64 in lines of 64 characters joined by CRLF, no CRLF after the last line.
QByteArray base64Lines(const QByteArray& bytes);

// The request body around the Base64 text, CRLF line ends, ending in an empty line.
QByteArray soapEnvelope(const QByteArray& base64Text);

// The bytes of a command request for `msg`: the envelope of its Base64 encoding.
QByteArray soapRequestBody(const Kelvo::Notifications::GenericMessage& msg);

enum class SoapAnswer {
    Message,      // `out` holds the answer; its MessageId is set
    InvalidXml,   // not well-formed
    Empty,        // no CallResult text
    BadBase64,    // nothing decodable
    BadMessage,   // the bytes are no envelope message
    NoMessageId,  // parsed, but without MessageId
};

// Collects the text of every element named exactly "CallResult" (as written, prefix included), decodes it
// (characters outside the Base64 alphabet are skipped) and parses it into `out`. A message that only lacks
// required fields still counts as a message; its handlers check what they read.
SoapAnswer decodeSoapAnswer(const QByteArray& body, Kelvo::Notifications::GenericMessage& out);

// Answers from this size on are decoded off the main thread: a phonebook of 100,000 contacts takes far longer
// than one pass of the main loop may, while small answers are not worth the hop.
constexpr qsizetype kOffThreadAnswerBytes = 64 * 1024;

// What a request makes of a large answer besides decoding it (records for the model, say), on the decoding
// worker: it sees only the answer, never the session. Null when there is nothing to prepare.
using Prepared = std::shared_ptr<void>;
using PrepareAnswer = std::function<Prepared(const Kelvo::Notifications::GenericMessage&)>;

// Runs decodeSoapAnswer and then `prepare` (when set, and only for a decoded message) on the decoding worker.
// One worker thread: answers finish in the order they came, and `done` is posted to the main loop in that
// order. The answer and the prepared data are let go on the worker after `done`. Call and `done` on the
// main thread.
void decodeSoapAnswerAsync(
    QByteArray body, PrepareAnswer prepare,
    std::function<void(SoapAnswer, const Kelvo::Notifications::GenericMessage&, const Prepared&)> done);

// Drops `garbage` on the decoding worker: freeing a hundred thousand records is no work for the main thread.
// The freed heap pages are then handed back to the system.
void releaseOffThread(std::shared_ptr<void> garbage);

// True while an answer is on the worker or on its way back: a later answer, however small, queues behind
// it, or a short second phonebook would be overwritten by an older long one. Main thread.
bool soapDecodesPending();

// The decoding worker's pool (one thread); tests hold it to stage answers.
QThreadPool& soapDecodePool();

}  // namespace kelvo
