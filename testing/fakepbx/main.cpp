// fakepbx: the fake PBX API server on 127.0.0.1, for running the application against it by hand.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <cstdio>

#include "testing/fakepbx/FakePbx.h"

// Runs the fake server from the command line. The options are gathered first, then the server is
// built, the fixture loaded and the port opened, in that order, so that the first client already
// meets the loaded state. An unreadable certificate, key or fixture ends the program with 2, a
// failed listen with 1; otherwise the event loop runs until it is told to quit.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fakepbx"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A fake PBX API server (SOAP commands and the notification stream) on "
                       "127.0.0.1.\nDefault users: 101 with password \"secret\", 102 with \"other\"."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                      QStringLiteral("port"), QStringLiteral("18080")});
    parser.addOption(
        {QStringLiteral("fixture"), QStringLiteral("JSON file with the PBX state."), QStringLiteral("file")});
    parser.addOption({QStringLiteral("cert"), QStringLiteral("PEM certificate; serve TLS with --key."),
                      QStringLiteral("file")});
    parser.addOption(
        {QStringLiteral("key"), QStringLiteral("PEM private key (RSA) for --cert."), QStringLiteral("file")});
    parser.addOption({QStringLiteral("addp"), QStringLiteral("Keep-alive interval in ms."),
                      QStringLiteral("ms"), QStringLiteral("10000")});
    parser.addOption({QStringLiteral("root"), QStringLiteral("API root path."), QStringLiteral("path"),
                      QStringLiteral("/Kelvo")});
    // Ends the program by itself on --help or an unknown option, so the code below sees only
    // options declared above.
    parser.process(app);

    fakepbx::Options options;
    options.addpIntervalMs = parser.value(QStringLiteral("addp")).toInt();
    options.root = parser.value(QStringLiteral("root")).toUtf8();
    if (parser.isSet(QStringLiteral("cert"))) {
        QFile cert(parser.value(QStringLiteral("cert")));
        QFile key(parser.value(QStringLiteral("key")));
        // --cert needs --key: without it the key's file name is empty, the open fails and the
        // program stops here.
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "fakepbx: cannot read the certificate or key\n");
            return 2;
        }
        options.certificate = QSslCertificate(&cert, QSsl::Pem);
        options.key = QSslKey(&key, QSsl::Rsa, QSsl::Pem);
    }
    fakepbx::FakePbx pbx(options);
    if (parser.isSet(QStringLiteral("fixture"))) {
        QString error;
        if (!pbx.state().load(parser.value(QStringLiteral("fixture")), &error)) {
            std::fprintf(stderr, "fakepbx: %s\n", qPrintable(error));
            return 2;
        }
    }
    // Text that is not a number converts to 0, which means any free port.
    if (!pbx.listen(quint16(parser.value(QStringLiteral("port")).toUInt()))) {
        std::fprintf(stderr, "fakepbx: cannot listen\n");
        return 1;
    }
    std::printf("fakepbx listening on %s%s\n", qPrintable(pbx.baseUrl()), options.root.constData());
    // Output to a pipe or file is buffered and exec() does not return while the server runs, so a
    // waiting script would not see the line without this flush.
    std::fflush(stdout);
    return app.exec();
}
