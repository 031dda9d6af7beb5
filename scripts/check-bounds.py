#!/usr/bin/env python3
"""Finds waits in the test run that allow a fixed time instead of a bound from testing/TestTiming.h.

A test waits for the condition it checks; what it allows that condition comes from testing/TestTiming.h, where
every bound is scaled for ThreadSanitizer and for the machine's load. This looks for the places a fixed time
slips back in: in C++ test code, test helpers and the drivers of fake peers (a wait, a deadline, a sleep or a
time-out with a number in it, or a Qt wait left at its own default), in SIPp scenarios (a receive that fails
after a fixed time), in CMake (ctest TIMEOUTs) and in the shell and Python scripts of the test run.

    check-bounds.py [ROOT]     prints each finding as FILE:LINE: what; exits 1 when there is one
    check-bounds.py --self-test

A time shorter than 100 ms in a wait is a polling step, not a bound, and is left alone; so is the fake clock's
time (its advance() and what the code under test is configured with), which is the subject of a test.
"""

import os
import re
import sys

# Where the test run's code lives (relative to the source root), and what is not test code inside it.
CPP_DIRS_RE = re.compile(r"(^|/)tests?/|^testing/")
CPP_EXCLUDE = {"testing/TestTiming.h"}
SCRIPT_FILES_RE = re.compile(r"^(scripts/[^/]+|testing/.+|.+/tests/.+)\.(sh|py)$")
SCRIPT_EXCLUDE = {"scripts/check-bounds.py", "scripts/run.sh", "scripts/setup.sh", "scripts/fuzz.sh",
                  "scripts/check-includes.sh", "scripts/draw_images.py", "scripts/make_sounds.py"}
CMAKE_RE = re.compile(r"(^|/)(CMakeLists\.txt|[^/]+\.cmake)$")
SIPP_RE = re.compile(r"\.xml(\.in)?$")
SKIP_DIRS = {".git", "bench", "fuzz", "resources", "docs"}

POLL_MS = 100  # below this, a time in a wait is a polling step

# Calls that wait: a time among their arguments bounds the wait.
WAIT_CALL_RE = re.compile(
    r"(?i)(wait|sleep|until|deadline|timeout|pump|settle|singleShot|QDeadlineTimer)")
# Calls whose arguments are the fake clock's time or what a test checks, never a wait.
NOT_WAIT_CALL_RE = re.compile(r"^(advance|advanceTo|EXPECT_\w+|ASSERT_\w+|set\w*|postDelayed|run)$")
# Names of parameters that take a bound, and of variables that hold one (a variable named for a time-out is
# as often a setting of the code under test).
BOUND_NAME_RE = re.compile(r"(?i)^(\w*deadline\w*|\w*timeout\w*|wait\w*|until|bound|patience|realMs|\w*[Ww]ithin)$")
BOUND_VAR_RE = re.compile(r"(?i)^(\w*deadline\w*|wait\w*|until|bound|patience)$")
# Durations whose constructor wraps the number itself.
DURATION_CTOR_RE = re.compile(r"^(milliseconds|seconds|minutes|duration|microseconds|qint64|int|long)$")
# Qt's waits that, given no time, wait a fixed time of their own (30 s, or 5 s for windows).
QT_DEFAULT_WAIT_RE = re.compile(
    r"\b(waitFor(?:Started|Finished|ReadyRead|BytesWritten|Connected|Disconnected|NewConnection|Encrypted)\s*\(\s*\))"
    r"|\b(qWaitForWindow(?:Active|Exposed)\s*\(\s*[^,()]*\))")

CHRONO_LITERAL_RE = re.compile(r"(?<![\w.'])(\d[\d']*(?:\.\d+)?)(ms|s|min|h)\b")
INT_LITERAL_RE = re.compile(r"(?<![\w.'])(\d[\d']*)(?![\w.'])")
UNIT_MS = {"ms": 1, "s": 1000, "min": 60000, "h": 3600000}


