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
code of ours entered). Every event Qt delivers passes through the test main's
QtDeliveryApplication::notify, and its run makes and destroys the application (testing/test_main_qt.cpp): an
access Qt makes while delivering an event, or in the application's making or end (Qt ending its own threads and
pools), with no code of ours in between, has one of those frames right below its own, read by its name. Such an
access is Qt's own work, like one with nothing below it; one with any other frame below its own runs under a function of ours, which
called into Qt itself (a frame of ours) or was called by Qt (a slot, a handler: a frame of Qt's).

Seven kinds are set apart:
1. Every stack restored, and no thread runs code of ours.
2. Pinned to one exact build of QtCore (its build id): a race inside a thread's posted-event list, changed
   under Qt's own mutex by whichever thread posts an event, with one access at a listed place of QtCore's
   list code and every restored access made by QtCore; with another QtCore build nothing is.
3. Qt's own memory changing hands between threads inside Qt, whatever the build: a block Qt allocated on a
   thread running none of our code (the report's "allocated by" stack), both accesses made by Qt (their own
   frames are Qt's), one of them Qt's allocator traffic (malloc, realloc, free, new, delete), one thread
   running none of our code; our code calling into Qt on the other thread is allowed. Qt grows a thread's
   posted-event list under that list's mutex and hands shared data over through its reference counts, Qt's
   atomics and futexes, so the growth looks unordered with the other thread's last use. A free or a realloc
   never qualifies: the runtime names no block for the memory it is freeing, so a block our code kept a
   pointer into and Qt's thread frees under our read (testing/tsan/PlantedRaceTest.cpp plants one) counts.
4. Pinned to one exact build of QtNetwork: Qt's HTTP thread ending a request (its per-request object's
   destructor) frees its end of the zero-copy download buffer or of a reply header, shared with the reply,
   after Qt on the reply's thread read it through a reference of its own (the reply copying out of its
   download buffer, a detaching copy of a QByteArray as Qt's own work, a ring buffer reading the chunks it
   holds under any caller), or in its loop handing received data to the reply, after the reply read it; the
   reference counts are Qt's atomics. Our code reading that memory through a pointer it kept counts, also
   through Qt's detaching copy called by a function of ours (testing/tsan/PlantedRaceTest.cpp plants both).
