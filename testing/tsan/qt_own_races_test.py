#!/usr/bin/env python3
"""What qt_own_races.py sets apart: reports with no function of ours running under either access (Qt's own
threads, Qt delivering an event), Qt's own memory changing hands inside Qt while one thread runs none of our
code, and the pinned hand-overs of Qt's HTTP thread and of QUrl."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import qt_own_races  # noqa: E402

OURS_ACCESS = f"    #0 Line::hangUp() {qt_own_races.ROOT}app/lines/Line.cpp:42 (lines_tests+0x1234)"
OURS = f"    #1 Line::hangUp() {qt_own_races.ROOT}app/lines/Line.cpp:42 (lines_tests+0x1234)"
QT_LIST = "    #1 <null> <null> (libQt6Core.so.6+0x34730e)"
QT_ALLOC = "    #1 QArrayData::allocate(QArrayData**, long long) <null> (libQt6Core.so.6+0x1f72b2)"
GTEST = "    #2 void testing::internal::HandleExceptionsInMethodIfSupported<>() <null> (lines_tests+0x450d6)"
STDCXX = "    #2 <null> <null> (libstdc++.so.6+0xd44a2)"
LIBC = "    #3 __libc_start_call_main ../sysdeps/nptl/libc_start_call_main.h:58 (libc.so.6+0x27249)"
RUNTIME = "    #0 memmove sanitizer_common_interceptors.inc:810 (libtsan.so.2+0x5dc76)"
LOST = "    [failed to restore the stack]"
# The allocator's side of an access, and Qt's code that called it.
FREE = "    #0 free tsan_interceptors_posix.cpp:706 (libtsan.so.2+0x47e82)"
DELETE = "    #0 operator delete[](void*) tsan_new_delete.cpp:132 (libtsan.so.2+0x8699d)"
REALLOC = "    #0 realloc tsan_interceptors_posix.cpp:680 (libtsan.so.2+0x4302f)"
MALLOC = "    #0 malloc tsan_interceptors_posix.cpp:647 (libtsan.so.2+0x3ebb8)"
MEMCPY = "    #0 memcpy sanitizer_common_interceptors.inc:827 (libtsan.so.2+0x5dda6)"
# Our drop of a reference to a QByteArray's data, inline in our code.
ATOMIC_SUB = "    #0 std::__atomic_base<int>::fetch_sub(int) /usr/include/c++/12/bits/atomic_base.h:628 (kelvo_tests+0x14891e)"
DEREF = "    #1 QBasicAtomicInteger<int>::deref() /usr/include/x86_64-linux-gnu/qt6/QtCore/qbasicatomic.h:66 (kelvo_tests+0x1)"
QT_NETWORK = "    #1 <null> <null> (libQt6Network.so.6+0xdbcfa)"
QT_REALLOC = "    #1 QArrayData::reallocateUnaligned() <null> (libQt6Core.so.6+0x1f7367)"
OUR_SLOT = (
    f"    #2 QKHttpChannel::onReadyRead() {qt_own_races.ROOT}app/kelvo/QKHttpChannel.cpp:287 (kelvo_tests+0x300fdc)"
)


# Qt's own frames of the real reports: the HTTP thread's request end and received-data loop (QtNetwork),
# Qt's reads through a reference of its own, QUrl's destructor freeing the URL's parts.
REQUEST_END_BUFFER = "    #1 <null> <null> (libQt6Network.so.6+0xdbcfa)"
REQUEST_END_NAME = "    #1 <null> <null> (libQt6Network.so.6+0xdbdc3)"
REQUEST_END_VALUE = "    #1 <null> <null> (libQt6Network.so.6+0xdbda1)"
UNLISTED_FREE = "    #1 <null> <null> (libQt6Network.so.6+0xdbd00)"
RECEIVED_DATA_END = "    #1 <null> <null> (libQt6Network.so.6+0xdfdc9)"
REPLY_READ = "    #2 <null> <null> (libQt6Network.so.6+0xe27f3)"
DETACH_COPY = "    #2 QByteArray::reallocData(long long, QArrayData::AllocationOption) <null> (libQt6Core.so.6+0x1bba72)"
RING_READ = "    #2 QRingBuffer::read(char*, long long) <null> (libQt6Core.so.6+0x22f647)"
KEPT_READ = "    #2 QByteArray::QByteArray(char const*, long long) <null> (libQt6Core.so.6+0x1ba16d)"
URL_END = "    #1 QUrl::~QUrl() <null> (libQt6Core.so.6+0x10d4e9)"
HEADER_INSERT = "    #2 QByteArray::insert(long long, QByteArrayView) <null> (libQt6Core.so.6+0x1bb39b)"
URL_APPEND = "    #2 QString::append(QChar const*, long long) <null> (libQt6Core.so.6+0x1d4eba)"
OUR_DESTRUCTOR = (
    f"    #2 QKHttpCmdChannel::~QKHttpCmdChannel() {qt_own_races.ROOT}app/kelvo/QKHttpCmdChannel.cpp:21 (kelvo_tests+0x48dce3)"
)
# Lines of ours a frame may name. The filter reads no source: what a statement's text calls (an event loop's
# run beside our own detach on one line) says nothing of who made the access.
CALLERS = tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False)
CALLERS.write(
    "\n".join(
        [
            "    ASSERT_TRUE(pump([&] { return handlers.answers.size() == 1; }));",  # 1: the event loop
            "    raw.detach();",  # 2: our detach of a kept header
            "    EXPECT_TRUE(serveUntil([&] { QByteArray raw = QByteArray::fromRawData(p, n); raw.detach(); return true; }));",
        ]
    )
)
CALLERS.close()


def caller(line, name="KelvoCallsTest_ServerTimeOffset_Test::TestBody()"):
    return f"    #5 {name} {CALLERS.name}:{line} (kelvo_tests+0x27b31a)"


# A test's pump: Qt's event loop runs under it, and Qt delivers each event through the test main's notify.
PUMP = caller(1)
DELIVERY = (
    f"    #3 qp::testing::QtDeliveryApplication::notify(QObject*, QEvent*) {qt_own_races.ROOT}testing/test_main_qt.cpp:28"
    " (kelvo_tests+0x4a1b2c)"
)
# The test main making and destroying the application: Qt ends its own threads and pools there.
APP_END = f"    #2 qp::testing::QtDeliveryApplication::run(int&, char**) {qt_own_races.ROOT}testing/test_main_qt.cpp:22 (kelvo_tests+0x4a1c00)"
MAIN = f"    #2 main {qt_own_races.ROOT}testing/test_main_qt.cpp:42 (kelvo_tests+0x4a1d00)"
QT_NOTIFY = "    #4 QCoreApplication::notifyInternal2(QObject*, QEvent*) <null> (libQt6Core.so.6+0x1488e8)"
UNDER_PUMP = [DELIVERY, QT_NOTIFY, PUMP]
# Qt calling a function of ours (a slot), which called into Qt: the slot shows by Qt's place that called it.
QT_CALLS_OURS = "    #3 <null> <null> (libQt6Core.so.6+0x16b0f3)"
TEST_BODY = "    #3 void testing::internal::HandleExceptionsInMethodIfSupported<>() <null> (tsan_planted_tests+0x77586)"
# Who allocated the block (the report's "Location is heap block" part).
BY_QT = [MALLOC, QT_ALLOC]
BY_US = [MALLOC, QT_ALLOC, OUR_SLOT, LIBC]


def report(current, previous, allocated=None):
    # A previous stack starting with an atomic operation is an atomic access.
    kind = "atomic write of size 4" if previous and "atomic" in previous[0] else "write of size 8"
    location = []
    if allocated is not None:
        location = ["", "  Location is heap block of size 64 at 0x7b1400000e40 allocated by thread T2:"] + allocated
    return "\n".join(
        ["WARNING: ThreadSanitizer: data race (pid=1)", "  Write of size 8 at 0x7b1400000e70 by thread T2:"]
        + current
        + ["", f"  Previous {kind} at 0x7b1400000e70 by main thread:"]
        + previous
        + location
        + ["", "SUMMARY: ThreadSanitizer: data race"]
    )


class SetApart(unittest.TestCase):
    def test_cases(self):
        cases = [
            # Qt's posted-event list on one of Qt's threads against the list's allocation on another.
            ("Qt on both sides", [RUNTIME, QT_LIST], [RUNTIME, QT_ALLOC], True),
            # The same top frames with our function further down one side: ours.
            ("ours below Qt's top frame", [RUNTIME, QT_LIST], [RUNTIME, QT_ALLOC, OURS, LIBC], False),
            # The function that called Qt shows only as its caller: a test body as the test framework, a
            # thread's function as libstdc++.
            ("a test body calling Qt", [RUNTIME, QT_LIST], [RUNTIME, QT_ALLOC, GTEST, LIBC], False),
            ("a thread's function calling Qt", [RUNTIME, QT_LIST], [RUNTIME, QT_ALLOC, STDCXX], False),
            ("ours on the current side", [RUNTIME, QT_LIST, OURS], [RUNTIME, QT_ALLOC, LIBC], False),
            # A side whose stack is lost may be ours.
            ("a lost stack", [RUNTIME, QT_LIST], [LOST], False),
            ("a frame of no module", [RUNTIME, QT_LIST], ["    #1 <null> <null>"], False),
            # Qt delivering an event under a test's pump, no code of ours in between: Qt's own work.
            ("Qt delivering an event under our pump", [RUNTIME, QT_LIST] + UNDER_PUMP, [RUNTIME, QT_ALLOC], True),
            ("Qt delivering on both threads", [RUNTIME, QT_LIST] + UNDER_PUMP, [RUNTIME, QT_ALLOC, DELIVERY], True),
            ("a slot of ours in the delivery", [RUNTIME, QT_LIST, QT_CALLS_OURS] + UNDER_PUMP, [RUNTIME, QT_ALLOC], False),
            ("a call of ours in the delivery", [RUNTIME, QT_LIST, OURS] + UNDER_PUMP, [RUNTIME, QT_ALLOC], False),
            ("an access of ours in the delivery", [OURS_ACCESS, DELIVERY], [RUNTIME, QT_ALLOC], False),
            ("the delivery frame further down", [RUNTIME, QT_LIST, PUMP, DELIVERY], [RUNTIME, QT_ALLOC], False),
            # Qt freeing its pool's lists as the application ends, against the pool's own thread.
            ("Qt at the application's end", [FREE, QT_LIST, APP_END], [REALLOC, QT_REALLOC], True),
            ("Qt under our main", [FREE, QT_LIST, MAIN], [REALLOC, QT_REALLOC], False),
        ]
        for name, current, previous, apart in cases:
            with self.subTest(name):
                self.assertEqual(bool(qt_own_races.not_ours(report(current, previous))), apart)

    def test_qt_memory_handed_over(self):
        # Qt's memory changing hands inside Qt: only a block Qt allocated on a thread running none of our code.
        # A free or a realloc names no block (the runtime has let go of it), so it never qualifies: our code
        # reading a block through a pointer it kept while Qt's thread frees it counts.
        qt_made = [MALLOC, QT_ALLOC]
        our_read = [MEMCPY, QT_NETWORK, OUR_SLOT, LIBC]
        cases = [
            ("Qt's own thread made the block, Qt reads it under our slot", our_read, qt_made, BY_QT, True),
            ("the block allocated under our code", our_read, qt_made, BY_US, False),
            ("the block's allocation stack lost", our_read, qt_made, [LOST], False),
            ("both threads in our code", [REALLOC, QT_REALLOC, GTEST, LIBC], [MALLOC, QT_ALLOC, STDCXX], BY_QT, False),
            ("copies only", [MEMCPY, QT_NETWORK], our_read, BY_QT, False),
            ("the other access made by our code", [FREE, QT_NETWORK], [OURS_ACCESS, LIBC], BY_QT, False),
            ("the allocator called by our code", [FREE, OURS], [MEMCPY, QT_NETWORK], BY_QT, False),
            ("a buffer freed by Qt's thread under our read", [DELETE, QT_NETWORK], our_read, None, False),
            ("Qt's thread freeing beside a lost stack", [FREE, QT_NETWORK], [LOST], None, False),
            # Our drop of a reference is ordered before Qt's free by the glue (QtHandoffs.cpp), not set apart.
            ("our reference drop", [FREE, QT_NETWORK], [ATOMIC_SUB, DEREF, OUR_SLOT, LIBC], None, False),
        ]
        for name, current, previous, allocated, apart in cases:
            with self.subTest(name):
                self.assertEqual(bool(qt_own_races.not_ours(report(current, previous, allocated))), apart)

    def test_http_thread_ending_a_request(self):
        # Trimmed from the API client's and the planted reports: Qt's HTTP thread lets go of what it shares
        # with the reply after Qt on the reply's thread read it through a reference of its own.
        cases = [
            ("the reply's zero-copy buffer", [DELETE, REQUEST_END_BUFFER], [MEMCPY, REPLY_READ, OUR_SLOT, LIBC], True),
            ("a header's name, copied on detaching", [FREE, REQUEST_END_NAME], [MEMCPY, DETACH_COPY] + UNDER_PUMP, True),
            # A ring buffer reads only the chunks it holds, whoever asked it to.
            ("received data read by the ring buffer", [FREE, RECEIVED_DATA_END], [MEMCPY, RING_READ, QT_CALLS_OURS] + UNDER_PUMP, True),
            ("the ring buffer under a call of ours", [FREE, RECEIVED_DATA_END], [MEMCPY, RING_READ, OUR_SLOT], True),
            ("a detaching copy on Qt's own thread", [FREE, REQUEST_END_NAME], [MEMCPY, DETACH_COPY], True),
            # Our code detaching QByteArray::fromRawData over a header it kept: the same frame of Qt's.
            ("our detach of a kept header", [FREE, REQUEST_END_NAME], [MEMCPY, DETACH_COPY, caller(2)], False),
            # On one line with a run of the event loop: the frame is ours, whatever the line's text calls.
            ("our detach inside a one-line wait condition", [FREE, REQUEST_END_NAME], [MEMCPY, DETACH_COPY, caller(3), PUMP], False),
            ("a detaching copy under a pump's own frame", [FREE, REQUEST_END_NAME], [MEMCPY, DETACH_COPY, PUMP], False),
            ("a detaching copy called by a slot of ours", [FREE, REQUEST_END_NAME], [MEMCPY, DETACH_COPY, QT_CALLS_OURS] + UNDER_PUMP, False),
            ("a detaching copy under a call of ours", [FREE, REQUEST_END_NAME], [MEMCPY, DETACH_COPY, OUR_SLOT], False),
            # Our code reading a header through a pointer it kept past the reply.
            ("a kept pointer read through Qt", [FREE, REQUEST_END_VALUE], [MEMCPY, KEPT_READ, TEST_BODY], False),
            # The HTTP thread's end comes long after the reply's thread last touched what it frees.
            ("beside a lost stack", [FREE, REQUEST_END_VALUE], [LOST], True),
            ("a lost stack on the freeing side", [LOST], [MEMCPY, KEPT_READ, TEST_BODY], False),
            ("a free at no listed place", [FREE, UNLISTED_FREE], [MEMCPY, REPLY_READ, OUR_SLOT], False),
            ("a read at no listed place", [DELETE, REQUEST_END_BUFFER], [MEMCPY, QT_NETWORK, OUR_SLOT], False),
            ("the free on a thread of ours", [FREE, REQUEST_END_NAME, OURS], [MEMCPY, DETACH_COPY] + UNDER_PUMP, False),
            ("the free in Qt's delivery on its own thread", [FREE, REQUEST_END_NAME, DELIVERY], [MEMCPY, DETACH_COPY], True),
        ]
        places = qt_own_races.QTNETWORK_REQUEST_END
        reads = qt_own_races.QTNETWORK_HELD_READS
        for name, current, previous, apart in cases:
            with self.subTest(name):
                self.assertEqual(bool(qt_own_races.not_ours(report(current, previous), None, places, reads)), apart)
        with self.subTest("another QtNetwork build"):
            text = report([DELETE, REQUEST_END_BUFFER], [MEMCPY, REPLY_READ, OUR_SLOT])
            self.assertFalse(qt_own_races.not_ours(text))

    def test_lost_stacks_explained_by_the_same_process(self):
        # A partner lost to the runtime's history is set apart only when the same process shows the same free
        # (same thread, same place, the same small block) with both stacks restored and set apart. Trimmed
        # from the API client's reports.
        def at(address, current, previous, thread="T1"):
            return report(current, previous).replace("0x7b1400000e70 by thread T2", f"0x{address:x} by thread {thread}")

        restored_name = at(0x7B080059FFD0, [FREE, REQUEST_END_NAME], [MEMCPY, DETACH_COPY] + UNDER_PUMP)
        lost_name = at(0x7B080059FFD8, [FREE, REQUEST_END_NAME], [LOST])
        lost_value = at(0x7B0800600010, [FREE, REQUEST_END_VALUE], [LOST])
        pinned = (qt_own_races.QTCORE_LISTS, qt_own_races.QTNETWORK_REQUEST_END, qt_own_races.QTNETWORK_HELD_READS, None)
        cases = [
            ("the same free restored", [restored_name, lost_name], 0, 1),
            ("alone: a kept read of ours whose stack was dropped", [lost_name], 1, 0),
            ("another place, where nothing of Qt's was seen", [restored_name, lost_value], 1, 0),
            # Qt's own read of a header's name seen once in the process explains one lost partner there.
            ("another block at a place Qt was seen reading", [restored_name, lost_name.replace("59ffd8", "5a4610")], 0, 1),
            ("two other blocks there, one read of Qt's seen", [restored_name, lost_name.replace("59ffd8", "5a4610"), lost_name.replace("59ffd8", "5a5610")], 1, 1),
            # The same block is a small one (a header's data follows its own header): 2 KiB away is another,
            # which spends the one read of Qt's seen there, so a third block's lost partner counts.
            ("the same small block, then two others", [restored_name, lost_name, lost_name.replace("59ffd8", "5a07d0"), lost_name.replace("59ffd8", "5a5610")], 1, 2),
            ("the same block on another thread", [restored_name, lost_name.replace("thread T1", "thread T7")], 0, 1),
        ]
        for name, reports, ours, lost in cases:
            with self.subTest(name):
                found, set_apart, _ = qt_own_races.judge(reports, pinned)
                self.assertEqual((len(found), set_apart), (ours, lost))
        # Another suite of the run showing Qt's own read at that place restored explains as many lost partners
        # there; the same block or thread means nothing across processes.
        elsewhere = qt_own_races.restored_places([restored_name], pinned)
        evidence_cases = [
            ("alone, Qt's read seen there in another suite", [lost_name], elsewhere, 0, 1),
            ("two lost, one read of Qt's seen elsewhere", [lost_name, lost_name.replace("59ffd8", "5a5610")], elsewhere, 1, 1),
            ("another place than the one seen elsewhere", [lost_value], elsewhere, 1, 0),
            ("nothing seen elsewhere", [lost_name], [], 1, 0),
        ]
        for name, reports, evidence, ours, lost in evidence_cases:
            with self.subTest(name):
                found, set_apart, _ = qt_own_races.judge(reports, pinned, evidence)
                self.assertEqual((len(found), set_apart), (ours, lost))

    def test_last_copy_of_a_value_let_go(self):
        # Trimmed from the API client's reports: our channel's destructor lets go of the last copy of its URL,
        # a test's pump of a request's header, after Qt's HTTP thread read them through its own copy.
        our_end = [FREE, URL_END, OUR_DESTRUCTOR, PUMP]
        header_end = [FREE, "    #1 <null> <null> (libQt6Network.so.6+0x73cf1)", PUMP]
        variant_end = [FREE, "    #1 QVariant::~QVariant() <null> (libQt6Core.so.6+0x1770de)", PUMP]
        cases = [
            ("a URL read by Qt's own thread", our_end, [MEMCPY, URL_APPEND], True),
            ("a request's header", header_end, [MEMCPY, HEADER_INSERT], True),
            ("a variant", variant_end, [MEMCPY, HEADER_INSERT], True),
            ("read under our code", our_end, [MEMCPY, URL_APPEND, OUR_SLOT], False),
            ("beside a lost stack", our_end, [LOST], False),
            ("another free against Qt's own read", [FREE, QT_NETWORK, OURS], [MEMCPY, URL_APPEND], False),
        ]
        values = qt_own_races.QTNETWORK_VALUE_ENDS
        for name, current, previous, apart in cases:
            with self.subTest(name):
                self.assertEqual(bool(qt_own_races.not_ours(report(current, previous), None, None, None, values)), apart)
        with self.subTest("another QtNetwork build"):
            self.assertFalse(qt_own_races.not_ours(report(header_end, [MEMCPY, HEADER_INSERT])))

    def test_array_grown_by_qt_thread(self):
        # Trimmed from the API client's report: Qt's HTTP thread grows an array Qt made while our channel
        # sent its request.
        grown = [REALLOC, QT_REALLOC]
        made_under_us = [MALLOC, QT_ALLOC, OUR_SLOT, LIBC]
        cases = [
            ("made under our call, grown by Qt's thread", grown, made_under_us, True),
            ("grown under our code", grown + [OURS], [MALLOC, QT_ALLOC], False),
            ("read by us, grown by Qt's thread", grown, [MEMCPY, QT_NETWORK, OUR_SLOT], False),
            # Only the array's sole owner grows it in place: a partner whose stack is lost is old history.
            ("beside a lost stack", grown, [LOST], True),
            ("made by our own allocation", grown, [MALLOC, OURS], False),
            # Grown as Qt delivered an event on its thread, then by Qt under a slot of ours on the main thread.
            ("grown by Qt's delivery, then under our slot", [REALLOC, QT_REALLOC, QT_CALLS_OURS] + UNDER_PUMP, grown + [DELIVERY], True),
            ("grown by two threads of ours", grown + [OURS], grown + [GTEST, LIBC], False),
            ("Qt's free of an array against its making", [FREE, QT_NETWORK], made_under_us, False),
        ]
        for name, current, previous, apart in cases:
            with self.subTest(name):
                self.assertEqual(bool(qt_own_races.not_ours(report(current, previous))), apart)

    def test_queued_call_argument(self):
        # Trimmed from the API client's report: a queued call's argument Qt's HTTP thread made, destroyed by Qt
        # on the main thread once delivered under a test's pump.
        destroyed = [FREE, "    #1 QMetaType::destroy(void*) const <null> (libQt6Core.so.6+0x13aebe)", PUMP]
        cases = [
            ("made by Qt's own thread", destroyed, [MALLOC, QT_ALLOC], True),
            ("made under our code", destroyed, [MALLOC, QT_ALLOC, OUR_SLOT], False),
            ("written by Qt's own thread", destroyed, [MEMCPY, QT_NETWORK], False),
            ("beside a lost stack", destroyed, [LOST], False),
        ]
        for name, current, previous, apart in cases:
            with self.subTest(name):
                self.assertEqual(bool(qt_own_races.not_ours(report(current, previous))), apart)

    def test_qt_lists(self):
        # With the list places known: Qt's own list code against Qt's allocation, our code only below it.
        places = {0x34730E: "a thread's posted-event list"}
        cases = [
            ("the list's allocation under our call", [RUNTIME, QT_LIST], [RUNTIME, QT_ALLOC, OURS, LIBC], True),
            ("beside a lost stack", [RUNTIME, QT_LIST], [LOST], True),
            ("an access made by our code", [RUNTIME, QT_LIST], [OURS_ACCESS, LIBC], False),
            ("Qt's array code at no listed place", [RUNTIME, QT_ALLOC, OURS], [LOST], False),
        ]
        for name, current, previous, apart in cases:
            with self.subTest(name):
                self.assertEqual(bool(qt_own_races.not_ours(report(current, previous), places)), apart)


if __name__ == "__main__":
    unittest.main()