def strip_cpp(text):
    """Blanks comments and the insides of string and character literals, keeping every offset; returns the
    blanked text and the string literals as (offset, contents)."""
    out = list(text)
    strings = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            for k in range(i, j):
                out[k] = " "
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            for k in range(i, j):
                if out[k] != "\n":
                    out[k] = " "
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i + m.end())
            end = n if end < 0 else end
            strings.append((i, text[i + m.end():end]))
            for k in range(i + m.end(), end):
                if out[k] != "\n":
                    out[k] = " "
            i = end + len(m.group(1)) + 2
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # a digit separator
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            if c == '"':
                strings.append((i, text[i + 1:j]))
            for k in range(i + 1, min(j, n)):
                out[k] = " "
            i = j + 1
        else:
            i += 1
    return "".join(out), strings


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def enclosing_call(code, pos):
    """The name of the call whose parentheses hold `pos`, the index of the argument `pos` is in, and where
    the call's name starts; (None, 0, -1) outside any call of this statement."""
    depth = 0
    commas = 0
    i = pos - 1
    while i >= 0:
        c = code[i]
        if c in ")]}":
            depth += 1
        elif c in "([{":
            if depth == 0:
                if c != "(":
                    return None, 0, -1
                j = i - 1
                while j >= 0 and code[j].isspace():
                    j -= 1
                if j >= 0 and code[j] == ">":  # a template's arguments: name<...>(
                    level = 0
                    while j >= 0:
                        if code[j] == ">":
                            level += 1
                        elif code[j] == "<":
                            level -= 1
                            if level == 0:
                                j -= 1
                                break
                        j -= 1
                end = j + 1
                while j >= 0 and (code[j].isalnum() or code[j] == "_"):
                    j -= 1
                return code[j + 1:end], commas, j + 1
            depth -= 1
        elif c == ";" and depth == 0:
            return None, 0, -1
        elif c == "," and depth == 0:
            commas += 1
        i -= 1
    return None, 0, -1


def context_of(code, pos):
    """The first call around `pos` that is not a duration's constructor, with the argument's index."""
    name, index, start = enclosing_call(code, pos)
    while name is not None and DURATION_CTOR_RE.match(name):
        name, index, start = enclosing_call(code, start)
    return name, index, start


def assigned_name(code, pos):
    """The variable or parameter `pos` initialises in "name = …" or "name{…}" or "name(…)" of a declaration."""
    i = pos - 1
    depth = 0
    while i >= 0:
        c = code[i]
        if c in ")]}":
            depth += 1
        elif c in "([{":
            if depth == 0:
                if c == "{" and re.search(r"\w\s*$", code[:i]):  # name{…}
                    m = re.search(r"(\w+)\s*$", code[:i])
                    return m.group(1)
                if c == "(":  # a declaration's name(…): "QDeadlineTimer deadline(20000)"
                    m = re.search(r"\b[\w:<>]+\s+(\w+)\s*$", code[:i])
                    if m and m.group(1) not in ("return",):
                        return m.group(1)
                return None
            depth -= 1
        elif c in ";," and depth == 0:
            return None
        elif c == "=" and depth == 0 and code[i - 1] not in "=!<>" and code[i + 1] != "=":
            m = re.search(r"(\w+)\s*$", code[:i])
            return m.group(1) if m else None
        i -= 1
    return None


