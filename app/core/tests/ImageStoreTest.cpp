#include "app/core/ImageStore.h"
#include "app/core/tests/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

namespace {

// The pictures in a folder that hold characters: any SVG text element, except a dial-pad key's own digit.
// A file that is not well-formed XML is reported too, since its text cannot be checked.
QStringList picturesWithText(const QString& folder) {
    static const QRegularExpression key(QStringLiteral("^digit(\\d|Star|Hash)(_white)?$"));
    QStringList found;
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
        QFile f(folder + '/' + file);
        if (!f.open(QIODevice::ReadOnly)) {
            found << file + QStringLiteral(" (unreadable)");
            continue;
        }
        const QString name = file.chopped(4);
        const QRegularExpressionMatch digit = key.match(name);
        const QString allowed = !digit.hasMatch()                            ? QString()
                                : digit.captured(1) == QLatin1String("Star") ? QStringLiteral("*")
                                : digit.captured(1) == QLatin1String("Hash") ? QStringLiteral("#")
                                                                             : digit.captured(1);
        QXmlStreamReader xml(&f);
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const auto element = xml.name();
            if (element != QLatin1String("text") && element != QLatin1String("tspan") &&
                element != QLatin1String("textPath"))
                continue;
            const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            if (allowed.isEmpty() || text != allowed)
                found << QStringLiteral("%1 (\"%2\")").arg(file, text);
        }
        if (xml.hasError())
            found << QStringLiteral("%1 (%2)").arg(file, xml.errorString());
    }
    return found;
}

void writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(text);
}

QByteArray squareSvg(const char* colour) {
    return QByteArray(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\">"
               "<rect x=\"4\" y=\"4\" width=\"16\" height=\"16\" fill=\"") +
           colour + "\"/></svg>";
}

}  // namespace

TEST(ShippedImages, NoPictureButTheDialPadsKeysHoldsCharacters) {
    const QString shipped = QStringLiteral(QP_SOURCE_DIR "/resources/images");
    ASSERT_FALSE(QDir(shipped).entryList({QStringLiteral("*.svg")}).isEmpty());
    EXPECT_EQ(picturesWithText(shipped).join(", "), QString()) << "draw a pictogram (scripts/draw_images.py)";

    // The check itself: letters in a picture, a key showing another key's digit, text hidden in a tspan and a
    // broken file are all caught; the keys' own digits pass.
    QTemporaryDir dir;
    const QByteArray head = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\">";
    writeFile(dir.path() + "/add.svg", head + "<circle r=\"9\"/><text x=\"12\">A</text></svg>");
    writeFile(dir.path() + "/digit5.svg", head + "<text>5</text></svg>");
    writeFile(dir.path() + "/digitHash_white.svg", head + "<text>#</text></svg>");
    writeFile(dir.path() + "/digit7.svg", head + "<text>1</text></svg>");
    writeFile(dir.path() + "/edit.svg", head + "<g><text><tspan>E</tspan></text></g></svg>");
    writeFile(dir.path() + "/call.svg", head + "<path d=\"M0 0h4\"/></svg>");
    writeFile(dir.path() + "/broken.svg", head + "<path d=\"M0 0\">");
    const QStringList found = picturesWithText(dir.path());
    ASSERT_EQ(found.size(), 4) << found.join(", ").toStdString();
    EXPECT_TRUE(found[0].startsWith("add.svg (\"A\")"));
    EXPECT_TRUE(found[1].startsWith("broken.svg ("));
    EXPECT_TRUE(found[2].startsWith("digit7.svg (\"1\")"));
    EXPECT_TRUE(found[3].startsWith("edit.svg (\"E\")"));
}

