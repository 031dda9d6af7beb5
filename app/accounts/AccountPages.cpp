#include "app/accounts/AccountPages.h"

#include "app/accounts/AccountsHost.h"
#include "app/accounts/ProfileFile.h"
#include "app/accounts/SIPAccountsManager.h"
#include "app/core/CoreLog.h"
#include "app/core/PhoneEngine.h"
#include "app/core/ToolsData.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Which account is active belongs to the files (the list may have changed it since the page took its copy):
// a page's save never brings back an activation the user undid.
void saveKeepingActivation(NSAccountProfile& wrapper) {
    SIPAccountProfile& p = *wrapper.m_profile;
    QVariantMap file;
    if (profilefile::read(p.m_path, &file))
        p.m_enabled = file.value(QStringLiteral("account.enabled")).toBool();
    wrapper.save();
}

QLineEdit* addField(QFormLayout* form, IAccountsHost* host, const char* key, bool secret = false) {
    auto* edit = new QLineEdit;
    if (secret)
        edit->setEchoMode(QLineEdit::Password);
    form->addRow(host->translate(QString::fromLatin1(key)), edit);
    return edit;
}

}  // namespace

// ---- Details ----

AccountsDetailsView::AccountsDetailsView(IAccountsHost* host, SIPAccountsManager* manager, QWidget* parent)
    : AccPageView(parent), m_manager(manager) {
    auto* layout = new QVBoxLayout(this);
    m_btnBack = new QPushButton(host->translate(QStringLiteral(".accounts")));
    layout->addWidget(m_btnBack, 0, Qt::AlignLeft);
    auto* box = new QGroupBox;
    auto* form = new QFormLayout(box);
    m_edName = addField(form, host, ".acc.name");
    m_edDisplayName = addField(form, host, ".acc.display");
    m_edUser = addField(form, host, ".extension");
    m_edAuthId = addField(form, host, ".acc.id");
    m_edPass = addField(form, host, ".acc.password", true);
    m_edIntPBX = addField(form, host, ".srv.localip");
    m_edExtPBX = addField(form, host, ".srv.externip");
    m_edPBXPort = addField(form, host, ".srv.port");
    layout->addWidget(box);
    auto* buttons = new QHBoxLayout;
    m_btnAdvanced = new QPushButton(host->translate(QStringLiteral(".prefs.lb.advanced")));
    m_btnAudioCodecs = new QPushButton(host->translate(QStringLiteral(".acc.audiocodecs")));
    m_btnVideoCodecs = new QPushButton(host->translate(QStringLiteral(".acc.videocodecs")));
    onColorSchemeChanged();
    buttons->addWidget(m_btnAdvanced);
    buttons->addWidget(m_btnAudioCodecs);
    buttons->addWidget(m_btnVideoCodecs);
    layout->addLayout(buttons);
    layout->addStretch();
}

void AccountsDetailsView::onColorSchemeChanged() {
    // The light cells of the first two buttons belong to the light scheme: under the dark scheme's light
    // captions they would be unreadable, so there the buttons take the window's button colour.
    const bool light = !theEngine || theEngine->m_nScheme != 0;
    for (QPushButton* b : {m_btnAdvanced, m_btnAudioCodecs}) {
        QPalette p;
        if (light) {
            p = b->palette();
            p.setColor(QPalette::Button, tools::colorFromHex(QStringLiteral("FEFEFE"), 0.9));
        }
        b->setPalette(p);
    }
}

void AccountsDetailsView::setProfile(const AccountHandle& profile) {
    AccPageView::setProfile(profile);
    const SIPAccountProfile& p = *profile->m_profile;
    m_edName->setText(p.m_name);
    m_edDisplayName->setText(p.m_display);
    m_edUser->setText(p.m_user);
    m_edAuthId->setText(p.m_id);
    m_edPass->setText(p.m_password);
    m_edIntPBX->setText(p.m_pbxlocalip);
    m_edExtPBX->setText(p.m_pbxpublicip);
    m_edPBXPort->setText(p.m_pbxport);
}

void AccountsDetailsView::onPageActivated() {
    m_edName->setFocus();
}