def learn_wait_functions(code):
    """Functions declared here that take a bound: {name: {argument index: milliseconds per unit}} (a parameter
    named like a bound and typed as a duration (0: the literal says its unit) or an integer)."""
    found = {}
    for m in re.finditer(r"\b(\w+)\s*\(([^()]*(?:\([^()]*\)[^()]*)*)\)\s*(?:const\s*)?(?:override\s*)?[{;:]", code):
        params = m.group(2).split(",")
        for index, p in enumerate(params):
            p = p.split("=")[0].strip()
            pm = re.match(r"(?:const\s+)?([\w:<>, ]+?)[\s&]+(\w+)$", p)
            if not pm:
                continue
            ptype, pname = pm.group(1), pm.group(2)
            in_seconds = re.match(r"(?i)(seconds|secs)$", pname) and WAIT_CALL_RE.search(m.group(1))
            if (BOUND_NAME_RE.match(pname) or in_seconds) and \
                    re.search(r"duration|milliseconds|seconds|\bint\b|qint64|long", ptype):
                unit = 0 if re.search(r"duration|milliseconds|seconds", ptype) else \
                    1000 if re.match(r"(?i)(seconds|secs)$", pname) else 1
                found.setdefault(m.group(1), {})[index] = unit
            else:
                found.setdefault(m.group(1), {})
    return found


def time_literals(code):
    """(offset, milliseconds, is_chrono) for every time-like number: chrono literals, durations built from
    numbers, and bare integers (counted as milliseconds, as Qt's waits take them)."""
    found = []
    for m in CHRONO_LITERAL_RE.finditer(code):
        found.append((m.start(), float(m.group(1).replace("'", "")) * UNIT_MS[m.group(2)], True))
    for m in re.finditer(r"\b(milliseconds|seconds|minutes)\s*\(\s*(\d[\d']*)\s*\)", code):
        unit = {"milliseconds": 1, "seconds": 1000, "minutes": 60000}[m.group(1)]
        found.append((m.start(2), float(m.group(2).replace("'", "")) * unit, True))
    chrono_spans = {o for o, _, _ in found}
    finer = {m.start(1) for m in re.finditer(r"\b(?:microseconds|nanoseconds|usleep)\s*\(\s*(\d[\d']*)", code)}
    for m in INT_LITERAL_RE.finditer(code):
        if m.start() in chrono_spans or m.start() in finer:
            continue
        found.append((m.start(), float(m.group(1).replace("'", "")), False))
    return sorted(found)


def check_cpp(path, text, wait_functions):
    code, strings = strip_cpp(text)
    findings = []
    seen_lines = set()

    def report(offset, what):
        line = line_of(code, offset)
        if line not in seen_lines:
            seen_lines.add(line)
            findings.append((path, line, what))

    for offset, value, is_chrono in time_literals(code):
        name, index, _ = context_of(code, offset)
        if name and NOT_WAIT_CALL_RE.match(name):
            continue
        ms = value
        if name in wait_functions:
            # A function of the tests: its bound-named parameters only, in their unit.
            unit = wait_functions[name].get(index)
            if unit is None:
                continue
            ms = value if is_chrono else value * (unit or 1)
            if ms >= POLL_MS:
                report(offset, f"{name}() waits a fixed {ms / 1000:g} s")
            continue
        if ms < POLL_MS:
            continue
        before = code[max(0, offset - 80):offset]
        if name and WAIT_CALL_RE.search(name):
            # A bare integer counts only where the call takes milliseconds as a number.
            if is_chrono or re.search(r"(?i)waitFor|msleep|sleep|wait$|singleShot|QDeadlineTimer", name):
                report(offset, f"{name}() waits a fixed {ms / 1000:g} s")
                continue
        if re.search(r"(now\(\)|elapsed\(\))\s*[-+<>]=?\s*$", before) or \
                re.search(r"(now\(\)|elapsed\(\))\s*[-+<>]=?\s*\(?\s*[\w:]*\s*\(?\s*$", before):
            report(offset, f"a deadline of a fixed {ms / 1000:g} s")
            continue
        if not is_chrono and not (name is None or WAIT_CALL_RE.search(name or "")):
            continue
        var = assigned_name(code, offset)
        if var and (BOUND_NAME_RE if name else BOUND_VAR_RE).match(var) and \
                not re.search(r"\.\s*$", code[:code.rfind(var, 0, offset)]):
            report(offset, f"{var} is a fixed {ms / 1000:g} s")
    # A count of polls: "for (int i = 0; i < 500 && …; ++i) { sleep_for(10ms); }" waits 5 s at most.
    for m in re.finditer(r"\bfor\s*\([^;]*;\s*\w+\s*<\s*(\d+)[^;]*;[^)]*\)\s*\{?", code):
        body = code[m.end():m.end() + 300]
        step = re.search(r"(?:sleep_for|msleep|waitFor\w*|waitForDone|advance)\s*\(\s*(?:std::chrono::milliseconds\()?\s*(\d+)\s*(ms)?",
                         code[m.start():m.end()] + body[:body.find(";") + 1 if ";" in body else 0] + body)
        if step and re.search(r"sleep|wait", step.group(0)) and int(m.group(1)) * int(step.group(1)) >= 1000:
            report(m.start(), f"a count of polls waits a fixed {int(m.group(1)) * int(step.group(1)) / 1000:g} s")
    for m in QT_DEFAULT_WAIT_RE.finditer(code):
        report(m.start(), f"{(m.group(1) or m.group(2)).split('(')[0]}() waits Qt's own fixed time")
    # Commands built as text: "timeout 30 …", "-timeout", "30s".
    for i, (offset, s) in enumerate(strings):
        if re.search(r"(^|\s)timeout(\s+-[ks](\s+[A-Z]+)?)?\s+\d", s):
            report(offset, "a command run under a fixed timeout")
        elif re.fullmatch(r"-?-?(recv_)?timeout", s.strip()) and i + 1 < len(strings) and \
                re.fullmatch(r"\d+(ms|s)?", strings[i + 1][1].strip()):
            report(offset, "a peer's fixed time-out")
    return findings