5. The last copy of a Qt value let go on any thread (QUrl's or QVariant's destructor, or, pinned to the
   QtNetwork build, that of a request's headers) against a read made by Qt on a thread running none of our
   code, through a copy of the value of Qt's own; the parts are shared by a count inside Qt.
6. Whatever the build: Qt growing an array in place (QArrayData::reallocateUnaligned, which only the array's
   sole owner does) as its own work, against the array's making (QArrayData::allocate) or growth in place by
   Qt, on any thread and under any call: the array passed between the threads through Qt's own lists and
   counts, its owner on one side having let go before the other grew it. Only the allocator's traffic meets
   here, no read or write of the array.
7. Whatever the build: a queued call's argument destroyed by Qt once delivered (QMetaType::destroy) against its
   making by Qt on a thread running none of our code: Qt copies the arguments inside the emission, after
   the start QtHandoffs.cpp keys it by, and a delivery may come before the emission's end.
A stack that could not be restored may be ours: the runtime keeps a bounded history per thread, so a plain
read of ours through a kept pointer loses its stack when our thread works on long enough before Qt's free.
Rules 2, 4 and 6 accept a lost partner only where Qt's pinned places explain it: the same free or growth (same
thread, same place, an address of the same small block) set apart with both stacks restored in the same
process; else as many lost partners at a place as reports at that place were set apart with both stacks
restored, in the same process or in the run's other suites (Qt's own reads there are seen; a lost one is the
same with its history gone; under load a long test may keep none of its own). A planted race is judged alone.
Every other lost partner counts as ours (a place of Qt's where the run
shows no read of Qt's), and the run says how many were set apart. A lost partner beside a free is
never the block's making: testing/tsan/QtHandoffs.cpp orders every block's making before its free (Qt's
blocks handed between threads under its own locks: a pool's task and queue page, a new thread's list of
objects moved to it, a connection's argument types), and our own drop of a reference to Qt's shared data
before Qt frees it.
What 2, 4 and 6 can hide: our code touching, through a pointer it kept, memory at those places of Qt's in a
part of the block other than the first one the runtime finds racing (it reports one race per free), and a
read of ours there whose stack was lost, where the run shows as many of Qt's own reads with their stacks.

    qt_own_races.py [--expect PATTERN] [--evidence OTHER_FILE]... REPORT_FILE...
        prints "<reports> <ours> <set apart beside a lost stack>" and lists the others on stderr (one file per
        process); with --expect, only reports of ours matching PATTERN count
"""
import pathlib
import re
import sys

# Frames of our code name a file of this tree (the tests are built with line tables).
ROOT = str(pathlib.Path(__file__).resolve().parents[2]) + "/"

QTCORE = pathlib.Path("/usr/lib/x86_64-linux-gnu/libQt6Core.so.6")
QTNETWORK = pathlib.Path("/usr/lib/x86_64-linux-gnu/libQt6Network.so.6")
QTCORE_BUILD_ID = "6976b895aa51ea4619aaa4d7f19f2b055ad05f7d"  # Debian 12's libqt6core6 6.4.2+dfsg-10
# Places in QtCore's list code (found from the disassembly and the reports' addresses).
QTCORE_LISTS = {
    # A thread's posted-event list: making room, inserting by priority, taking events out on its thread.
    0x34730E: "a thread's posted-event list",
    0x1EDC4C: "a thread's posted-event list",
    0x1F0BBA: "a thread's posted-event list",
}
QTNETWORK_BUILD_ID = "6e775df22236c21ac93e244a3940c47d97120ab4"  # Debian 12's libqt6network6 6.4.2+dfsg-10
# The HTTP thread letting go of what it shares with the reply: in the destructor of its per-request object
# (whose members are proxies, TLS and HTTP/2 settings, the received headers, the shared download buffer), and
# in its loop handing received data to the reply (emit, then drop its own copy); found from the disassembly.
QTNETWORK_REQUEST_END = {
    0xDBCFA: "its zero-copy download buffer",
    0xDBDA1: "a reply header's value",
    0xDBDC3: "a reply header's name",
    0xDFCF7: "received data handed to the reply",
    0xDFDC9: "received data handed to the reply",
}
# Qt reading that memory through a reference it holds: the reply copying out of its zero-copy buffer.
QTNETWORK_HELD_READS = {0xE27F3}
# Exported functions of Qt that read shared data through a reference of their own: a ring buffer (a
# QIODevice's) reading the chunks it holds, whoever called it; a detaching copy, only as Qt's own work (no
# frame below it, or Qt's event delivery): a function of ours calling it may be detaching
# QByteArray::fromRawData over memory it kept.
HELD_READ_FUNCTIONS = re.compile(r"^\s+#\d+ (QByteArray::reallocData|QRingBuffer::read)\(")
# The frame right below an access Qt made as its own work, no code of ours in between: delivering an event, or
# making or destroying the application (testing/test_main_qt.cpp).
QT_DELIVERY = re.compile(r"^\s+#\d+ qp::testing::QtDeliveryApplication::(?:notify|run)\(")
# The last copy of a Qt value let go, freeing its parts (Qt's copies on other threads share them by count):
# exported destructors, and the destructor of a request's headers in QtNetwork (pinned with the build).
VALUE_END = re.compile(r"^\s+#\d+ (?:QUrl::~QUrl|QVariant::~QVariant)\(\)")
QTNETWORK_VALUE_ENDS = {0x73CF1: "a request's header", 0x73D11: "a request's header"}
# A queued call's arguments, copied by Qt on the emitting thread and destroyed by Qt once delivered.
ARGUMENT_END = re.compile(r"^\s+#\d+ QMetaType::destroy\(void\*\) const")
# Qt's arrays (QList, QByteArray, QString): made by QArrayData::allocate, grown in place by reallocate.
ARRAY_MADE = re.compile(r"^\s+#\d+ QArrayData::allocate\(")
ARRAY_GROWN = re.compile(r"^\s+#\d+ QArrayData::reallocateUnaligned\(")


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


class Access:
    """One access of a report (or the allocation of its block): its frames outside the runtime as (module,
    offset, ours), `ours` when the frame is in one of our programs (not a shared library: our code is linked
    in statically) or of no known module; frames is None when the stack could not be restored."""

    def __init__(self, frames, allocator, held_read=False, delivering=False):
        self.frames = frames
        self.delivering = delivering  # made by Qt, with Qt's event delivery right below its own frame
        self.allocator = allocator
        self.held_read = held_read  # made by an exported Qt function that reads through its own reference
        self.named_value_end = False  # a free by the exported destructor of a Qt value
        self.array = None  # "made" or "grown": Qt's array code calling the allocator
        self.argument_end = False  # a free by QMetaType::destroy (a queued call's argument, once delivered)

    def own(self):
        return self.frames[0]

    def made_by_us(self):
        return self.own()[2]

    def runs_our_code(self):
        """Whether a function of ours runs between this access and Qt's event loop (or the thread's start)."""
        return (len(self.frames) > 1 and not self.delivering) or self.made_by_us()

    def value_end(self, pinned):
        """A free by the destructor of a Qt value, named or at a pinned place of QtNetwork."""
        if self.named_value_end:
            return True
        at = self.frames[0] if self.frames else None
        return self.allocator and at is not None and at[0].startswith("libQt6Network.so") and at[1] in (pinned or {})

    def qt_allocator_alone(self):
        """Qt's allocator traffic on a thread running none of our code."""
        return bool(self.frames) and self.allocator and not self.runs_our_code() and self.own()[0].startswith("libQt6")


def stack(lines, at, texts=None):
    """The frames of the stack starting below line `at`, and its first frame's line (None when lost); the
    frames' lines (outside the runtime) are added to `texts` when given."""
    frames = []
    first = None
    for follow in lines[at + 1 :]:
        if "[failed to restore the stack]" in follow:
            return None, None
        if not FRAME.match(follow):
            break
        match = MODULE.search(follow)
        if match and "libtsan" in match.group(1):
            continue
        module = match.group(1) if match else "?"
        offset = int(match.group(2), 16) if match else -1
        ours = not match or ROOT in follow or not SHARED_LIBRARY.search(module)
        frames.append((module, offset, ours))
        if texts is not None:
            texts.append(follow)
        if first is None:
            first = follow
    return frames, first


def delivering(texts):
    """Whether an access made by Qt (texts[0]) runs in Qt's delivery of an event, no code of ours between."""
    return len(texts) > 1 and bool(QT_DELIVERY.match(texts[1]))


def held_read_by_qt(texts):
    """Whether a held-read function at texts[0] reads for Qt: a ring buffer always, a detaching copy as Qt's
    own work only."""
    if HELD_READ_FUNCTIONS.match(texts[0]).group(1) == "QRingBuffer::read":
        return True
    return len(texts) == 1 or delivering(texts)


def accesses(report):
    lines = report.splitlines()
    result = []
    for i, line in enumerate(lines):
        if not ACCESS.match(line):
            continue
        texts = []
        frames, first = stack(lines, i, texts)
        allocator = i + 1 < len(lines) and bool(ALLOCATOR.match(lines[i + 1]))
        held = bool(first and HELD_READ_FUNCTIONS.match(first)) and held_read_by_qt(texts)
        access = Access(frames, allocator, held, bool(frames) and not frames[0][2] and delivering(texts))
        access.header = line
        access.named_value_end = allocator and bool(first and VALUE_END.match(first))
        if allocator and first:
            access.array = "made" if ARRAY_MADE.match(first) else "grown" if ARRAY_GROWN.match(first) else None
            access.argument_end = bool(ARGUMENT_END.match(first))
        result.append(access)
    return result


LOST = " beside a lost stack"
ACCESS_AT = re.compile(r" at 0x([0-9a-f]+) by (main thread|thread T\d+)")


def places(report):
    """(thread, module, offset, address) of each restored access of a report."""
    result = []
    for access in accesses(report):
        match = ACCESS_AT.search(access.header)
        if access.frames and match:
            result.append((match.group(2), access.own()[0], access.own()[1], int(match.group(1), 16)))
    return result


def explained(lost_report, set_apart, used, evidence=()):
    """Whether a report set apart beside a lost stack is accounted for by Qt's pinned places: the same free or
    growth (same thread, same place, an address of the same small block) set apart with both stacks restored
    in the same process; else one more such report at the same place, in the same process or in `evidence`
    (the places of such reports in the run's other suites, same Qt build), each explaining one lost partner
    (Qt's own reads there are seen, this one's history is gone). Anything else may be a read of ours whose
    stack the runtime dropped while our thread went on working. `used` counts what was spent per place and
    thread."""
    for thread, module, offset, address in places(lost_report):
        if any((t, m, o) == (thread, module, offset) and abs(a - address) < 64 for t, m, o, a in set_apart):
            return True
        seen = sum(1 for _, m, o, _ in set_apart if (m, o) == (module, offset))
        seen += sum(1 for m, o in evidence if (m, o) == (module, offset))
        if used.get((module, offset), 0) < seen:
            used[(module, offset)] = used.get((module, offset), 0) + 1
            return True
    return False


ALLOCATED = re.compile(r"^  Location is heap block .* allocated by (?:main thread|thread T\d+):")


def allocation(report):
    """The stack that allocated the report's heap block, as an Access; None when the report names none (the
    runtime names none for memory being freed)."""
    lines = report.splitlines()
    for i, line in enumerate(lines):
        if ALLOCATED.match(line):
            texts = []
            frames = stack(lines, i, texts)[0]
            qt_delivering = bool(frames) and not frames[0][2] and delivering(texts)
            return Access(frames, i + 1 < len(lines) and bool(ALLOCATOR.match(lines[i + 1])), False, qt_delivering)
    return None


def not_ours(report, list_places=None, request_end=None, held_reads=None, value_ends=None):
    """What a report is about when none of our code takes part in it, else None. list_places, request_end,
    held_reads and value_ends are the pinned places of QtCore's lists and of QtNetwork's request end and
    values (empty for other builds)."""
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
        return listed[0] + ("" if all_restored else LOST)
    if len(found) != 2:
        return None
    # 4. Qt's HTTP thread ending a request, after Qt on the other thread read what it frees through a reference
    # (or beside a lost stack: the HTTP thread's end comes long after the reply's thread last touched it).
    for end, read in (found, found[::-1]):
        if end.frames is None:
            continue
        place = (request_end or {}).get(end.own()[1]) if end.own()[0].startswith("libQt6Network.so") else None
        held = read.frames is None or read.held_read or (
            read.own()[0].startswith("libQt6Network.so") and read.own()[1] in (held_reads or ())
        )
        if place and end.allocator and not end.runs_our_code() and held:
            return f"Qt's HTTP thread ending a request, {place}" + (LOST if read.frames is None else "")
    # 6. An array Qt made or grew (under our call too) grown in place by Qt as its own work (or beside a lost
    # stack: only the array's sole owner grows it in place).
    for grown, made in (found, found[::-1]):
        if grown.frames is not None and grown.array == "grown" and not grown.runs_our_code():
            if made.frames is None:
                return "Qt's array grown by Qt's own thread" + LOST
            if made.array in ("made", "grown"):
                return "Qt's array grown by Qt's own thread"
    if not all_restored:
        return None
    # 3. Qt's memory changing hands inside Qt: a block Qt allocated on a thread running none of our code, both
    # accesses made by Qt, one of them the allocator's, one thread running none of our code.
    block = allocation(report)
    if (
        block is not None
        and block.qt_allocator_alone()
        and all(a.own()[0].startswith("libQt6") and not a.made_by_us() for a in found)
        and any(a.allocator for a in found)
        and not all(a.runs_our_code() for a in found)
    ):
        return f"Qt's memory handed over inside Qt, {modules}"
    # 7. A queued call's argument Qt made on its own thread (inside the emission), destroyed by Qt once delivered.
    for end, made in (found, found[::-1]):
        qt_made = made.frames and made.allocator and not made.runs_our_code() and made.own()[0].startswith("libQt6")
        if end.argument_end and qt_made:
            return "a queued call's argument Qt made on its own thread, destroyed once delivered"
    # 5. The last copy of a Qt value (a URL, a variant, a request's headers) let go on one thread after Qt's own
    # thread read its parts through a copy of its own.
    for end, read in (found, found[::-1]):
        if end.value_end(value_ends) and not read.runs_our_code() and read.own()[0].startswith("libQt6"):
            return "the last copy of a Qt value let go after Qt's own thread read it"
    return None


def judge(reports, pinned=(None, None, None, None), evidence=()):
    """The reports of one process: (those of ours, how many were set apart beside a lost stack, what each
    set-apart one is). A lost stack is explained only by what the same process shows, or `evidence`: the
    (module, offset) places of the run's other processes' reports set apart with both stacks restored."""
    ours = []
    set_apart = []
    lost = []
    said = []
    for report in reports:
        what = not_ours(report, *pinned)
        if not what:
            ours.append(report)
        elif what.endswith(LOST):
            lost.append((report, what))
        else:
            set_apart.extend(places(report))
            said.append(what)
    used = {}
    lost_apart = 0
    for report, what in lost:
        if explained(report, set_apart, used, evidence):
            lost_apart += 1
            said.append(what + ", explained")
        else:
            ours.append(report)
    return ours, lost_apart, said


def read_reports(path):
    text = pathlib.Path(path).read_text(errors="replace")
    return ["WARNING:" + r for r in text.split("==================\nWARNING:")[1:]]


def restored_places(reports, pinned):
    """(module, offset) of each access of the reports set apart with both stacks restored."""
    return [
        (m, o)
        for report in reports
        if (what := not_ours(report, *pinned)) and not what.endswith(LOST)
        for _, m, o, _ in places(report)
    ]


def main(args):
    # --expect PATTERN: count only reports of ours that match it (a planted race's own report, not whatever
    # else its process happened to show). --evidence FILE (repeated): another suite's reports of this run,
    # whose restored reports at Qt's pinned places explain lost partners there (never given for a planted
    # race, which is judged alone).
    expect = None
    evidence_paths = []
    while args[:1] in (["--expect"], ["--evidence"]):
        if args[0] == "--expect":
            expect = re.compile(args[1], re.S)
        else:
            evidence_paths.append(args[1])
        args = args[2:]
    paths = args
    network = build_id(QTNETWORK) == QTNETWORK_BUILD_ID
    pinned = (
        QTCORE_LISTS if build_id(QTCORE) == QTCORE_BUILD_ID else {},
        QTNETWORK_REQUEST_END if network else {},
        QTNETWORK_HELD_READS if network else set(),
        QTNETWORK_VALUE_ENDS if network else {},
    )
    evidence = [place for path in evidence_paths for place in restored_places(read_reports(path), pinned)]
    total = counted = lost_apart = lost_ours = 0
    for path in paths:
        reports = read_reports(path)
        ours, lost, said = judge(reports, pinned, evidence)
        total += len(reports)
        counted += len([r for r in ours if expect is None or expect.search(r)])
        lost_apart += lost
        lost_ours += len([r for r in ours if (not_ours(r, *pinned) or "").endswith(LOST)])
        for what in said:
            print(f"  none of ours ({what}): {path}", file=sys.stderr)
    # Last: how many of ours are Qt's frees beside a lost stack that nothing in the process explains.
    print(total, counted, lost_apart, lost_ours)


if __name__ == "__main__":
    main(sys.argv[1:])
