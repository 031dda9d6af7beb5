// The current-session slot as the program's hub keeps it: worker threads read the current session's
// directory while the main thread replaces and deletes sessions. Run under ThreadSanitizer (build-tsan) as
// well, where a plain pointer in the slot is reported.
#include <gtest/gtest.h>

#include <QThreadPool>
#include <atomic>
#include <thread>
#include <vector>

#include "app/core/CoreLog.h"
#include "app/kelvo/QKDirectory.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKSessionSlot.h"
#include "app/kelvo/QKSoap.h"

namespace {

class SlotHub : public QKHub {
public:
    QKSession* currentSession() const override { return slot.session(); }
    void setCurrentSession(QKSession* session) override { slot.set(session); }
    std::shared_ptr<QKDirectory> currentDirectory() const override { return slot.directory(); }

    QKSessionSlot slot;
};

const QString kNumber = QStringLiteral("0301234567");

// A session that becomes the current one, with one contact to find.
QKSession* newSession(int number) {
    auto* session = new QKSession(number);
    ContactPtr c = ContactPhonebookItem::create();
    c->contactid = kContactCompany;
    c->setDef_mobile(kNumber);
    std::vector<ContactPtr> list{c};
    session->contactsMap().addContacts(list, false);
    return session;
}

class KelvoSessionSlotTest : public ::testing::Test {
protected:
    void SetUp() override {
        QKHub::setInstance(&hub);
        corelog::setSink([](const QString&) {});
    }
    void TearDown() override {
        kelvo::soapDecodePool().waitForDone();
        QKHub::setInstance(nullptr);
        corelog::setSink({});
    }
    SlotHub hub;
};

TEST_F(KelvoSessionSlotTest, HeldDirectoryOutlivesItsSessionClosedAndEmpty) {
    QKSession* session = newSession(7);
    ASSERT_EQ(hub.currentSession(), session);
    const std::shared_ptr<QKDirectory> held = hub.currentDirectory();
    ASSERT_EQ(held.get(), &session->directory());
    EXPECT_FALSE(held->closing.load());
    EXPECT_TRUE(held->contacts.lookupNumber2(kNumber));

    delete session;
    EXPECT_EQ(hub.currentSession(), nullptr);
    EXPECT_EQ(hub.currentDirectory(), nullptr);
    EXPECT_TRUE(held->closing.load());
    EXPECT_EQ(held->contacts.count(), 0u);
    EXPECT_FALSE(held->contacts.lookupNumber2(kNumber));
}

TEST_F(KelvoSessionSlotTest, WorkersReadWhileTheMainThreadReplacesAndDeletesSessions) {
    constexpr int kSessions = 200;
    std::atomic<bool> stop{false};
    std::atomic<int> found{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&] {
            while (!stop.load()) {
                const std::shared_ptr<QKDirectory> d = hub.currentDirectory();
                if (d && !d->closing.load() && d->contacts.lookupNumber2(kNumber)) {
                    found.fetch_add(1);
                }
            }
        });
    }
    QKSession* previous = nullptr;
    for (int i = 1; i <= kSessions; ++i) {
        QKSession* session = newSession(i);
        // The workers read the new session's directory while the old session is deleted.
        const int before = found.load();
        delete previous;
        previous = session;
        while (found.load() == before) {
            std::this_thread::yield();
        }
    }
    delete previous;
    stop.store(true);
    for (std::thread& t : workers) {
        t.join();
    }
    EXPECT_EQ(hub.currentDirectory(), nullptr);
    EXPECT_GE(found.load(), kSessions);
}

}  // namespace