AccountHandle AccountsDetailsView::getResultProfile() {
    if (m_manager)
        m_manager->stopProvisioning();
    if (!m_settings)
        return m_settings;
    SIPAccountProfile& p = *m_settings->m_profile;
    // An account without a name would be set aside at the next load: the old name stays.
    if (m_edName->text().trimmed().isEmpty()) {
        corelog::write(QStringLiteral("ACC: an empty account name is not taken"));
        m_edName->setText(p.m_name);
    } else {
        p.m_name = m_edName->text();
    }
    p.m_display = m_edDisplayName->text();
    p.m_user = m_edUser->text();
    p.m_id = m_edAuthId->text();
    p.m_password = m_edPass->text();
    p.m_pbxlocalip = m_edIntPBX->text();
    p.m_pbxpublicip = m_edExtPBX->text();
    p.m_pbxport = m_edPBXPort->text();
    saveKeepingActivation(*m_settings);
    return m_settings;
}

// ---- Advanced ----

AccountAdvancedView::AccountAdvancedView(IAccountsHost* host, QWidget* parent) : AccPageView(parent) {
    auto t = [host](const char* key) { return host->translate(QString::fromLatin1(key)); };
    auto* layout = new QVBoxLayout(this);
    m_btnBack = new QPushButton(t(".grp.account"));
    layout->addWidget(m_btnBack, 0, Qt::AlignLeft);
    auto* form = new QFormLayout;
    m_ckProxy = new QCheckBox(t(".acc.proxy"));
    m_edProxy = new QLineEdit;
    form->addRow(m_ckProxy, m_edProxy);
    m_cbNAT = new QComboBox;
    form->addRow(t(".acc.usenat"), m_cbNAT);
    m_ckTunnel = new QCheckBox(t(".set.acc.usetunnel"));
    form->addRow(m_ckTunnel);
    m_edTunnelPass = new QLineEdit;
    m_edTunnelPass->setEchoMode(QLineEdit::Password);
    m_lbTunnelPass = new QLabel(t(".acc.tunnelpass"));
    form->addRow(m_lbTunnelPass, m_edTunnelPass);
    m_edTunnelPort = new QLineEdit;
    m_lbTunnelPort = new QLabel(t(".acc.tunnelport"));
    form->addRow(m_lbTunnelPort, m_edTunnelPort);
    m_ckProvLink = new QCheckBox(t(".acc.ck.reprovision"));
    form->addRow(m_ckProvLink);
    m_cbDTMF = new QComboBox;
    form->addRow(t(".acc.dtmf"), m_cbDTMF);
    m_cbTransport = new QComboBox;
    form->addRow(t(".srv.transport"), m_cbTransport);
    m_cbRTPMode = new QComboBox;
    form->addRow(t(".acc.lb.rtpmode"), m_cbRTPMode);
    m_cbKeepAlive = new QComboBox;
    form->addRow(t(".acc.keepalive"), m_cbKeepAlive);
    m_cbRegTimeout = new QComboBox;
    form->addRow(t(".acc.regtimeout"), m_cbRegTimeout);
    layout->addLayout(form);
    layout->addStretch();

    m_cbNAT->addItem(t(".acc.nat.off"), 0);
    m_cbNAT->addItem(t(".acc.nat.on"), 1);
    m_cbDTMF->addItem(QStringLiteral("RFC2833"), 0);
    m_cbDTMF->addItem(QStringLiteral("SIPINFO"), 1);
    m_cbDTMF->addItem(QStringLiteral("INBAND"), 2);
    m_cbTransport->addItem(QStringLiteral("UDP"), 0);
    m_cbTransport->addItem(QStringLiteral("TCP"), 1);
    m_cbTransport->addItem(QStringLiteral("TLS"), 2);
    m_cbRTPMode->addItem(t(".acc.rtpmode.normal"), 0);
    m_cbRTPMode->addItem(t(".acc.rtpmode.optional"), 1);
    m_cbRTPMode->addItem(t(".acc.rtpmode.only"), 2);
    const QString sec = t(".time.sec"), min = t(".time.min");
    m_cbKeepAlive->addItem(t(".set.acc.kaliveoff"), 0);
    m_cbKeepAlive->addItem(QStringLiteral("15 %1").arg(sec), 15);
    m_cbKeepAlive->addItem(QStringLiteral("30 %1").arg(sec), 30);
    m_cbKeepAlive->addItem(QStringLiteral("1 %1").arg(min), 60);
    m_cbKeepAlive->addItem(QStringLiteral("3 %1").arg(min), 180);
    m_cbKeepAlive->addItem(QStringLiteral("5 %1").arg(min), 300);
    for (int minutes : {1, 2, 5, 10, 30})
        m_cbRegTimeout->addItem(QStringLiteral("%1 %2").arg(minutes).arg(min), minutes * 60);

    // A choice is written at once; a value nobody chose is never written back.
    auto onChoice = [this](QComboBox* box, std::function<void(SIPAccountProfile&, int)> apply) {
        connect(box, &QComboBox::activated, this, [this, box, apply](int index) {
            if (m_settings)
                apply(*m_settings->m_profile, box->itemData(index).toInt());
        });
    };
    onChoice(m_cbNAT, [](SIPAccountProfile& p, int tag) { p.m_usenat = tag != 0; });
    onChoice(m_cbDTMF, [](SIPAccountProfile& p, int tag) { p.m_dtmf = tag; });
    onChoice(m_cbTransport, [](SIPAccountProfile& p, int tag) { p.m_transport = tag; });
    onChoice(m_cbRTPMode, [](SIPAccountProfile& p, int tag) { p.m_srtp = tag; });
    onChoice(m_cbKeepAlive, [](SIPAccountProfile& p, int tag) { p.m_keepalive = tag; });
    onChoice(m_cbRegTimeout, [](SIPAccountProfile& p, int tag) { p.m_regtimeout = tag; });
    connect(m_ckTunnel, &QCheckBox::clicked, this, [this] { setTunnel(true); });
    connect(m_ckProxy, &QCheckBox::clicked, this, [this] { setProxy(true); });
    setTunnel(false);
    setProxy(false);
}

