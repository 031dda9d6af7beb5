#!/usr/bin/env python3
"""Counts ThreadSanitizer reports, setting apart those in which none of our code takes part.

Qt is not instrumented and its locks are futexes ThreadSanitizer cannot see, so two of Qt's threads changing
one of Qt's private lists under Qt's own lock look like a race (a pool thread putting itself back on the
pool's idle list between tasks). The functions doing it are internal (no exported name), so a suppression
cannot name them.

How a report shows our code: ThreadSanitizer's stacks hold the library function that called into the runtime
(the access's own frame) and, below it, one frame for each instrumented function still running, named by the
place it was called from (so the innermost one shows as its caller: a test body calling Qt shows as the test
framework, a thread's function as libstdc++). Every instrumented function is built here, so a stack with any
frame below the access's own may be running code of ours, whatever those frames name; only a stack holding the
access's own frame alone, in a library, runs none of ours (Qt's own threads, Qt's event loop on a thread no
code of ours entered).

Three kinds are set apart:
1. Every stack restored, and no thread runs code of ours.
2. Pinned to one exact build of QtCore (its build id): a race inside two of Qt's private lists, changed under
   Qt's own mutex by whichever thread posts an event or moves an object to a thread, with one access at a
   listed place of QtCore's list code and every restored access made by QtCore; with another QtCore build
   nothing is.
3. Qt's own memory changing hands between threads inside Qt, whatever the build. Qt frees implicitly shared
   data (a QByteArray, QList or QSharedPointer: a reply's headers, its download buffer) on whichever thread
   drops the last reference, and grows a thread's posted-event list under that list's mutex; the reference
   counts and the mutex are Qt's atomics and futexes, so the free or the growth looks unordered with the other
   thread's last use. Set apart only when both accesses are made by Qt (their own frames are Qt's), one is Qt's
   allocator traffic (malloc, realloc, free, new, delete), and one thread runs no code of ours; our code
   calling into Qt on the other thread is allowed. Also when Qt's allocator traffic on a thread running none
   of our code meets our own drop of a reference to that data (an atomic decrement in Qt's inline deref(),
   which orders everything before it for whoever drops the last reference), or a stack that could not be
   restored. What this can hide: a call of ours into Qt that touches
   memory Qt's own thread frees or grows at the same moment, which only a call on an object owned by another
   thread can do. Two threads of ours calling Qt on one object without a lock still count
   (testing/tsan/PlantedRaceTest.cpp plants one).

    qt_own_races.py REPORT_FILE...   prints "<reports> <ours>" and lists the others on stderr
"""
import pathlib
import re
import sys

# Frames of our code name a file of this tree (the tests are built with line tables).
ROOT = str(pathlib.Path(__file__).resolve().parents[2]) + "/"

QTCORE = pathlib.Path("/usr/lib/x86_64-linux-gnu/libQt6Core.so.6")
QTCORE_BUILD_ID = "6976b895aa51ea4619aaa4d7f19f2b055ad05f7d"  # Debian 12's libqt6core6 6.4.2+dfsg-10
# Places in QtCore's list code (found from the disassembly and the reports' addresses).
QTCORE_LISTS = {
    # A thread's posted-event list: making room, inserting by priority, taking events out on its thread.
    0x34730E: "a thread's posted-event list",
    0x1EDC4C: "a thread's posted-event list",
    0x1F0BBA: "a thread's posted-event list",
    # A starting QThread freeing the list of objects moved to it before it ran.
    0x1F0E9C: "a new thread's list of objects moved to it",
    0x1F0EA9: "a new thread's list of objects moved to it",
}


def build_id(path):
    try:
        data = path.read_bytes()
    except OSError:
        return None
    at = data.find(b"GNU\x00")
    while at >= 0:
        # An ELF note: namesz, descsz, type (3 = build id), "GNU\0", then the id.
        descsz = int.from_bytes(data[at - 8 : at - 4], "little")
        kind = int.from_bytes(data[at - 4 : at], "little")
        if kind == 3 and 0 < descsz <= 64:
            return data[at + 4 : at + 4 + descsz].hex()
        at = data.find(b"GNU\x00", at + 4)
    return None

ACCESS = re.compile(r"^  (?:Previous )?(?:atomic )?(?:[Rr]ead|[Ww]rite) of size \d+ at ")
FRAME = re.compile(r"^\s+#\d+ ")
MODULE = re.compile(r"\((\S+?)\+0x([0-9a-f]+)\)\s*$")