def check_cmake(path, text):
    findings = []
    for n, line in enumerate(text.split("\n"), 1):
        code = line.split("#", 1)[0]
        if re.search(r"\bTIMEOUT\s+\"?\d", code):
            findings.append((path, n, "a fixed TIMEOUT"))
        # GoogleTest's discovery lists the program under a fixed limit of its own (5 s unless given).
        if re.search(r"\bgtest_discover_tests\s*\(", code):
            findings.append((path, n, "GoogleTest's discovery, a fixed listing limit"))
    return findings


def check_script(path, text):
    findings = []
    for n, line in enumerate(text.split("\n"), 1):
        code = line.split("#", 1)[0] if path.endswith(".sh") else re.sub(r"#.*", "", line)
        if path.endswith(".sh"):
            if re.search(r"(^|[\s;&|(])timeout(\s+-[ks](\s+[A-Z]+)?)?\s+\d", code) or re.search(r"--timeout[\s=]+\d", code) \
                    or re.search(r"(^|[\s;&|(])sleep\s+(\d+(\.\d+)?|\.\d+)", code) and \
                    float(re.search(r"sleep\s+(\d*\.?\d+)", code).group(1)) >= POLL_MS / 1000:
                findings.append((path, n, "a fixed time in a wait"))
        else:
            m = re.search(r"(timeout\s*=\s*|sleep\(\s*|\.wait\(\s*)(\d+(\.\d+)?)", code)
            if m and float(m.group(2)) >= POLL_MS / 1000:
                findings.append((path, n, "a fixed time in a wait"))
    return findings


def check_sipp(path, text):
    findings = []
    for n, line in enumerate(text.split("\n"), 1):
        # A receive that gives up after a fixed time; with ontimeout it branches, which a slow machine would
        # also take: both are bounds.
        if re.search(r"<recv\b[^>]*\btimeout\s*=\s*\"\d", line):
            findings.append((path, n, "a receive with a fixed time-out"))
    return findings


def sources(root):
    for base, dirs, files in os.walk(root):
        rel_base = os.path.relpath(base, root)
        dirs[:] = sorted(d for d in dirs if not (rel_base == "." and (d in SKIP_DIRS or d.startswith("build")))
                         and d != ".git")
        for f in sorted(files):
            rel = os.path.normpath(os.path.join(rel_base, f))
            yield rel, os.path.join(base, f)