void AccountAdvancedView::select(QComboBox* box, int tag, int fallbackIndex) {
    const int index = box->findData(tag);
    box->setCurrentIndex(index >= 0 ? index : fallbackIndex);
}

void AccountAdvancedView::setProfile(const AccountHandle& profile) {
    AccPageView::setProfile(profile);
    const SIPAccountProfile& p = *profile->m_profile;
    m_edProxy->setText(p.m_proxy);
    m_ckTunnel->setChecked(p.m_usetunnel);
    m_ckProxy->setChecked(p.m_useproxy);
    m_edTunnelPass->setText(p.m_tunnelPass);
    m_edTunnelPort->setText(p.m_tunnelPort);
    m_ckProvLink->setChecked(p.m_prvenabled);
    m_ckProvLink->setEnabled(p.canReprovision(true));
    select(m_cbNAT, p.m_usenat ? 1 : 0, 0);
    select(m_cbDTMF, p.m_dtmf, 0);
    select(m_cbKeepAlive, p.m_keepalive, 0);
    select(m_cbRegTimeout, p.m_regtimeout, 1);
    select(m_cbTransport, p.m_transport, 0);
    select(m_cbRTPMode, p.m_srtp, 0);
    setTunnel(false);
    setProxy(false);
}

void AccountAdvancedView::onPageActivated() {
    m_edProxy->setFocus();
}

void AccountAdvancedView::setTunnel(bool focus) {
    const bool on = m_ckTunnel->isChecked();
    m_edTunnelPass->setEnabled(on);
    m_edTunnelPort->setEnabled(on);
    // Greyed like their fields, in the window's scheme.
    m_lbTunnelPass->setEnabled(on);
    m_lbTunnelPort->setEnabled(on);
    if (focus && on)
        m_edTunnelPass->setFocus();
}

void AccountAdvancedView::setProxy(bool focus) {
    m_edProxy->setEnabled(m_ckProxy->isChecked());
    if (focus && m_ckProxy->isChecked())
        m_edProxy->setFocus();
}