# The runtime's functions that allocate, grow or free memory (the first frame of such an access).
ALLOCATOR = re.compile(r"^\s+#0 (?:malloc|calloc|realloc|free|operator (?:new|delete)(?:\[\])?)\b")
SHARED_LIBRARY = re.compile(r"\.so(?:\.|$)")
# Qt's inline reference drop (QByteArray, QString, QList and the like share their data by count).
DEREF = re.compile(r" QBasicAtomicInteger<[^>]*>::deref\(\) \S*/qt6/QtCore/qbasicatomic\.h:")


class Access:
    """One access of a report: its frames outside the runtime as (module, offset, ours), `ours` when the frame
    is in one of our programs (not a shared library: our code is linked in statically) or of no known module;
    frames is None when the stack could not be restored."""

    def __init__(self, frames, allocator, deref):
        self.frames = frames
        self.allocator = allocator
        self.deref = deref  # an atomic access dropping a reference to Qt's shared data (inline in our code)

    def own(self):
        return self.frames[0]

    def made_by_us(self):
        return self.own()[2]

    def runs_our_code(self):
        return len(self.frames) > 1 or self.made_by_us()

    def qt_allocator_alone(self):
        """Qt's allocator traffic on a thread running none of our code."""
        return self.frames is not None and self.allocator and not self.runs_our_code() and self.own()[0].startswith("libQt6")


def accesses(report):
    lines = report.splitlines()
    result = []
    for i, line in enumerate(lines):
        if not ACCESS.match(line):
            continue
        frames = []
        for follow in lines[i + 1 :]:
            if "[failed to restore the stack]" in follow:
                frames = None
                break
            if not FRAME.match(follow):
                break
            match = MODULE.search(follow)
            if match and "libtsan" in match.group(1):
                continue
            module = match.group(1) if match else "?"
            offset = int(match.group(2), 16) if match else -1
            ours = not match or ROOT in follow or not SHARED_LIBRARY.search(module)
            frames.append((module, offset, ours))
        allocator = i + 1 < len(lines) and bool(ALLOCATOR.match(lines[i + 1]))
        deref = " atomic " in line and any(DEREF.search(f) for f in lines[i + 1 : i + 1 + 8])
        result.append(Access(frames, allocator, deref))
    return result


def not_ours(report, list_places=None):
    """What a report is about when none of our code takes part in it, else None."""
    if "WARNING: ThreadSanitizer: data race" not in report:
        return None
    found = accesses(report)
    if len(found) < 2 or any(a.frames == [] for a in found):
        return None
    restored = [a for a in found if a.frames is not None]
    modules = " and ".join(sorted({a.own()[0] for a in restored}))
    all_restored = len(restored) == len(found)
    # 1. No thread runs code of ours.
    if all_restored and not any(a.runs_our_code() for a in found):
        return modules
    # 2. Qt's private lists: one access in their code, every access made by QtCore (a lost stack only beside it).
    made_by_qtcore = all(a.own()[0].startswith("libQt6Core.so") for a in restored)
    listed = [list_places[a.own()[1]] for a in restored if a.own()[1] in (list_places or {})]
    if made_by_qtcore and listed:
        return listed[0]
    # 3. Qt's memory changing hands inside Qt: both accesses made by Qt, one of them the allocator's, one thread
    # running none of our code; or Qt's allocator alone on its thread against our drop of a reference to the
    # same data, or beside a lost stack.
    if (
        all_restored
        and all(a.own()[0].startswith("libQt6") and not a.made_by_us() for a in found)
        and any(a.allocator for a in found)
        and not all(a.runs_our_code() for a in found)
    ):
        return f"Qt's memory handed over inside Qt, {modules}"
    if len(found) == 2:
        for qt, other in (found, found[::-1]):
            if qt.qt_allocator_alone() and other.frames is None:
                return f"Qt's memory handed over inside Qt, {qt.own()[0]} beside a lost stack"
            if qt.qt_allocator_alone() and other.deref:
                return f"Qt's memory handed over inside Qt, {qt.own()[0]} after our reference drop"
    return None


def main(paths):
    places = QTCORE_LISTS if build_id(QTCORE) == QTCORE_BUILD_ID else {}
    total = counted = 0
    for path in paths:
        text = pathlib.Path(path).read_text(errors="replace")
        for report in text.split("==================\nWARNING:")[1:]:
            report = "WARNING:" + report
            total += 1
            what = not_ours(report, places)
            if what:
                print(f"  none of ours ({what}): {path}", file=sys.stderr)
            else:
                counted += 1
    print(total, counted)


if __name__ == "__main__":
    main(sys.argv[1:])
