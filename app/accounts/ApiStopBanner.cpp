#include "app/accounts/ApiStopBanner.h"

#include "app/accounts/AccountsHost.h"
#include "app/accounts/CertificateQuestion.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

ApiStopBanner::ApiStopBanner(IAccountsHost* host, QWidget* parent) : QFrame(parent), m_host(host) {
    setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(this);
    m_icon = new QLabel;
    const QIcon warning = QIcon::fromTheme(QStringLiteral("dialog-warning"),
                                           style()->standardIcon(QStyle::SP_MessageBoxWarning));
    const int side = style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, this);
    m_icon->setPixmap(warning.pixmap(side, side));
    m_icon->setAlignment(Qt::AlignTop);
    row->addWidget(m_icon);
    auto* column = new QVBoxLayout;
    m_headline = new QLabel;
    QFont bold = m_headline->font();
    bold.setBold(true);
    m_headline->setFont(bold);
    m_details = new QLabel;
    // Names from the PBX's certificate are plain text, and the fingerprint can be copied to compare it.
    for (QLabel* label : {m_headline, m_details}) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(label);
    }
    m_btnReregister = new QPushButton(host->translate(QStringLiteral(".reregister")));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_btnReregister);
    column->addLayout(buttons);
    row->addLayout(column, 1);
    hide();
}

void ApiStopBanner::showStop(const QString& accountName, const ApiStop& stop) {
    auto t = [this](const QString& key) { return m_host->translate(key); };
    QStringList lines;
    switch (stop.kind) {
        case ApiStop::Kind::None:
            hide();
            return;
        case ApiStop::Kind::Password:
            m_headline->setText(accountName + QStringLiteral(": ") + t(QStringLiteral(".qk.err.pass")));
            lines << t(QStringLiteral(".qk.stop.pass"));
            break;
        case ApiStop::Kind::Certificate:
            m_headline->setText(accountName + QStringLiteral(": ") + t(QStringLiteral(".qk.err.cert")));
            if (!stop.presented.isNull())
                lines << certificateIdentity(stop.presented, t) << QString();
            lines << t(QStringLiteral(".qk.stop.cert"));
            break;
    }
    m_details->setText(lines.join(u'\n'));
    show();
}

QString ApiStopBanner::text() const {
    return m_headline->text() + u'\n' + m_details->text();
}
