#include "app/core/CoreLog.h"
#include "app/core/PList.h"
#include "app/mainwindow/LastDials.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

class LastDialsTest : public ::testing::Test {
protected:
    LastDialsTest() {
        corelog::setSink([this](const QString& l) { logLines << l; });
    }
    ~LastDialsTest() override { corelog::setSink(nullptr); }

    QString path() const { return dir.path() + "/lastdials.xml"; }
    QVariant fileContent() const {
        QVariant v;
        EXPECT_TRUE(plist::readFile(path(), &v));
        return v;
    }
    LastDials withABC() {
        QFile::remove(path());
        LastDials d(path());
        for (const char* n : {"A", "B", "C"})
            d.setLastDial(n);
        return d;
    }

    QTemporaryDir dir;
    QStringList logLines;
};

// One walk: each step is 'u' (up, getPrevDial), 'd' (down, getNextDial), 'l' (getLastDial) or 'r' (reset),
// with the answer expected ("" for none).
struct Walk {
    const char* name;
    std::vector<std::pair<char, const char*>> steps;
};

TEST_F(LastDialsTest, WalksOverABC) {
    const Walk walks[] = {
        {"up to the oldest then down to the newest",
         {{'u', "C"}, {'u', "B"}, {'u', "A"}, {'u', ""}, {'d', "B"}, {'d', "C"}, {'d', ""}}},
        {"down after a reset gives the newest at once", {{'d', "C"}, {'d', ""}}},
        {"transfer mode: reset, one discarded step back, then up",
         {{'r', ""}, {'u', "C"}, {'u', "B"}, {'u', "A"}}},
        {"last re-arms nothing", {{'l', "C"}, {'u', "B"}, {'r', ""}, {'u', "C"}}},
        {"the cursor stays on the oldest",
         {{'u', "C"}, {'u', "B"}, {'u', "A"}, {'u', ""}, {'u', ""}, {'d', "B"}}},
    };
    for (const Walk& w : walks) {
        SCOPED_TRACE(w.name);
        LastDials d = withABC();
        for (auto [op, want] : w.steps) {
            QString got;
            switch (op) {
                case 'u':
                    got = d.getPrevDial();
                    break;
                case 'd':
                    got = d.getNextDial();
                    break;
                case 'l':
                    got = d.getLastDial();
                    break;
                case 'r':
                    d.reset();
                    continue;
            }
            EXPECT_EQ(got, QString(want)) << "step " << op;
        }
    }
}

TEST_F(LastDialsTest, EmptyListAnswersNothing) {
    LastDials d(path());
    EXPECT_EQ(d.getLastDial(), QString());
    EXPECT_EQ(d.getPrevDial(), QString());
    EXPECT_EQ(d.getNextDial(), QString());
    d.setLastDial(QString());
    EXPECT_TRUE(d.dials().isEmpty());
}

TEST_F(LastDialsTest, OnlyAnImmediateRepeatIsSkipped) {
    LastDials d(path());
    d.setLastDial("C");
    QFile::remove(path());
    d.setLastDial("C");
    EXPECT_FALSE(QFile::exists(path())) << "a repeat must not rewrite the file";
    d.setLastDial("B");
    d.setLastDial("C");
    EXPECT_EQ(d.dials(), QStringList({"C", "B", "C"}));
    EXPECT_EQ(fileContent(), QVariant(QVariantList{"C", "B", "C"}));
    EXPECT_EQ(d.current(), 1);
}

TEST_F(LastDialsTest, FileRoundTrip) {
    { withABC(); }
    EXPECT_EQ(fileContent(), QVariant(QVariantList{"A", "B", "C"}));
    LastDials again(path());
    EXPECT_EQ(again.dials(), QStringList({"A", "B", "C"}));
    EXPECT_EQ(again.getPrevDial(), "C") << "the cursor is not saved: the first step gives the newest";
}

TEST_F(LastDialsTest, BadFileIsReplacedByAnEmptyArray) {
    const QByteArray cases[] = {
        "",                                                               // missing
        "not a property list",                                            // unreadable
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>",  // not an array
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>5</integer></array></plist>",
    };
    for (const QByteArray& text : cases) {
        SCOPED_TRACE(text.toStdString());
        QFile::remove(path());
        if (!text.isEmpty()) {
            QFile f(path());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        LastDials d(path());
        EXPECT_TRUE(d.dials().isEmpty());
        EXPECT_EQ(fileContent(), QVariant(QVariantList{}));
    }
}

TEST_F(LastDialsTest, KeepsOnlyTheNewestEntries) {
    LastDials d(path());
    for (int i = 0; i < LastDials::kMaxDials + 5; ++i)
        d.setLastDial(QString::number(i));
    ASSERT_EQ(d.dials().size(), LastDials::kMaxDials);
    EXPECT_EQ(d.dials().first(), "5");
    EXPECT_EQ(d.getPrevDial(), QString::number(LastDials::kMaxDials + 4));
    EXPECT_EQ(LastDials(path()).dials().size(), LastDials::kMaxDials);
}

TEST_F(LastDialsTest, WriteFailureKeepsTheList) {
    LastDials d(dir.path() + "/no/such/folder/lastdials.xml");
    d.setLastDial("A");
    EXPECT_EQ(d.dials(), QStringList({"A"}));
    EXPECT_FALSE(logLines.isEmpty());
}

}  // namespace
