// The pure parts of the API client: the SOAP envelope, the answer's decoding, the login digests and version
// rule, and the stream's frame layer.
#include <gtest/gtest.h>

#include <QList>

#include "app/kelvo/QKFrameDecoder.h"
#include "app/kelvo/QKLoginRules.h"
#include "app/kelvo/QKSoap.h"
#include "app/schema/GenericMessage.pb.h"

using Kelvo::Notifications::GenericMessage;
using Kind = QKFrameDecoder::Kind;

// The envelope is compared as raw bytes, so line ends, indentation and the blank line at the end
// all count. A harmless-looking change to the layout fails here. The request element holds the
// serialized message as base64 text.
TEST(QKSoap, EnvelopeIsByteForByte) {
    GenericMessage msg;
    msg.set_messageid(131);
    const QByteArray expected =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
        "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n"
        "  <soap:Body>\r\n"
        "    <Call xmlns=\"" +
        kelvo::serviceNamespace() +
        "\">\r\n"
        "      <request>CIMB</request>\r\n"
        "    </Call>\r\n"
        "  </soap:Body>\r\n"
        "</soap:Envelope>\r\n"
        "\r\n";
    EXPECT_EQ(kelvo::soapRequestBody(msg), expected);
    EXPECT_TRUE(kelvo::serviceNamespace().endsWith("/webservices"));
}

// Base64 turns every 3 bytes into 4 characters, so 48 bytes fill one line of 64 exactly. With 49
// bytes, 4 characters go to a second line; 97 bytes give 132 characters, split into 64, 64 and 4.
// No bytes give one empty line.
TEST(QKSoap, Base64LinesOf64Characters) {
    struct Case {
        int bytes;
        QList<int> lineLengths;
    } cases[] = {{0, {0}}, {3, {4}}, {48, {64}}, {49, {64, 4}}, {96, {64, 64}}, {97, {64, 64, 4}}};
    for (const Case& c : cases) {
        const QByteArray text = kelvo::base64Lines(QByteArray(c.bytes, 'x'));
        QList<int> lengths;
        for (const QByteArray& line : text.split('\n')) {
            // Splitting at the line feed leaves the carriage return on each line but the last, so
            // it is not counted.
            lengths << int(line.size() - (line.endsWith('\r') ? 1 : 0));
        }
        EXPECT_EQ(lengths, c.lineLengths) << c.bytes << " bytes";
        // Breaks stand between lines and not after the last one, even when that line is full, as
        // with 48 or 96 bytes.
        EXPECT_FALSE(text.endsWith("\r\n"));
        EXPECT_EQ(QByteArray::fromBase64(QByteArray(text).replace("\r\n", "")), QByteArray(c.bytes, 'x'));
    }
}

TEST(QKSoap, DecodesTheCallResult) {
    GenericMessage ack;
    ack.set_messageid(207);
    ack.mutable_acknowledge()->set_success(true);
    std::string bytes;
    ack.SerializeToString(&bytes);
    const QByteArray b64 = QByteArray::fromStdString(bytes).toBase64();
    // The break falls inside a group of four characters, so decoding line by line would not do.
    const QByteArray broken = b64.left(3) + "\r\n" + b64.mid(3);  // line breaks are skipped
    // The results separate the ways an answer can fail: no usable element, broken XML, bytes that
    // do not parse, and a message that parses but has no id. The element is matched by its full
    // name, so one inside a default namespace is found and one with a prefix is not.
    struct Case {
        const char* what;
        QByteArray body;
        kelvo::SoapAnswer result;
    } cases[] = {
        {"plain", "<a><CallResult>" + b64 + "</CallResult></a>", kelvo::SoapAnswer::Message},
        {"line breaks", "<a><CallResult>" + broken + "</CallResult></a>", kelvo::SoapAnswer::Message},
        {"in a namespace",
         "<s:E xmlns:s=\"u\"><s:B><R xmlns=\"n\"><CallResult>" + b64 + "</CallResult></R></s:B></s:E>",
         kelvo::SoapAnswer::Message},
        {"prefixed name is another element", "<a xmlns:p=\"u\"><p:CallResult>" + b64 + "</p:CallResult></a>",
         kelvo::SoapAnswer::Empty},
        {"no CallResult", "<a><b/></a>", kelvo::SoapAnswer::Empty},
        {"empty CallResult", "<a><CallResult></CallResult></a>", kelvo::SoapAnswer::Empty},
        {"not XML", "<a><CallResult>" + b64 + "</a>", kelvo::SoapAnswer::InvalidXml},
        {"garbage bytes", "<a><CallResult>/////w==</CallResult></a>", kelvo::SoapAnswer::BadMessage},
        {"no MessageId",
         "<a><CallResult>" + QByteArray("\x3a\x02\x08\x01", 4).toBase64() + "</CallResult></a>",
         kelvo::SoapAnswer::NoMessageId},
    };
    for (const Case& c : cases) {
        GenericMessage out;
        EXPECT_EQ(kelvo::decodeSoapAnswer(c.body, out), c.result) << c.what;
        // The output message is examined just on success; its content after a failure is left
        // open.
        if (c.result == kelvo::SoapAnswer::Message) {
            EXPECT_EQ(out.messageid(), 207) << c.what;
            EXPECT_TRUE(out.acknowledge().success()) << c.what;
        }
    }
}

