#!/usr/bin/env bash
# QorPhone's start-up, memory and idle CPU, measured under an Xvfb of its own in a private network namespace
# (loopback only), and, when linphone-desktop is installed, the same figures of linphone-desktop measured in the
# same run, one program at a time, so that every ratio compares two programs on the same machine at the same
# moment. Run on demand, never by ctest.
#
# Per run: exec -> first viewable top-level window of at least 200x150 of the process tree (polled every 20 ms
# with xdotool), the CPU used until then, VmRSS of the process tree S s after exec, then the CPU over W s after
# that as a share of one core and its context switches per second. QorPhone runs registered with SIPp and logged
# in to the fake PBX; its start screen is the presence tab. The cases:
#   qp:C:G[:E]       C phonebook contacts, E more extensions (1,000 unless given; none in qp:0:0, the small
#                    directory alone) and G presence groups of ten of them; memory and CPU are read only after
#                    the phonebook has arrived. Cases that differ in one of C, E or G give that one's cost
#                    (memory per added contact, extension or group) in the summary.
#   qp-presence:C:G  the presence tab opened from another tab (the recents), and qp-contacts:C:G the contacts
#                    tab (its C rows) opened from the presence tab, each open during the CPU window. The UI
#                    probe finds the buttons and shows that the tab's rows are on screen; its file is then
#                    removed, which stops it before anything is measured. Their start-up times are the plain
#                    case's (the probe ran then), so they report memory, CPU and the time to the tab's rows.
#   qp-probe:C:G     with the UI probe on: exec -> Contacts clicked -> first phonebook row listed. The probe costs
#                    CPU and memory, so this case reports only its times.
#   peer             linphone-desktop with a fresh profile and a private session bus.
# Usage: bench/gui_startup.sh [--build DIR] [--repeats R] [--settle S] [--cpu-window W] [--cases "…"]
# Default cases: "qp:0:0 qp:1000:0:0 qp:1000:0 qp:1000:200 qp:10000:200 qp-probe:10000:200 qp-presence:10000:200
# qp-contacts:10000:200 peer" (peer only when installed).
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -z "${QP_BENCH_IN_NETNS:-}" ]; then
    export QP_BENCH_IN_NETNS=1
    # Loopback, plus a veth pair that never leaves the namespace: QorPhone starts its engine only with a
    # usable interface; SIP and the API still run on 127.0.0.1.
    exec unshare --net -- bash -c 'ip link set lo up && ip link add eth0 type veth peer name eth1 &&
        ip addr add 192.0.2.77/24 dev eth0 && ip link set eth0 up && ip link set eth1 up && exec "$@"' \
        bash bash "$0" "$@"
fi
BUILD="$here/build"; REPEATS=3; SETTLE=30; CPU_WINDOW=30; CASES=
while [ $# -gt 0 ]; do case $1 in
    --build) BUILD=$2; shift 2;; --repeats) REPEATS=$2; shift 2;;
    --settle) SETTLE=$2; shift 2;; --cpu-window) CPU_WINDOW=$2; shift 2;;
    --cases) CASES=$2; shift 2;;
    *) echo "unknown argument $1" >&2; exit 2;; esac; done
PEER=$(command -v linphone || true)
if [ -z "$CASES" ]; then
    CASES="qp:0:0 qp:1000:0:0 qp:1000:0 qp:1000:200 qp:10000:200 qp-probe:10000:200 qp-presence:10000:200"
    CASES="$CASES qp-contacts:10000:200"
    [ -n "$PEER" ] && CASES="$CASES peer"
fi
QORPHONE="$BUILD/app/main/qorphone"; IMPORT="$BUILD/bench/qp_import_profile"; FAKEPBX="$BUILD/testing/fakepbx/fakepbx"
for f in "$QORPHONE" "$IMPORT" "$FAKEPBX"; do
    [ -x "$f" ] || { echo "missing $f: build qorphone, qp_import_profile and fakepbx first" >&2; exit 2; }
