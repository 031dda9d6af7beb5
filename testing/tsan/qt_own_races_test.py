#!/usr/bin/env python3
"""What qt_own_races.py sets apart: only reports with no frame of ours on either side."""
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
LIBC = "    #3 __libc_start_call_main ../sysdeps/nptl/libc_start_call_main.h:58 (libc.so.6+0x27249)"
RUNTIME = "    #0 memmove sanitizer_common_interceptors.inc:810 (libtsan.so.2+0x5dc76)"
LOST = "    [failed to restore the stack]"


def report(current, previous):
    return "\n".join(
        ["WARNING: ThreadSanitizer: data race (pid=1)", "  Write of size 8 at 0x7b1400000e70 by thread T2:"]
        + current
        + ["", "  Previous write of size 8 at 0x7b1400000e70 by main thread:"]
        + previous
        + ["", "SUMMARY: ThreadSanitizer: data race"]
    )


class SetApart(unittest.TestCase):
    def test_cases(self):
        cases = [
            # Qt's posted-event list on its HTTP thread against the list's allocation in Qt's event loop.
            ("Qt on both sides", [RUNTIME, QT_LIST], [RUNTIME, QT_ALLOC, GTEST, LIBC], True),
            # The same top frames with our function further down one side: ours.
            ("ours below Qt's top frame", [RUNTIME, QT_LIST], [RUNTIME, QT_ALLOC, OURS, LIBC], False),
            ("ours on the current side", [RUNTIME, QT_LIST, OURS], [RUNTIME, QT_ALLOC, LIBC], False),
            # A side whose stack is lost may be ours.
            ("a lost stack", [RUNTIME, QT_LIST], [LOST], False),
            ("a frame of no module", [RUNTIME, QT_LIST], ["    #1 <null> <null>"], False),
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
