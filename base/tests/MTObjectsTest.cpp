/*
 * Exercises the intrusive count through THolder, the map that stores holders, and the recursive
 * lock beneath that map. Test objects add to a counter owned by the test when they are destroyed,
 * so a check can tell a released reference from a destroyed object. The count is followed through
 * copies, moves, casts and racing releases, then through map entries, and the last tests cover
 * nested locking on one thread as seen from another.
 */
#include "base/MTObjects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace MTObjects;

namespace {

struct Counted : MTReferencedTypeBase {
    explicit Counted(std::atomic<int>* deaths) : deaths(deaths) {}
    ~Counted() override { ++*deaths; }
    bool MTRefIsValid() override { return valid; }
    std::atomic<int>* deaths;
    bool valid = true;
};

// Two interfaces over one virtual base, as the engine's lines and calls are built.
struct IA : virtual MTReferencedTypeBase {
    virtual int a() = 0;
};
struct IB : virtual MTReferencedTypeBase {
    virtual int b() = 0;
};
// The virtual bases merge into one MTReferencedTypeBase, so holders of either interface change a
// single count.
struct Both : IA, IB {
    explicit Both(std::atomic<int>* deaths) : deaths(deaths) {}
    ~Both() override { ++*deaths; }
    bool MTRefIsValid() override { return true; }
    int a() override { return 1; }
    int b() override { return 2; }
    std::atomic<int>* deaths;
};

}  // namespace

TEST(THolder, CountsFollowCopiesAssignmentsAndSelfAssignment) {
    std::atomic<int> deaths{0};
    {
        // A new object starts at count 0; the holder's constructor brings it to 1.
        THolder<Counted> a(new Counted(&deaths));
        EXPECT_EQ(a->RefCount(), 1);
        THolder<Counted> b = a;
        EXPECT_EQ(a->RefCount(), 2);
        // The new reference is taken before the old one is dropped, so the count goes 2, 3, 2 and
        // cannot touch zero on the way.
        b = b;  // self-assignment keeps the object and its count
        EXPECT_EQ(a->RefCount(), 2);
        b = a.get();
        EXPECT_EQ(a->RefCount(), 2);
        THolder<Counted> c(std::move(b));
        EXPECT_TRUE(b.isNull());
        EXPECT_EQ(a->RefCount(), 2);
        c = nullptr;
        EXPECT_EQ(a->RefCount(), 1);
        EXPECT_EQ(deaths, 0);
    }
    EXPECT_EQ(deaths, 1);
}

TEST(THolder, ReplacingReleasesTheOldObject) {
    std::atomic<int> deaths{0};
    THolder<Counted> h(new Counted(&deaths));
    h = new Counted(&deaths);
    EXPECT_EQ(deaths, 1);
    h = THolder<Counted>();
    EXPECT_EQ(deaths, 2);
}

TEST(THolder, StaticCastAndVirtualBaseShareOneCount) {
    std::atomic<int> deaths{0};
    THolder<IA> a(new Both(&deaths));
    THolder<Both> both = a.StaticCast<Both>();
    // Converts Both* to IB* and adds the third reference, next to those of a and both.
    THolder<IB> b(both);
    EXPECT_EQ(b->b(), 2);
    EXPECT_EQ(both->RefCount(), 3);
    a = nullptr;
    both = nullptr;
    EXPECT_EQ(deaths, 0);
    b = nullptr;
    EXPECT_EQ(deaths, 1);

    THolder<IA> empty;
    EXPECT_TRUE(empty.StaticCast<Both>().isNull());
}

TEST(THolder, UsableNeedsObjectThatAnswersValid) {
    std::atomic<int> deaths{0};
    THolder<Counted> h(new Counted(&deaths));
    EXPECT_TRUE(h.isUsable());
    h->valid = false;
    EXPECT_FALSE(h.isUsable());
    EXPECT_FALSE(THolder<Counted>().isUsable());
}

TEST(THolder, ConcurrentLastReleasesDestroyOnce) {
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> deaths{0};
        auto* obj = new Counted(&deaths);
        auto* h1 = new THolder<Counted>(obj);
        auto* h2 = new THolder<Counted>(obj);
        std::atomic<bool> go{false};
        // Both threads spin until go is set, so that their releases overlap. Release() takes the
        // decremented value under the mutex, so just one of them sees zero and deletes.
        std::thread t1([&] {
            while (!go) {
            }
            delete h1;
        });
        std::thread t2([&] {
            while (!go) {
            }
            delete h2;
        });
        go = true;
        t1.join();
        t2.join();
        ASSERT_EQ(deaths, 1);
    }
}

TEST(SafeMap, GetPutClearKeepHolderCounts) {
    std::atomic<int> deaths{0};
    SafeMap<int, THolder<Counted>> map;
    EXPECT_TRUE(map.get(7).isNull());
    EXPECT_EQ(map.size(), 0u);  // a miss adds nothing

    map.put(1, THolder<Counted>(new Counted(&deaths)));
    THolder<Counted> kept = map.get(1);
    EXPECT_EQ(kept->RefCount(), 2);
    map.put(1, THolder<Counted>(new Counted(&deaths)));
    // Only kept still refers to the first object, which is why it outlives its map entry.
    EXPECT_EQ(kept->RefCount(), 1);  // replaced value was released
    EXPECT_EQ(deaths, 0);
    kept = nullptr;
    EXPECT_EQ(deaths, 1);

    map.put(2, THolder<Counted>(new Counted(&deaths)));
    EXPECT_TRUE(map.erase(2));
    EXPECT_FALSE(map.erase(2));
    EXPECT_EQ(deaths, 2);
    map.Clear();
    EXPECT_EQ(deaths, 3);
    EXPECT_EQ(map.size(), 0u);
}

// The walk holds the map's lock while get() and put() take it again, which works because the mutex
// is recursive. The sum is (10 + 10) + (20 + 20) = 60; key 3 is added after the loop.
TEST(SafeMap, WalkUnderLockMayCallGetAndPut) {
    SafeMap<int, int> map;
    map.put(1, 10);
    map.put(2, 20);
    SynchLocker<CriticalSection> lock(map.Lock());
    int sum = 0;
    for (auto& [k, v] : map.Map())
        sum += v + map.get(k);
    map.put(3, 30);
    EXPECT_EQ(sum, 60);
}

TEST(CriticalSection, RecursiveAndUnlockerLetsOtherThreadsIn) {
    CriticalSection cs;
    SynchLocker<CriticalSection> outer(cs);
    {
        SynchLocker<CriticalSection> inner(cs);  // same thread may take it again
        SynchUnlocker<CriticalSection> released(cs);
        // The lock is held two levels deep, so it takes two unlockers to free it for another
        // thread. Their destructors take both levels back before inner gives up its own.
        SynchUnlocker<CriticalSection> released2(cs);
        bool other = false;
        std::thread t([&] {
            other = cs.TryLock();
            if (other)
                cs.Unlock();
        });
        t.join();
        EXPECT_TRUE(other);
    }
    // Held again after the unlock scope: another thread cannot take it.
    bool other = true;
    // The attempt needs a second thread, since a recursive mutex does not shut out the thread that
    // owns it.
    std::thread t([&] { other = cs.TryLock(); });
    t.join();
    EXPECT_FALSE(other);
}