done
case " $CASES " in *" peer "*) [ -n "$PEER" ] || { echo "linphone-desktop is not installed" >&2; exit 2; };; esac
OUT=$(mktemp -d /tmp/qp-gui-bench.XXXXXX)
CLK_TCK=$(getconf CLK_TCK)

# Every process this script starts is stopped by its own pid, with its descendants; nothing else is touched.
PIDS=()
tree_pids() {
    local p all=$1
    for p in $(ps -o pid= --ppid "$1" 2>/dev/null); do all="$all $(tree_pids "$p")"; done
    echo "$all"
}
stop_pid() {
    local p=$1 q i tree alive
    kill -0 "$p" 2>/dev/null || { wait "$p" 2>/dev/null; return 0; }
    tree=$(tree_pids "$p")
    kill -TERM "$p" 2>/dev/null
    for i in $(seq 50); do
        alive=; for q in $tree; do kill -0 "$q" 2>/dev/null && alive=1; done
        [ -z "$alive" ] && break; sleep 0.1
    done
    for q in $tree; do kill -0 "$q" 2>/dev/null && kill -KILL "$q" 2>/dev/null; done
    wait "$p" 2>/dev/null; return 0
}
start() {  # log cmd... -> BG_PID
    local log=$1; shift
    "$@" </dev/null >"$log" 2>&1 &
    BG_PID=$!; PIDS+=("$BG_PID")
}
stop_run() {  # everything but the X server and the bus
    local p keep=()
    for p in "${PIDS[@]}"; do
        if [ "$p" = "$XVFB" ] || [ "$p" = "${BUSPID:-}" ]; then keep+=("$p"); else stop_pid "$p"; fi
    done
    PIDS=("${keep[@]}")
}
cleanup() { local p; for p in "${PIDS[@]}"; do stop_pid "$p"; done; }
trap cleanup EXIT
trap 'exit 130' INT TERM

