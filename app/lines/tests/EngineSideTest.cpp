// Engine settings, SIP log sink, engine listener and the code-name functions.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <thread>

#include "app/core/CoreLog.h"
#include "app/core/ToolsDurations.h"
#include "app/lines/VCEEngineListener.h"
#include "app/lines/VCEGlobalSettings.h"
#include "app/lines/VCELogger.h"
#include "app/lines/VCENames.h"
#include "base/LogLine.h"
#include "engine/EngineLog.h"
#include "engine/IBizCallFactory.h"
#include "stack/StackLog.h"
#include "testing/FakeMainLoop.h"

namespace {

// Each of the network and audio values is first moved off the default checked below, so one the
// reset forgets fails its own check. Devices, name servers and the certificate list name must come
// through with the values given here.
TEST(VCEGlobalSettings, ResetPutsBackNetworkAndAudioButKeepsDevicesAndNameServers) {
    MTObjects::THolder<VCEGlobalSettings> s(new VCEGlobalSettings);
    s->setFirstRtpPort(50000);
    s->setLastRtpPort(50010);
    s->setSIPPort(5070);
    s->setUserAgent("UA");
    s->setEchoCancellation(false, 100);
    s->setMicGain(0.5f);
    s->setAudioDevices("in", "out");
    s->setNameServers({"10.0.0.1"});
    s->setCertAuthorityListFileName("/tmp/certdb.db");
    s->resetConfiguration();
    EXPECT_EQ(s->getFirstRTPPort(), 40000);
    EXPECT_EQ(s->getLastRTPPort(), 65400);
    EXPECT_EQ(s->getSIPPort(), 0);
    EXPECT_EQ(s->getUserAgent(), "");
    EXPECT_TRUE(s->echoCancellationEnabled());
    // Switching the canceller off with a tail of 100 ms must leave no trace: the reset turns it on
    // again and puts the length back to 0.
    EXPECT_EQ(s->echoCancellationTailLenMs(), 0);
    EXPECT_FLOAT_EQ(s->getMicGain(), 1.0f);
    EXPECT_EQ(s->getCaptureDevGuid(), "in");
    EXPECT_EQ(s->getPlaybackDevGuid(), "out");
    EXPECT_EQ(s->getNameServers(), std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(s->getCertAuthorityListFileName(), "/tmp/certdb.db");
}

TEST(VCEGlobalSettings, PbxSupportedFromMajorVersion14) {
    VCEGlobalSettings s;
    EXPECT_FALSE(s.isPbxSupported(13));
    EXPECT_TRUE(s.isPbxSupported(14));
}

// The text needs a lower-case x with a number on both sides. Anything else, null included, returns
// false and leaves the resolution at 0 by 0.
TEST(VCEGlobalSettings, EncoderResolutionText) {
    struct Case {
        const char* text;
        bool ok;
        int w, h;
    } cases[] = {{"640x480", true, 640, 480}, {"640X480", false, 0, 0}, {"x480", false, 0, 0},
                 {"640x", false, 0, 0},       {"abc", false, 0, 0},     {nullptr, false, 0, 0}};
    for (const Case& c : cases) {
        // A new object for each case keeps the 640 by 480 of the first one from showing up in the
        // refused ones.
        VCEGlobalSettings s;
        EXPECT_EQ(setEncoderResolutionText(s, c.text), c.ok) << (c.text ? c.text : "null");
        EXPECT_EQ(s.getEncoderResolution().width, c.w);
        EXPECT_EQ(s.getEncoderResolution().height, c.h);
    }
}

// A file that cannot be opened reads as empty, so a log that was never written fails the
// comparison in the test.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(VCELogger, StartsEmptyAndEndsEveryLineOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sip.log"));
    {
        // The inner block closes this file before the logger opens the same path. Without it the
        // old text could still sit in the buffer and land in the log later.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("previous run\n");
    }
    MTObjects::THolder<VCELogger> logger(new VCELogger(path.toStdString()));
    // One message comes without a line end and one with it; both must end in a single line feed.
    VCELogMessage a("t", 0), b("t", 0);
    a.strm() << "one";
    b.strm() << "two\n";
    logger->message(1, a);
    logger->message(1, b);
    // The logger is still held here, so the lines must have reached the file without waiting for
    // it to be closed.
    EXPECT_EQ(readAll(path), QByteArray("one\ntwo\n"));
}

// The SIP log file, reached the way the engine writes: ten MiB with line feeds and control characters from
// each writer read back as one bounded line each.
TEST(VCELogger, EveryWriterLeavesOneBoundedLineInTheFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sip.log"));
    // Besides CR and LF the text carries escape, delete and the UTF-8 forms of U+0085 and U+2028,
    // which some readers also take for line ends.
    const std::string huge =
        "480 Gone\r\nSIP/2.0 200 forged\x1b\x7f\xC2\x85\xE2\x80\xA8" + std::string(10 * 1024 * 1024, '\n');
    // The logger is shared by the whole process. It is put back below so that later tests do not
    // write into this temporary directory.
    MTObjects::THolder<IEngineLogger> previous = IBizCallFactory::currentLogger();
    CF()->setLogger(MTObjects::THolder<IEngineLogger>(new VCELogger(path.toStdString())));
    InstallEngineLogWriter();  // as the engine does when it starts
    EngineLogf("%s", huge.c_str());
    VceLog(0, "PjsipLine", "%s", huge.c_str());
    qp::stack::StackLog::write(0, "libre", huge);
    VCELogMessage built("t", 0);
    built.strm() << huge << "\n";  // its own end is not a line of its own
    IBizCallFactory::currentLogger()->message(0, built);
    CF()->setLogger(previous);

    const QList<QByteArray> lines = readAll(path).split('\n');
    // Four writers with one line end each split into 4 + 1 parts. The check stops the test on
    // another count, because the loop indexes the list.
    ASSERT_EQ(lines.size(), 5);  // the last split is empty
    // The size told is that of the text before it was cut: 35 bytes of opening plus 10485760 line
    // feeds gives "(10485795 bytes)". The line feed added to the fourth message is not counted.
    const QByteArray told = "(" + QByteArray::number(qsizetype(huge.size())) + " bytes)";
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(lines[i].contains("480 Gone\\r\\nSIP/2.0 200 forged\\x1b\\x7f\\u0085\\u2028\\n"));
        EXPECT_LE(lines[i].size(), qsizetype(qp::logline::kMaxBytes + qp::logline::kDecorationBytes));
        EXPECT_TRUE(lines[i].endsWith(told)) << lines[i].right(40).toStdString();
    }
    EXPECT_TRUE(lines[4].isEmpty());
}

