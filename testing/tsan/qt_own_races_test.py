#!/usr/bin/env python3
"""What qt_own_races.py sets apart: reports with no frame of ours on either side, and Qt's own memory changing
hands inside Qt while one thread runs none of our code."""
import pathlib
import sys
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


def report(current, previous):
    # A previous stack starting with an atomic operation is an atomic access.
    kind = "atomic write of size 4" if previous and "atomic" in previous[0] else "write of size 8"
    return "\n".join(
        ["WARNING: ThreadSanitizer: data race (pid=1)", "  Write of size 8 at 0x7b1400000e70 by thread T2:"]
        + current
        + ["", f"  Previous {kind} at 0x7b1400000e70 by main thread:"]
        + previous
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
            # Qt's memory changing hands inside Qt: Qt's HTTP thread frees a reply's buffer that Qt read on the
            # main thread under our slot; Qt grows a thread's event list that Qt made under our call.
            ("a buffer freed by Qt's thread", [DELETE, QT_NETWORK], [MEMCPY, QT_NETWORK, OUR_SLOT, LIBC], True),
            ("a list grown by Qt's own thread", [REALLOC, QT_REALLOC], [MALLOC, QT_ALLOC, OURS, LIBC], True),
            # Both threads in our code: two threads of ours growing one array through Qt.
            ("both threads in our code", [REALLOC, QT_REALLOC, GTEST, LIBC], [MALLOC, QT_ALLOC, STDCXX], False),
            # No allocation or free: Qt copying into memory that Qt reads on the other side.
            ("copies only", [MEMCPY, QT_NETWORK], [MEMCPY, QT_NETWORK, OUR_SLOT], False),
            ("the other access made by our code", [FREE, QT_NETWORK], [OURS_ACCESS, LIBC], False),
            ("the allocator called by our code", [FREE, OURS], [MEMCPY, QT_NETWORK], False),
            # Qt's thread freeing data whose reference our code dropped: the count orders the drop before it.
            ("our reference drop", [FREE, QT_NETWORK], [ATOMIC_SUB, DEREF, OUR_SLOT, LIBC], True),
            ("an atomic of ours that is no drop", [FREE, QT_NETWORK], [ATOMIC_SUB, OUR_SLOT, LIBC], False),
            ("our drop against our thread's free", [FREE, QT_NETWORK, OURS], [ATOMIC_SUB, DEREF, OUR_SLOT], False),
            ("Qt's thread freeing beside a lost stack", [FREE, QT_NETWORK], [LOST], True),
            ("Qt's thread copying beside a lost stack", [MEMCPY, QT_NETWORK], [LOST], False),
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
