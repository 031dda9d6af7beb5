#include "app/accounts/CertificateQuestion.h"

#include "app/kelvo/QKDates.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QUrl>

namespace {

const char kTrustButton[] = "trust";

// Names come from the file: no control character may break the lines the user reads.
QString printable(QString s) {
    for (QChar& c : s)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QChar::ReplacementCharacter;
    return s;
}

// "CN=..., O=..., OU=..." in the certificate's order.
QString distinguishedName(const QSslCertificate& cert, bool subject) {
    QStringList parts;
    const QList<QByteArray> attributes = subject ? cert.subjectInfoAttributes() : cert.issuerInfoAttributes();
    for (const QByteArray& a : attributes) {
        const QStringList values = subject ? cert.subjectInfo(a) : cert.issuerInfo(a);
        for (const QString& v : values)
            parts << QString::fromLatin1(a) + u'=' + v;
    }
    return printable(parts.join(QStringLiteral(", ")));
}

// The 32 bytes of the fingerprint on two lines of 16, so that the box never breaks it inside a byte.
QString fingerprintLines(const QString& fingerprint) {
    constexpr int kPerLine = 16 * 3;  // "AB:" per byte
    return fingerprint.size() > kPerLine ? fingerprint.left(kPerLine - 1) + u'\n' + fingerprint.mid(kPerLine)
                                         : fingerprint;
}

}  // namespace

QStringList certificateIdentity(const QSslCertificate& cert,
                                const std::function<QString(const QString&)>& translate) {
    return {
        translate(QStringLiteral(".crt.subject")) + u' ' + distinguishedName(cert, true),
        translate(QStringLiteral(".crt.issuer")) + u' ' + distinguishedName(cert, false),
        QStringLiteral("SHA-256:"),
        fingerprintLines(certstore::sha256Fingerprint(cert)),
    };
}

QMessageBox* certificateQuestion(const certstore::Offer& offer,
                                 const std::function<QString(const QString&)>& translate, QWidget* parent) {
    const QSslCertificate& cert = offer.certificate;
    // Dated as the lists date their rows.
    QString validity = translate(QStringLiteral(".crt.valid"))
                           .arg(kelvo::localDateTimeText(cert.effectiveDate().toLocalTime()),
                                kelvo::localDateTimeText(cert.expiryDate().toLocalTime()));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (cert.expiryDate() < now)
        validity += u' ' + translate(QStringLiteral(".crt.expired"));
    else if (cert.effectiveDate() > now)
        validity += u' ' + translate(QStringLiteral(".crt.notyet"));

    const QStringList identity = certificateIdentity(cert, translate);
    QStringList lines{
        translate(QStringLiteral(".crt.ask")),
        QString(),
        printable(offer.fileName),
        identity[0],
        identity[1],
        validity,
        identity[2],
        identity[3],
    };
    if (offer.replaces)
        lines << QString() << translate(QStringLiteral(".crt.replaces"));

    auto* box = new QMessageBox(parent);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(translate(QStringLiteral(".crt.title")));
    box->setTextFormat(Qt::PlainText);
    box->setText(lines.join(u'\n'));
    QPushButton* trust = box->addButton(translate(QStringLiteral(".crt.trust")), QMessageBox::AcceptRole);
    trust->setObjectName(QLatin1String(kTrustButton));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setText(translate(QStringLiteral(".cancel")));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    return box;
}

QMessageBox* discoveredProfileQuestion(const QString& server, const QString& url,
                                       const std::function<QString(const QString&)>& translate,
                                       QWidget* parent) {
    auto* box = new QMessageBox(QMessageBox::Question, translate(QStringLiteral(".accounts")),
                                QStringLiteral("%1\n\n%2\n%3")
                                    .arg(translate(QStringLiteral(".pnp.confirm")), printable(server),
                                         printable(QUrl(url).toDisplayString(QUrl::RemoveQuery))),
                                QMessageBox::Yes | QMessageBox::No, parent);
    box->setTextFormat(Qt::PlainText);
    box->button(QMessageBox::Yes)->setText(translate(QStringLiteral(".yes")));
    box->button(QMessageBox::No)->setText(translate(QStringLiteral(".no")));
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    return box;
}

bool isTrustAnswer(const QMessageBox* box) {
    const QAbstractButton* clicked = box ? box->clickedButton() : nullptr;
    return clicked && clicked->objectName() == QLatin1String(kTrustButton);
}