def check_tree(root):
    cpp, other = [], []
    for rel, full in sources(root):
        if rel.endswith((".cpp", ".h")) and CPP_DIRS_RE.search(rel) and rel not in CPP_EXCLUDE:
            cpp.append((rel, full))
        elif CMAKE_RE.search(rel) or (SCRIPT_FILES_RE.match(rel) and rel not in SCRIPT_EXCLUDE) or \
                (SIPP_RE.search(rel) and (rel.startswith("testing/sipp/") or "/tests/" in rel)):
            other.append((rel, full))
    texts = {rel: open(full, encoding="utf-8", errors="replace").read() for rel, full in cpp}
    timing = os.path.join(root, "testing/TestTiming.h")
    if os.path.exists(timing):
        texts_for_learning = dict(texts, timing=open(timing, encoding="utf-8").read())
    else:
        texts_for_learning = texts
    wait_functions = {}
    for text in texts_for_learning.values():
        for name, indices in learn_wait_functions(strip_cpp(text)[0]).items():
            wait_functions.setdefault(name, {}).update(indices)
    findings = []
    for rel, _ in cpp:
        findings += check_cpp(rel, texts[rel], wait_functions)
    for rel, full in other:
        text = open(full, encoding="utf-8", errors="replace").read()
        if CMAKE_RE.search(rel):
            findings += check_cmake(rel, text)
        elif SIPP_RE.search(rel):
            findings += check_sipp(rel, text)
        else:
            findings += check_script(rel, text)
    return findings