cpu_ticks() {  # user + system clock ticks of a process tree, all threads
    local p t=0 v
    for p in $(tree_pids "$1"); do
        v=$(awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$p/stat" 2>/dev/null) || continue
        t=$((t + ${v:-0}))
    done
    echo "$t"
}
rss_kb() {
    local p t=0 v
    for p in $(tree_pids "$1"); do v=$(awk '/^VmRSS:/{print $2}' "/proc/$p/status" 2>/dev/null); t=$((t + ${v:-0})); done
    echo "$t"
}
switches() {
    local p
    for p in $(tree_pids "$1"); do cat /proc/"$p"/task/*/status 2>/dev/null; done |
        awk '/ctxt_switches:/{n += $2} END{print n + 0}'
}
since() { awk -v a="$EPOCHREALTIME" -v b="$1" 'BEGIN{printf "%.3f", a - b}'; }
free_port() { python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The X server is this script's own: it picks a free display and says which; its pid is the one started here.
Xvfb -displayfd 5 -nolisten tcp -screen 0 1280x1024x24 -noreset 5>"$OUT/display" 2>"$OUT/xvfb.log" &
XVFB=$!; PIDS+=("$XVFB")
for i in $(seq 150); do [ -s "$OUT/display" ] && break; sleep 0.1; done
[ -s "$OUT/display" ] || { echo "Xvfb did not start" >&2; cat "$OUT/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -1 "$OUT/display")"
if [ -n "$PEER" ]; then
    start "$OUT/bus.log" dbus-daemon --session --nofork --address="unix:path=$OUT/bus"
    BUSPID=$BG_PID
fi

fixture() {  # C G E -> a fake PBX state with C contacts, E more extensions and G groups over the e2e directory
    local f="$OUT/pbx_$1_$2_$3.json"
    [ -s "$f" ] || python3 - "$here/app/main/tests/fixtures/e2e_pbx.json" "$f" "$1" "$2" "$3" <<'PY'
import json, sys
src, dst, n, g, e = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
state = json.load(open(src))
state["phonebook"] = state.get("phonebook", []) + [
    {"id": 10000 + i, "type": 1 + i % 2, "firstName": f"First{i}", "lastName": f"Last{i:05d}",
     "number": f"+49301{i:07d}"} for i in range(n)]
extensions = [str(2000 + i) for i in range(e)]
state["extensions"] = state.get("extensions", []) + [
    {"id": 1000 + i, "type": 1, "number": x, "firstName": f"Ext{i}", "lastName": f"User{i:04d}"}
    for i, x in enumerate(extensions)]
if g and not e:
    sys.exit("groups need extensions")
state["groups"] = state.get("groups", []) + [
    {"id": 100 + i, "name": f"Group {i:03d}", "members": [extensions[(i * 10 + k) % e] for k in range(10)]}
    for i in range(g)]
json.dump(state, open(dst, "w"))
PY
    echo "$f"
}

find_win() {  # first viewable window of at least 200x150 of the process tree -> "id WxH X Y"
    local p w WIDTH HEIGHT X Y
    for p in $(tree_pids "$1"); do
        for w in $(xdotool search --onlyvisible --pid "$p" 2>/dev/null); do
            eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null | grep -E '^(WIDTH|HEIGHT|X|Y)=')"
            if [ "${WIDTH:-0}" -ge 200 ] && [ "${HEIGHT:-0}" -ge 150 ]; then
                echo "$w ${WIDTH}x${HEIGHT} ${X:-0} ${Y:-0}"; return 0
            fi
        done
    done
    return 1
}
probe_button() {  # probe-file caption -> "x y" centre of the first toolbar button whose tooltip starts so
    grep -E "^FancyButton \S* ?\[-?[0-9]+,-?[0-9]+,[0-9]+,[0-9]+\]: $2" "$1" 2>/dev/null | head -1 |
        sed -E 's/.*\[(-?[0-9]+),(-?[0-9]+),([0-9]+),([0-9]+)\].*/\1 \2 \3 \4/' |
        awk 'NF == 4 {print $1 + int($3 / 2), $2 + int($4 / 2)}'
}
click_button() {  # probe-file caption -> clicks that toolbar button; false when it is not on screen
    local xy
    xy=$(probe_button "$1" "$2") && [ -n "$xy" ] || return 1
    # shellcheck disable=SC2086
    xdotool mousemove $xy click 1
}
rows_of() {  # probe-file pattern -> how many rows on screen have a text that matches
    local n
    n=$(grep -cE "^row [^]]*\]: ($2)" "$1" 2>/dev/null)
    echo "${n:-0}"
}
wait_rows() {  # probe-file pattern min seconds -> true once at least min rows on screen match
    local deadline=$((EPOCHSECONDS + $4))
    while [ "$EPOCHSECONDS" -lt "$deadline" ]; do
        [ "$(rows_of "$1" "$2")" -ge "$3" ] && return 0
        sleep 0.05
    done
    return 1
}
stop_probe() {  # probe-file: removes it, which stops the probe; true once it stayed away for a second
    local i gone=0
    for i in $(seq 100); do
        if [ -e "$1" ]; then rm -f "$1"; gone=0; else gone=$((gone + 1)); fi
        [ "$gone" -ge 10 ] && return 0
        sleep 0.1
    done
    return 1
}
# The rows each tab case's tab shows (from their start): the presence tab the groups and their extensions
# ("Group 007", "2070 2070"), the contacts tab the phonebook ("First12 Last00012 | …").
PRESENCE_ROW='Group [0-9]{3}$|2[0-9]{3} '
CONTACT_ROW='.*First[0-9]+'
log_has() { grep -rhqE "$2" "$1/Logs" 2>/dev/null; }
contacts_in() { grep -rhoE 'got [0-9]+ contacts' "$1/Logs" 2>/dev/null | awk '{n = $2} END{print n + 0}'; }

run_one() {  # case rep
    local c=$1 rep=$2 kind C=0 G=0 E=0 app t0 tmap= win= cmap=0 rss c0 c1 s0 s1 deadline data port apiurl
    local probe= tclick=none tcontacts=none tphonebook=none extra= xy trows=none onscreen= from to pattern
    kind=${c%%:*}
    if [ "$kind" = peer ]; then
        data=$(mktemp -d "$OUT/peer.XXXXXX")
        mkdir -p "$data/.config/linphone" "$data/.local/share/linphone" "$data/.cache" "$data/run"
        chmod 700 "$data/run"
        # A fresh profile on 127.0.0.1 with no update check or upload, as a user's first start would be.
        printf '[sip]\nsip_port=%s\nsip_tcp_port=0\nsip_tls_port=0\nbind_address=127.0.0.1\nuse_ipv6=0\n[rtp]\nbind_address=127.0.0.1\n[net]\nfirewall_policy=0\n[misc]\nversion_check_url_root=\nlog_collection_upload_server_url=\nconfig-uri=\n' \
            "$(free_port)" >"$data/.config/linphone/linphonerc"
        t0=$EPOCHREALTIME
        start "$data/out.log" env HOME="$data" XDG_CONFIG_HOME="$data/.config" XDG_DATA_HOME="$data/.local/share" \
            XDG_CACHE_HOME="$data/.cache" XDG_RUNTIME_DIR="$data/run" DBUS_SESSION_BUS_ADDRESS="unix:path=$OUT/bus" \
            "$PEER"
        app=$BG_PID
    else
        C=$(echo "$c" | cut -d: -f2); G=$(echo "$c" | cut -d: -f3); E=$(echo "$c:" | cut -d: -f4)
        [ -n "$E" ] || { [ "$C$G" = 00 ] && E=0 || E=1000; }
        data=$(mktemp -d "$OUT/data.XXXXXX"); port=$(free_port)
        start "$data/sipp.log" sipp -sf "$here/testing/sipp/engine_registrar.xml" -i 127.0.0.1 -p "$port" -m 100 \
            -key nonce "QPBXN010001:5f3a9c0d1e2b4a6c8e0f1a2b3c4d5e6f" -key user 101 -key password s3cret \
            -key ua "QorPBX 14.2.0" -nostdin -nd
        start "$data/fakepbx.out" "$FAKEPBX" --port 0 --fixture "$(fixture "$C" "$G" "$E")"
        for i in $(seq 300); do grep -q listening "$data/fakepbx.out" && break; sleep 0.1; done
        apiurl=$(sed -n 's#.*listening on \(http://[^/]*\)/.*#\1#p' "$data/fakepbx.out")
        sed -e "s#@SIP_PORT@#$port#" -e "s#@API_URL@#$apiurl#" "$here/app/main/tests/fixtures/e2e.qorconfig" \
            >"$data/account.qorconfig"
        QORPHONE_DATA_DIR="$data" "$IMPORT" "$data/account.qorconfig" >/dev/null 2>&1 ||
            { echo "import failed" >&2; exit 1; }
        case $kind in qp-probe | qp-presence | qp-contacts) probe="$data/probe.txt";; esac
        t0=$EPOCHREALTIME
        start "$data/out.log" env -u DBUS_SESSION_BUS_ADDRESS QORPHONE_DATA_DIR="$data" QT_QPA_PLATFORM=xcb \
            QORPHONE_SIP_BIND=127.0.0.1 ${probe:+QORPHONE_UI_PROBE=$probe} "$QORPHONE"
        app=$BG_PID
    fi
    deadline=$((EPOCHSECONDS + 60))
    while :; do
        if win=$(find_win "$app"); then tmap=$EPOCHREALTIME; cmap=$(cpu_ticks "$app"); break; fi
        kill -0 "$app" 2>/dev/null || break
        [ "$EPOCHSECONDS" -ge "$deadline" ] && break
        sleep 0.02
    done
    if [ "$kind" = qp-probe ]; then  # click Contacts as soon as it shows, then wait for a phonebook row
        deadline=$((EPOCHSECONDS + 60))
        while [ "$EPOCHSECONDS" -lt "$deadline" ]; do
            if [ "$tclick" = none ]; then
                click_button "$probe" Contacts && tclick=$(since "$t0")
            elif grep -qE '^row .*First[0-9]+' "$probe" 2>/dev/null; then
                tcontacts=$(since "$t0"); break
            fi
            sleep 0.05
        done
    fi
    if [ "$kind" != peer ] && [ "$C" -gt 0 ]; then  # memory and CPU count only with the phonebook in
        deadline=$((EPOCHSECONDS + 120))
        while [ "$(contacts_in "$data")" -lt "$C" ] && [ "$EPOCHSECONDS" -lt "$deadline" ]; do sleep 0.1; done
        [ "$(contacts_in "$data")" -ge "$C" ] && tphonebook=$(since "$t0")
    fi
    if [ "$kind" = qp-presence ] || [ "$kind" = qp-contacts ]; then
        # Another tab first (the start screen is the presence tab), so that the click opens the tab named;
        # then the tab's own rows must be on screen before the probe is stopped and anything is measured.
        if [ "$kind" = qp-presence ]; then from=History to=Presence pattern=$PRESENCE_ROW
        else from=Presence to=Contacts pattern=$CONTACT_ROW; fi
        wait_rows "$probe" "$PRESENCE_ROW" 5 60  # the start screen is up
        if [ "$from" != Presence ] && click_button "$probe" "$from"; then
            deadline=$((EPOCHSECONDS + 30))
            while [ "$(rows_of "$probe" "$PRESENCE_ROW")" -gt 0 ] && [ "$EPOCHSECONDS" -lt "$deadline" ]; do
                sleep 0.05
            done
        fi
        # The tab's rows must not be there before the click: else the click would change nothing.
        if [ "$(rows_of "$probe" "$pattern")" -eq 0 ] && click_button "$probe" "$to"; then
            wait_rows "$probe" "$pattern" 5 60 && trows=$(since "$t0")
        fi
        onscreen=$(rows_of "$probe" "$pattern")
        cp "$probe" "$data/probe-measured.txt" 2>/dev/null  # the screen measured, for the record
        stop_probe "$probe" || onscreen=0  # a probe still running would be measured with the program
        [ "$trows" != none ] || onscreen=0
        [ "${onscreen:-0}" -gt 0 ] ||
            echo "case $c: the $to tab was not opened from the $from tab with its rows on screen; left out" >&2
        extra="tab=$to rows_on_screen=${onscreen:-0} tab_rows_s=$trows "
    fi
    sleep "$(awk -v s="$SETTLE" -v a="$EPOCHREALTIME" -v b="$t0" 'BEGIN{d = s - (a - b); print (d > 0 ? d : 0)}')"
    rss=$(rss_kb "$app"); c0=$(cpu_ticks "$app"); s0=$(switches "$app")
    sleep "$CPU_WINDOW"
    c1=$(cpu_ticks "$app"); s1=$(switches "$app")
    local map=none cpu sw cpumap
    [ -n "$tmap" ] && map=$(awk -v a="$tmap" -v b="$t0" 'BEGIN{printf "%.3f", a - b}')
    cpu=$(awk -v a="$c0" -v b="$c1" -v t="$CLK_TCK" -v w="$CPU_WINDOW" 'BEGIN{printf "%.3f", 100 * (b - a) / t / w}')
    sw=$(awk -v a="$s0" -v b="$s1" -v w="$CPU_WINDOW" 'BEGIN{printf "%.1f", (b - a) / w}')
    cpumap=$(awk -v a="$cmap" -v t="$CLK_TCK" 'BEGIN{printf "%.2f", a / t}')
    if [ "$kind" != peer ]; then
        extra="${extra}registered=$(log_has "$data" 'now REGISTERED' && echo 1 || echo 0)"
        extra="$extra logged_in=$(log_has "$data" 'auth done, logged in' && echo 1 || echo 0)"
        extra="$extra contacts=$(contacts_in "$data") phonebook_s=$tphonebook click_s=$tclick first_row_s=$tcontacts"
    fi
    echo "case=$c rep=$rep exec_to_map_s=$map cpu_to_map_s=$cpumap window=$(echo "${win:-none}" | cut -d' ' -f2) rss_kb=$rss cpu_pct=$cpu switches_per_s=$sw $extra" |
        tee -a "$OUT/runs.txt"
    stop_run
}

