#include "app/core/ColorSchemeAware.h"
#include "app/core/tests/HubFixture.h"

#include <QDir>
#include <QFile>

namespace {

void writeSvg(const QString& path, int size) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\"><rect width=\"%1\" "
                    "height=\"%1\" fill=\"#25A0DA\"/></svg>")
                .arg(size)
                .toUtf8());
}

class SchemeAwareWidget : public QWidget, public ColorSchemeAware {
public:
    SchemeAwareWidget(CallLog& log, const QString& name, QWidget* parent = nullptr)
        : QWidget(parent), m_log(log), m_name(name) {}
    void onColorSchemeChanged() override { m_log.add(m_name + ".redraw"); }

private:
    CallLog& m_log;
    QString m_name;
};

// A main view whose window is a small widget tree.
class WindowedMainView : public FakeMainView {
public:
    explicit WindowedMainView(CallLog& log)
        : FakeMainView(log), window(log, "window"), child(log, "child", &window) {}
    QWidget* hubWindow() override { return &window; }
    SchemeAwareWidget window;
    SchemeAwareWidget child;
};

}  // namespace

TEST(ColorScheme, LightNamesAndValues) {
    const COLORSCHEME dark = COLORSCHEME::dark();
    const COLORSCHEME light = COLORSCHEME::light();
    EXPECT_EQ(light.m_imgTbKeypadBar, "tb_keypad_white");
    EXPECT_EQ(light.m_imgCallHistoryOutgoingCall, "call_history_outgoing_call_white@2x");
    for (const QString& kept : {light.m_imgMuteOff, light.m_imgSpeaker2, light.m_imgAutoAnswerBlue,
                                light.m_imgMwigrey, light.m_imgMwiblue, light.m_imgQGray})
        EXPECT_FALSE(kept.contains("_white")) << kept.toStdString();
    EXPECT_EQ(light.m_imgLogoWhite, "logo2_white");
    EXPECT_EQ(light.m_imgRefresh, "Refresh_white");
    EXPECT_EQ(dark.m_imgMuteOff2, "mute_off");
    EXPECT_EQ(light.m_imgMuteOff2, "mute_off_white");
    EXPECT_TRUE(dark.m_clrButtonBorder.isEmpty());
    EXPECT_EQ(light.m_clrButtonBorder, "CCCCCC");
}

TEST_F(HubTest, SchemeChangeFillsColoursAndKeepsHolders) {
    const QString images = dir.path() + "/images";
    QDir().mkpath(images);
    writeSvg(images + "/digit5.svg", 10);
    writeSvg(images + "/digit5_white.svg", 20);
    hub.init();
    const NSImageHolderPtr holder = hub.m_imgDigit5;
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->m_image().size(), QSize(10, 10));

    struct Row {
        int scheme;
        int applied;
        const char* border;
        const char* main;
        const char* accent;
        int digitSize;
    } rows[] = {
        {1, 1, "#cccccc", "#ffffff", "#0075a0", 20},
        {0, 0, nullptr, "#242424", "#25a0da", 10},
        {2, 0, nullptr, "#242424", "#25a0da", 10},
        {-1, 0, nullptr, "#242424", "#25a0da", 10},
    };
    for (const Row& r : rows) {
        hub.setScheme(r.scheme, false);
        EXPECT_EQ(hub.m_nScheme, r.applied) << r.scheme;
        EXPECT_EQ(hub.m_clrButtonBorder.isValid(), r.border != nullptr) << r.scheme;
        if (r.border) {
            EXPECT_EQ(hub.m_clrButtonBorder.name(), r.border);
        }
        EXPECT_EQ(hub.m_clrMainBackground.name(), r.main) << r.scheme;
        EXPECT_EQ(hub.m_clrAccent.name(), r.accent) << r.scheme;
        EXPECT_EQ(hub.m_clrToolbarBackground.name(), "#242424") << r.scheme;
        EXPECT_EQ(hub.m_clrToolbar, hub.m_clrToolbarBackground);
        EXPECT_EQ(hub.m_clrToolbarButton, hub.m_clrToolbarBackground);
        EXPECT_NEAR(hub.m_clrPlaceholder.alphaF(), 0.8, 1e-6);
        EXPECT_EQ(hub.m_fRowHeight, 20.0);
        EXPECT_EQ(hub.m_imgDigit5, holder) << "the holder stays, its image changes";
        EXPECT_EQ(holder->m_image().size(), QSize(r.digitSize, r.digitSize)) << r.scheme;
    }
    EXPECT_TRUE(hub.m_imgCall.isNull()) << "a name without a resource gives no image";
}

TEST_F(HubTest, SchemeChangeRedrawsTheOpenWindowsInOrder) {
    hub.init();
    WindowedMainView main(log);
    FakeView mainWindow(log, "mainWindow"), switchboard(log, "switchboard");
    hub.m_mainView.set(&main);
    hub.m_mainWindow.set(&mainWindow);
    hub.m_switchboardWindow.set(&switchboard);
    log.clear();
    hub.setScheme(1, true);
    EXPECT_EQ(log.calls, (QStringList{"mainWindow.onColorSchemeChanged", "window.redraw", "child.redraw",
                                      "switchboard.onColorSchemeChanged", "chats.onColorSchemeChanged"}));
    log.clear();
    hub.setScheme(0, false);
    EXPECT_TRUE(log.calls.isEmpty());
}

TEST(ImageStore, EveryNamedImageIsDrawn) {
    ImageStore::setFolder(QString());  // the resources of the source tree
    QStringList missing;
    auto check = [&missing](const QString& name) {
        const QPixmap p = ImageStore::named(name);
        if (p.isNull()) {
            missing << name;
        } else if (name.endsWith("@2x")) {
            EXPECT_EQ(p.devicePixelRatio(), 2.0) << name.toStdString();
        }
    };
    const COLORSCHEME schemes[] = {COLORSCHEME::dark(), COLORSCHEME::light()};
    for (const COLORSCHEME& s : schemes) {
#define QP_X(member, holder, dark, light) check(s.member);
        QP_SCHEME_IMAGES(QP_X)
#undef QP_X
    }
#define QP_X(member, holder, name) check(name);
    QP_FIXED_IMAGES(QP_X)
    QP_TOOLBAR_IMAGES(QP_X)
#undef QP_X
    EXPECT_TRUE(missing.isEmpty()) << missing.join(", ").toStdString();
    EXPECT_TRUE(ImageStore::named("../images/call").isNull());
    EXPECT_TRUE(ImageStore::named("no_such_image").isNull());
}

TEST_F(HubTest, FingerCursorHotSpot) {
    ImageStore::setFolder(QString());
    hub.init();
    EXPECT_EQ(hub.m_cursorFinger.hotSpot(), QPoint(6, 2));
    EXPECT_FALSE(hub.m_imgRecordingRed->m_image().isNull());
}