# What the check must find (True) and leave alone (False), one snippet each.
SELF_TEST_CASES = [
    ("a Qt wait with a number", "cpp", "if (!p.waitForFinished(5000)) {}", True),
    ("a chrono literal in a wait of ours", "cpp", "phone.waitForScreen(QStringLiteral(\"Ready\"), 30s);", True),
    ("a lambda's wait", "cpp", "e2e::waitUntil([&] { return f(x, 1); },\n    15s);", True),
    ("a duration's constructor in a wait", "cpp", "cv.wait_for(lock, std::chrono::seconds(5), [&] { return a; });", True),
    ("a deadline from now", "cpp", "const auto deadline = std::chrono::steady_clock::now() + 5s;", True),
    ("an elapsed timer's limit", "cpp", "while (!done && t.elapsed() < 15000) {}", True),
    ("a deadline timer", "cpp", "for (QDeadlineTimer deadline(20000); !deadline.hasExpired();) {}", True),
    ("a sleep", "cpp", "std::this_thread::sleep_for(500ms);", True),
    ("a default argument", "cpp", "QString xdotool(const QStringList& args, std::chrono::milliseconds timeout = 10s);", True),
    ("a function of ours that takes a bound", "cpp",
     "bool pump(Pred done, int realMs) { return true; }\nvoid f() { pump([] { return true; }, 20000); }", True),
    ("an event loop ended by a timer", "cpp", "QTimer::singleShot(20000, &loop, &QEventLoop::quit);", True),
    ("Qt's own default time", "cpp", "ASSERT_TRUE(QTest::qWaitForWindowActive(&window));", True),
    ("a Qt wait given no time", "cpp", "if (!p.waitForFinished()) {}", True),
    ("a pump of a fixture's", "cpp", "ASSERT_TRUE(pump([&] { return done; }, 20s));", True),
    ("a command under timeout", "cpp", "std::string c = \"timeout -k 5 \" + std::to_string(n);", True),
    ("a peer's time-out argument", "cpp", "std::vector<std::string> a = {\"-timeout\", \"30s\"};", True),
    ("the fake clock", "cpp", "loop.advance(3s);\nloop.advance(std::chrono::milliseconds(500));", False),
    ("what a test checks", "cpp", "EXPECT_EQ(conn.lastReconnectDelay(), 500ms);", False),
    ("the code under test's setting", "cpp", "t.commandTimeout = 200ms;\nt.legSilenceLimit = 60s;", False),
    ("a polling step", "cpp", "while (!p.waitForReadyRead(20)) {}\nQThread::msleep(50);", False),
    ("a bound from TestTiming.h", "cpp", "phone.waitForScreen(QStringLiteral(\"Ready\"), qp::test::kSessionBound);", False),
    ("a number in a comment", "cpp", "// waits 30 s for the server\nint x = 1;", False),
    ("a count of polls", "cpp", "for (int i = 0; i < 500 && !done(); ++i) {\n    std::this_thread::sleep_for(10ms);\n}", True),
    ("a count of polls in the condition", "cpp", "for (int i = 0; i < 500 && !w.waitForDone(10); ++i) {}", True),
    ("a short count of polls", "cpp", "for (int i = 0; i < 5 && !done(); ++i) {\n    std::this_thread::sleep_for(10ms);\n}", False),
    ("a count that is no wait", "cpp", "for (int i = 0; i < 500; ++i) {\n    sum += i;\n}", False),
    ("a function of ours that takes seconds", "cpp",
     "bool wait(P pred, int seconds) { return true; }\nvoid f() { agent.wait([] { return true; }, 10); }", True),
    ("its step, not its bound", "cpp",
     "bool pollUntil(P done, std::chrono::milliseconds bound, std::chrono::milliseconds step) { return true; }\n"
     "void f() { pollUntil(done, qp::test::kStepBound, 100ms); }", False),
    ("the code under test's time-out", "cpp", "constexpr int kDownloadTimeOutMs = 300;", False),
    ("a length of media", "cpp", "QByteArray toneWav(int seconds, int hz) { return {}; }\nauto w = toneWav(20, 440);", False),
    ("a finer unit", "cpp", "std::this_thread::sleep_for(std::chrono::microseconds(300));", False),
    ("ctest's TIMEOUT", "cmake", "set_tests_properties(t PROPERTIES TIMEOUT 120)", True),
    ("ctest's TIMEOUT from a variable", "cmake", "set_tests_properties(t PROPERTIES TIMEOUT ${qp_bound})", False),
    ("GoogleTest's discovery", "cmake", "gtest_discover_tests(t DISCOVERY_MODE PRE_TEST)", True),
    ("ctest's --timeout", "sh", "ctest --test-dir b --timeout 300 || status=$?", True),
    ("a sleep in a script", "sh", "sleep 2", True),
    ("a short sleep in a script", "sh", "sleep 0.05", False),
    ("a timeout command", "sh", "timeout 30 ./prog", True),
    ("a Python time-out", "py", "subprocess.run(cmd, timeout=60)", True),
    ("a receive with a time-out", "xml", "<recv request=\"ACK\" timeout=\"3000\"/>", True),
    ("a receive without one", "xml", "<recv request=\"ACK\"/>", False),
]


def self_test():
    failed = 0
    for what, kind, snippet, expected in SELF_TEST_CASES:
        if kind == "cpp":
            found = check_cpp("case.cpp", snippet, learn_wait_functions(strip_cpp(snippet)[0]))
        elif kind == "cmake":
            found = check_cmake("CMakeLists.txt", snippet)
        elif kind == "xml":
            found = check_sipp("case.xml", snippet)
        else:
            found = check_script("case." + kind, snippet)
        if bool(found) != expected:
            failed += 1
            print(f"FAILED: {what}: expected {'a finding' if expected else 'none'}, got {found}")
    print(f"{len(SELF_TEST_CASES) - failed} of {len(SELF_TEST_CASES)} cases as expected")
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    findings = check_tree(root)
    for path, line, what in findings:
        print(f"{path}:{line}: {what}")
    if findings:
        print(f"{len(findings)} fixed bound(s): take them from testing/TestTiming.h")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