TEST(QKLoginRules, Md5IsUpperHexOfTheUtf8Bytes) {
    // A null string is hashed like an empty one.
    EXPECT_EQ(kelvo::md5(QString()), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(kelvo::md5(QStringLiteral("secret") + QStringLiteral("N1")),
              kelvo::md5(QByteArray("secretN1")));
    EXPECT_EQ(kelvo::md5(QStringLiteral("abc")), "900150983CD24FB0D6963F7D28E17F72");
    // UTF-8, not Latin-1: "ä" is two bytes.
    EXPECT_EQ(kelvo::md5(QString::fromUtf8("\xc3\xa4")), kelvo::md5(QByteArray("\xc3\xa4")));
    // The literal has five characters with a zero in the middle, and the digest equals that of
    // "ab": hashing stops at the zero.
    EXPECT_EQ(kelvo::md5(QStringLiteral("ab\0cd")), kelvo::md5(QByteArray("ab")));
}

TEST(QKLoginRules, ServerVersionTable) {
    // The parts are compared as numbers, so 1.10 is newer than 1.9 although it sorts before it as
    // text. 1.9 is accepted exactly as it stands: 1.9.5 is refused, while 1.10.2 passes. An empty
    // version is refused.
    struct Case {
        QString server;
        bool supported;
        bool protocol110;
    } cases[] = {
        {QStringLiteral("1.10"), true, true},
        {QStringLiteral("1.9"), true, false},
        {QStringLiteral("1.8"), false, false},
        {QStringLiteral("2.0"), true, true},
        {QStringLiteral("1.9.5"), false, false},
        {QStringLiteral("1.10.2"), true, true},
        {QString(), false, false},
        {QStringLiteral("1.11"), true, true},
    };
    for (const Case& c : cases) {
        const kelvo::VersionCheck check = kelvo::checkServerVersion(c.server);
        EXPECT_EQ(check.supported, c.supported) << c.server.toStdString();
        EXPECT_EQ(check.protocol110, c.protocol110) << c.server.toStdString();
    }
    EXPECT_TRUE(kelvo::saysClientNotSupported(QStringLiteral("The Version of Client is NOT supported.")));
    EXPECT_FALSE(kelvo::saysClientNotSupported(QStringLiteral("wrong password")));
}

namespace {

// A message frame is its length in decimal, a line break, and then that many bytes. The length
// does not include its own line, and nothing follows the bytes, so the next frame starts directly
// behind them.
QByteArray messageFrame(int id) {
    GenericMessage msg;
    msg.set_messageid(id);
    std::string bytes;
    msg.SerializeToString(&bytes);
    return QByteArray::number(qsizetype(bytes.size())) + "\r\n" + QByteArray::fromStdString(bytes);
}

struct Seen {
    std::vector<Kind> kinds;
    std::vector<int> ids;
};

// One decoder takes all pieces in turn, so a frame cut in two has to be carried over from one call
// to the next. Ids are noted for message frames alone, which makes that list shorter than the one
// of kinds.
Seen feedPieces(QKFrameDecoder& decoder, const QList<QByteArray>& pieces) {
    Seen seen;
    for (const QByteArray& piece : pieces) {
        for (const auto& frame : decoder.feed(piece)) {
            seen.kinds.push_back(frame.kind);
            if (frame.kind == Kind::Message) {
                GenericMessage msg;
                EXPECT_TRUE(msg.ParseFromArray(frame.bytes.constData(), int(frame.bytes.size())));
                seen.ids.push_back(msg.messageid());
            }
        }
    }
    return seen;
}

}  // namespace

TEST(QKFrameDecoder, SplitsAnywhereGiveTheSameFramesOnce) {
    // Eight frames go in and seven are expected: NOT AUTH ends the stream, so the ADDP behind it
    // must not come out.
    const QByteArray stream = "ADDP\r\nSTART\r\n" + messageFrame(201) + "ADDP\r\n" + messageFrame(208) +
                              messageFrame(210) + "NOT AUTH\r\n" + "ADDP\r\n";
    const std::vector<Kind> kinds{Kind::Addp,    Kind::Start,   Kind::Message, Kind::Addp,
                                  Kind::Message, Kind::Message, Kind::NotAuth};
    // Every cut into two pieces, and every cut into three.
    for (int a = 0; a <= stream.size(); ++a) {
        // Each cut needs a new decoder, because the stream ends within the data. The cuts at 0 and
        // at the full size also feed an empty piece.
        QKFrameDecoder decoder;
        const Seen seen = feedPieces(decoder, {stream.left(a), stream.mid(a)});
        ASSERT_EQ(seen.kinds, kinds) << "cut at " << a;
        ASSERT_EQ(seen.ids, (std::vector<int>{201, 208, 210})) << "cut at " << a;
        EXPECT_TRUE(decoder.ended());
        // The second cut moves three bytes at a time to keep the number of runs down, and starts
        // with an empty middle piece.
        for (int b = a; b <= stream.size(); b += 3) {
            QKFrameDecoder three;
            ASSERT_EQ(feedPieces(three, {stream.left(a), stream.mid(a, b - a), stream.mid(b)}).kinds, kinds)
                << "cuts at " << a << ", " << b;
        }
    }
}

TEST(QKFrameDecoder, BadFramesEndTheStream) {
    struct Case {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"junk", "HELLO\r\n"},
        {"zero length", "0\r\n"},
        {"length without CRLF", "12x\r\n"},
        {"eleven digits", "12345678901\r\n"},
        {"over 16 MiB", QByteArray::number(QKFrameDecoder::kMaxFrameBytes + 1) + "\r\n"},
    };
    for (const Case& c : cases) {
        QKFrameDecoder decoder;
        // The good frame in front must still come out, and the good one behind must not: after
        // junk the decoder can no longer know where a frame begins.
        const auto frames = decoder.feed("START\r\n" + c.bytes + messageFrame(201));
        ASSERT_EQ(frames.size(), 2u) << c.what;
        EXPECT_EQ(frames[0].kind, Kind::Start) << c.what;
        EXPECT_EQ(frames[1].kind, Kind::Junk) << c.what;
        EXPECT_TRUE(decoder.ended()) << c.what;
        // Once ended, the decoder ignores further input and keeps none of it, so its buffer cannot
        // grow.
        EXPECT_TRUE(decoder.feed(messageFrame(208)).empty()) << c.what;
        EXPECT_EQ(decoder.buffered(), 0) << c.what;
    }
    // The largest allowed length only waits for its bytes, without allocating them.
    QKFrameDecoder big;
    // Together with the row for one byte more above, this pins the limit: the largest length
    // itself is still allowed.
    EXPECT_TRUE(big.feed(QByteArray::number(QKFrameDecoder::kMaxFrameBytes) + "\r\nab").empty());
    EXPECT_FALSE(big.ended());
}