for rep in $(seq "$REPEATS"); do
    for c in $CASES; do run_one "$c" "$rep"; sleep 1; done
done

# min / median / max per case and measure; ratios only against the peer of this same run.
echo
python3 - "$OUT/runs.txt" <<'PY'
import re, statistics, sys
runs = {}
for line in open(sys.argv[1]):
    f = dict(kv.split("=", 1) for kv in line.split() if "=" in kv)
    if f.get("rows_on_screen") == "0":
        continue  # a tab case whose tab did not show: it measured something else
    runs.setdefault(f["case"], []).append(f)
measures = [("exec_to_map_s", "exec -> window mapped, s"), ("cpu_to_map_s", "CPU until mapped, s"),
            ("rss_kb", "resident memory after settle, MiB"), ("cpu_pct", "CPU after settle, % of a core"),
            ("first_row_s", "exec -> first contact row, s"), ("tab_rows_s", "exec -> the tab's rows, s")]
tab_cases = ("qp-presence", "qp-contacts")
def values(case, key):
    out = []
    for r in runs.get(case, []):
        try:
            v = float(r.get(key, "none"))
        except ValueError:
            continue
        out.append(v / 1024 if key == "rss_kb" else v)
    return out
peer = "peer" if "peer" in runs else None
for case in runs:
    print(case)
    for key, label in measures:
        if case.startswith("qp-probe") and key in ("rss_kb", "cpu_pct"):
            continue  # the probe's own cost is in them
        if case.startswith(tab_cases) and key in ("exec_to_map_s", "cpu_to_map_s"):
            continue  # the plain case's, with the probe's cost
        v = values(case, key)
        if not v:
            continue
        line = f"  {label:38s} min {min(v):9.3f}  median {statistics.median(v):9.3f}  max {max(v):9.3f}"
        p = values(peer, key) if peer and case != peer else []
        if p and statistics.median(p) > 0:
            line += f"   ratio to peer (medians) {statistics.median(v) / statistics.median(p):.2f}"
        print(line)
# What one more contact, extension or group costs: the memory between two plain cases that differ in that
# count alone, over the difference (medians).
def counts(case):
    m = re.fullmatch(r"qp:(\d+):(\d+)(?::(\d+))?", case)
    if not m:
        return None
    c, g = int(m.group(1)), int(m.group(2))
    return c, g, int(m.group(3)) if m.group(3) else (0 if c == g == 0 else 1000)
plain = sorted((counts(c), c) for c in runs if counts(c) and values(c, "rss_kb"))
for i, (a, case_a) in enumerate(plain):
    for b, case_b in plain[i + 1:]:
        differ = [k for k in range(3) if a[k] != b[k]]
        if len(differ) != 1:
            continue
        k = differ[0]
        delta = (statistics.median(values(case_b, "rss_kb")) - statistics.median(values(case_a, "rss_kb"))) * 1024
        what = ("contact", "group", "extension")[k]
        print(f"memory per added {what}, {case_a} -> {case_b}: {delta / (b[k] - a[k]):.2f} kB"
              f" ({delta / 1024:.2f} MiB for {b[k] - a[k]})")
PY
echo "runs and logs: $OUT"