AccountHandle AccountAdvancedView::getResultProfile() {
    if (!m_settings)
        return m_settings;
    SIPAccountProfile& p = *m_settings->m_profile;
    p.m_proxy = m_edProxy->text();
    p.m_tunnelPass = m_edTunnelPass->text();
    p.m_tunnelPort = m_edTunnelPort->text();
    p.m_usetunnel = m_ckTunnel->isChecked();
    p.m_useproxy = m_ckProxy->isChecked();
    p.m_prvenabled = m_ckProvLink->isChecked();
    saveKeepingActivation(*m_settings);
    return m_settings;
}

// ---- Codecs ----

QString decodeCodecInfo(const QString& id, const std::function<QString(const QString&)>& translate) {
    const QStringList parts = id.split(u'/');
    if (parts.size() < 3)
        return QString();
    QString channels = parts.mid(2).join(u'/');
    if (channels == u"2")
        channels = translate(QStringLiteral(".codec.stereo"));
    else if (channels == u"1")
        channels = translate(QStringLiteral(".codec.mono"));
    return QStringLiteral("%1 Hz, %2").arg(parts[1], channels);
}

AccountCodecsView::AccountCodecsView(IAccountsHost* host, bool video, QWidget* parent)
    : AccPageView(parent), m_host(host), m_video(video) {
    auto* layout = new QVBoxLayout(this);
    m_btnBack = new QPushButton(host->translate(QStringLiteral(".grp.account")));
    layout->addWidget(m_btnBack, 0, Qt::AlignLeft);
    const QString caption = host->translate(video ? u".acc.videocodecs"_qs : u".acc.audiocodecs"_qs);
    layout->addWidget(new QLabel(video ? caption + u':' : caption));
    m_list = new QListWidget;
    layout->addWidget(m_list);
    auto* buttons = new QHBoxLayout;
    m_btnUp = new QPushButton(host->translate(QStringLiteral(".acc.codec.up")));
    m_btnDown = new QPushButton(host->translate(QStringLiteral(".acc.codec.down")));
    buttons->addWidget(m_btnUp);
    buttons->addWidget(m_btnDown);
    layout->addLayout(buttons);
    connect(m_btnUp, &QPushButton::clicked, this, [this] { moveSelected(-1); });
    connect(m_btnDown, &QPushButton::clicked, this, [this] { moveSelected(1); });
}

QVariantList& AccountCodecsView::codecs() {
    SIPAccountProfile& p = *m_settings->m_profile;
    return m_video ? p.m_videoCodecs : p.m_audioCodecs;
}

void AccountCodecsView::setProfile(const AccountHandle& profile) {
    AccPageView::setProfile(profile);
    reload();
}

void AccountCodecsView::onPageActivated() {
    m_list->setFocus();
}

namespace {

// Codecs a profile may name that this program's engine does not have (README): they are never offered,
// so the page does not list them; the profile keeps them where the PBX put them.
bool isOfferedCodec(const QVariantMap& codec) {
    return codec.value(QStringLiteral("xml")).toString() != u"iLBC";
}

}  // namespace

void AccountCodecsView::reload() {
    const int row = m_list->currentRow();
    m_list->clear();
    m_rows.clear();
    if (!m_settings)
        return;
    const QVariantList& all = codecs();
    for (int i = 0; i < all.size(); ++i) {
        const QVariantMap m = all[i].toMap();
        if (!m_video && !isOfferedCodec(m))
            continue;
        const QString name = m.value(QStringLiteral("name")).toString();
        const QString info = m_video
                                 ? QString()
                                 : decodeCodecInfo(m.value(QStringLiteral("id")).toString(),
                                                   [this](const QString& k) { return m_host->translate(k); });
        m_list->addItem(info.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, info));
        m_rows.push_back(i);
    }
    m_list->setCurrentRow(row);
}

void AccountCodecsView::moveSelected(int step) {
    if (!m_settings)
        return;
    const int row = m_list->currentRow();
    const int to = row + step;
    if (row < 0 || to < 0 || to >= int(m_rows.size()))
        return;
    // Listed codecs trade places; one left off the list keeps its own.
    codecs().swapItemsAt(m_rows[row], m_rows[to]);
    reload();
    m_list->setCurrentRow(to);
}