// A desktop icon theme whose icons are plain squares in a dark or a light colour, and the drawn pictures in
// the shipped folder. The store takes the theme's icon only where the image may be themed and the icon shows
// on the background the image is drawn for.
class ThemedImages : public ::testing::Test {
protected:
    void SetUp() override {
        const QString theme = dir.path() + "/icons/qptest";
        writeFile(theme + "/index.theme",
                  "[Icon Theme]\nName=qptest\nDirectories=scalable/actions\n\n"
                  "[scalable/actions]\nSize=24\nMinSize=8\nMaxSize=512\nType=Scalable\n");
        for (const auto& [icon, colour] : {std::pair{"list-add", kDark},
                                           {"view-refresh", kLight},
                                           {"contact-new", kDark},
                                           {"media-playback-start", kLight},
                                           {"media-playback-pause", kLight},
                                           {"media-playback-pause-symbolic", kDark}})
            writeFile(QStringLiteral("%1/scalable/actions/%2.svg").arg(theme, icon), squareSvg(colour));
        savedPaths = QIcon::themeSearchPaths();
        savedTheme = QIcon::themeName();
        QIcon::setThemeSearchPaths({dir.path() + "/icons"});
        QIcon::setThemeName(QStringLiteral("qptest"));
        ImageStore::setFolder(QStringLiteral(QP_SOURCE_DIR "/resources/images"));
    }
    void TearDown() override {
        QIcon::setThemeSearchPaths(savedPaths);
        QIcon::setThemeName(savedTheme);
        ImageStore::setFolder(QString());
    }

    static constexpr const char* kDark = "#333333";
    static constexpr const char* kLight = "#DDDDDD";
    QTemporaryDir dir;
    QStringList savedPaths;
    QString savedTheme;
};

TEST_F(ThemedImages, ThemeIconOnlyWhereItMayStandAndShows) {
    struct Case {
        const char* image;
        const char* themeColour;  // the centre pixel's colour when the theme's icon is taken, else null
    };
    const Case cases[] = {
        {"add_white", kDark},  // dark icon on the light scheme's white list
        {"add", nullptr},      // the same icon would vanish on the dark scheme's list
        {"refresh", kLight},   // light icon on the dark list
        {"Refresh_white", nullptr},
        {"addcontact_white", kDark},     // the conference rows' add-people button
        {"add_contact_white", nullptr},  // the dial pad's: a drawn set, never themed
        {"resume2", kLight},
        {"edit", nullptr},        // the theme has no document-edit
        {"pause2_white", kDark},  // the one-colour form comes first
        {"pause2", nullptr},      // and where it does not show, the drawn picture, not the full-colour form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const QPixmap p = ImageStore::named(QString::fromLatin1(c.image));
        ASSERT_FALSE(p.isNull());
        EXPECT_EQ(p.deviceIndependentSize(), QSizeF(24, 24));
        const QColor centre = p.toImage().pixelColor(p.width() / 2, p.height() / 2);
        if (c.themeColour) {
            EXPECT_EQ(centre.name(), QColor(c.themeColour).name());
        } else {
            EXPECT_NE(centre.name(), QColor(kDark).name());
            EXPECT_NE(centre.name(), QColor(kLight).name());
        }
    }

    // Without the theme's icons every picture is the drawn one, and the cache follows the switch.
    QIcon::setThemeName(QStringLiteral("qp-no-such-theme"));
    const QColor drawn = ImageStore::named("add_white").toImage().pixelColor(12, 12);
    EXPECT_EQ(drawn.name(), QStringLiteral("#4a4a4a"));
}

// A bar takes the theme's icons for all its pictures or for none: one without a theme icon (edit: the theme
// has no document-edit) or whose icon would not show keeps the whole bar drawn.
TEST_F(ThemedImages, ABarIsThemedWholeOrNotAtAll) {
    const auto centres = [](const QStringList& names) {
        QStringList out;
        for (const QPixmap& p : ImageStore::forBar(names))
            out << p.toImage().pixelColor(p.width() / 2, p.height() / 2).name();
        return out;
    };
    const QString dark = QColor(kDark).name();
    EXPECT_EQ(centres({"add_white", "addcontact_white"}), QStringList({dark, dark}));
    for (const QStringList& mixed : {QStringList{"add_white", "edit_white"}, QStringList{"add_white", "add"},
                                     QStringList{"add_white", "PlayOnPhone2_white"}}) {
        SCOPED_TRACE(mixed.join(", ").toStdString());
        for (const QString& centre : centres(mixed))
            EXPECT_NE(centre, dark);
    }
    // A picture on its own still takes its theme icon.
    EXPECT_EQ(ImageStore::named("add_white").toImage().pixelColor(12, 12).name(), dark);
}