TEST(VCELogger, LinesFromManyThreadsStayWhole) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sip.log"));
    MTObjects::THolder<VCELogger> logger(new VCELogger(path.toStdString()));
    const std::string body(200, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The lambda takes the logger and the body by reference, which holds because all threads
        // are joined before either goes away. Each thread builds its own messages and shares just
        // the logger.
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                VCELogMessage m("t", 0);
                m.strm() << body;
                logger->message(1, m);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    const QList<QByteArray> lines = readAll(path).split('\n');
    // 4 threads with 200 messages each make 800 lines, plus the empty part after the last line
    // feed.
    ASSERT_EQ(lines.size(), 801);  // the last split is empty
    // A length other than 200 would mean that two threads' lines ran into each other or that one
    // was cut.
    for (int i = 0; i < 800; ++i)
        ASSERT_EQ(lines[i].size(), 200) << "line " << i;
}

TEST(VCEEngineListener, RequestFromWorkerReachesMainThreadWithoutBlockingIt) {
    FakeMainLoop loop;
    QStringList seen;
    QStringList log;
    // The sink writes into a local list, so it has to be taken out again before the test returns.
    corelog::setSink([&](const QString& l) { log << l; });
    {
        MTObjects::THolder<VCEEngineListener> listener(
            new VCEEngineListener([&](const QString& url) { seen << url; }));
        // The worker returns at once although the main loop has not run.
        std::thread worker(
            [&] { listener->needProvision("https://pbx.example:8443/p/101.qorconfig?token=s3cret"); });
        worker.join();
        // The worker has been joined, so an empty list proves that the request was queued for the
        // main loop and not run on the worker.
        EXPECT_TRUE(seen.isEmpty());
        loop.runPending();
    }
    corelog::setSink(nullptr);
    // The callback needs the whole address with its token, while the log may name just the host.
    EXPECT_EQ(seen, QStringList{QStringLiteral("https://pbx.example:8443/p/101.qorconfig?token=s3cret")});
    EXPECT_TRUE(log.contains(QStringLiteral("VCE: VCEEngineListener: need reprovision from [pbx.example]")));
    for (const QString& l : log)
        EXPECT_FALSE(l.contains(QStringLiteral("s3cret"))) << l.toStdString();
}

TEST(VCENames, SipErrorTexts) {
    // The translator puts a T before the key, which tells a looked-up text from a fallback: 486
    // gives "T.sip.486.call", while 487 has no key and returns the fallback, or an empty text when
    // that is null.
    tools::setTranslator([](const QString& key) { return QStringLiteral("T") + key; });
    struct Case {
        int code;
        const char* fallback;
        const char* expected;
    } cases[] = {
        {486, "Busy Here", "T.sip.486.call"},
        {403, nullptr, "T.sip.403.call"},
        {404, "x", "T.sip.404.call"},
        {503, "x", "T.sip.503"},
        {603, nullptr, "T.sip.603"},
        {487, "Terminated", "Terminated"},
        {487, nullptr, ""},
        {407, "Proxy", "Proxy"},
        {405, "Not Allowed", "Not Allowed"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vceTranslateSIPErrorCode(c.code, c.fallback), QString::fromUtf8(c.expected)) << c.code;
    tools::setTranslator(nullptr);
}

// Codes without a name still give a printable text, also those next to a known one, such as DTMF
// type 3 beside 4.
TEST(VCENames, CodeNames) {
    EXPECT_STREQ(vceGetSIPTransportName(2), "TLS");
    EXPECT_STREQ(vceGetSIPTransportName(3), "unknown");
    EXPECT_STREQ(vceGetRTPModeName(15), "allow secure");
    EXPECT_STREQ(vceGetRTPModeName(0), "unknown");
    EXPECT_STREQ(vceGetDTMFTypeName(4), "RFC2833");
    EXPECT_STREQ(vceGetDTMFTypeName(3), "unknown");
    EXPECT_EQ(vceGetConnectionModeName(2), QStringLiteral("Out-of-office"));
    EXPECT_EQ(vceGetConnectionModeName(7), QStringLiteral("Unknown"));
}

}  // namespace
