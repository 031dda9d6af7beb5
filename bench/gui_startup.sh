#!/usr/bin/env bash
# QorPhone's start-up, memory and idle CPU, measured under an Xvfb of its own in a private network namespace
# (loopback only), and, when linphone-desktop is installed, the same figures of linphone-desktop measured in the
# same run, one program at a time, so that every ratio compares two programs on the same machine at the same
# moment. Run on demand, never by ctest.
#
# Per run: exec -> first viewable top-level window of at least 200x150 of the process tree (polled every 20 ms
# with xdotool), the CPU used until then, VmRSS of the process tree S s after exec, then the CPU over W s after
# that as a share of one core and its context switches per second. QorPhone runs registered with SIPp and logged
# in to the fake PBX; the cases:
#   qp:C:G           C phonebook contacts and G presence groups of ten over 1,000 more extensions (qp:0:0 is the
#                    small directory alone); memory and CPU are read only after the phonebook has arrived.
#   qp-presence:C:G  the same with the presence tab open during the CPU window (the tab's button is found
#                    through an earlier qp-probe run, then clicked with xdotool in a run without the probe).
#   qp-probe:C:G     with the UI probe on: exec -> Contacts clicked -> first phonebook row listed. The probe costs
#                    CPU and memory, so this case reports only its times.
#   peer             linphone-desktop with a fresh profile and a private session bus.
# Usage: bench/gui_startup.sh [--build DIR] [--repeats R] [--settle S] [--cpu-window W] [--cases "…"]
# Default cases: "qp:0:0 qp:10000:200 qp-probe:10000:200 qp-presence:10000:200 peer" (peer only when installed).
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
    CASES="qp:0:0 qp:10000:200 qp-probe:10000:200 qp-presence:10000:200"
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

fixture() {  # C G -> a fake PBX state with C contacts and G groups (0 0: the e2e directory alone)
    local f="$OUT/pbx_$1_$2.json"
    [ -s "$f" ] || python3 - "$here/app/main/tests/fixtures/e2e_pbx.json" "$f" "$1" "$2" <<'PY'
import json, sys
src, dst, n, g = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
state = json.load(open(src))
if n or g:
    state["phonebook"] = state.get("phonebook", []) + [
        {"id": 10000 + i, "type": 1 + i % 2, "firstName": f"First{i}", "lastName": f"Last{i:05d}",
         "number": f"+49301{i:07d}"} for i in range(n)]
    extensions = [str(2000 + i) for i in range(1000)]
    state["extensions"] = state.get("extensions", []) + [
        {"id": 1000 + i, "type": 1, "number": x, "firstName": f"Ext{i}", "lastName": f"User{i:04d}"}
        for i, x in enumerate(extensions)]
    state["groups"] = state.get("groups", []) + [
        {"id": 100 + i, "name": f"Group {i:03d}", "members": [extensions[(i * 10 + k) % 1000] for k in range(10)]}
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
log_has() { grep -rhqE "$2" "$1/Logs" 2>/dev/null; }
contacts_in() { grep -rhoE 'got [0-9]+ contacts' "$1/Logs" 2>/dev/null | awk '{n = $2} END{print n + 0}'; }

PRESENCE_AT=  # the presence tab button relative to the main window, learned from a probe run
run_one() {  # case rep
    local c=$1 rep=$2 kind C=0 G=0 app t0 tmap= win= cmap=0 rss c0 c1 s0 s1 deadline data port apiurl
    local probe= tclick=none tcontacts=none tphonebook=none extra= wx wy xy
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
        C=$(echo "$c" | cut -d: -f2); G=$(echo "$c" | cut -d: -f3)
        data=$(mktemp -d "$OUT/data.XXXXXX"); port=$(free_port)
        start "$data/sipp.log" sipp -sf "$here/testing/sipp/engine_registrar.xml" -i 127.0.0.1 -p "$port" -m 100 \
            -key nonce "QPBXN010001:5f3a9c0d1e2b4a6c8e0f1a2b3c4d5e6f" -key user 101 -key password s3cret \
            -key ua "QorPBX 14.2.0" -nostdin -nd
        start "$data/fakepbx.out" "$FAKEPBX" --port 0 --fixture "$(fixture "$C" "$G")"
        for i in $(seq 300); do grep -q listening "$data/fakepbx.out" && break; sleep 0.1; done
        apiurl=$(sed -n 's#.*listening on \(http://[^/]*\)/.*#\1#p' "$data/fakepbx.out")
        sed -e "s#@SIP_PORT@#$port#" -e "s#@API_URL@#$apiurl#" "$here/app/main/tests/fixtures/e2e.qorconfig" \
            >"$data/account.qorconfig"
        QORPHONE_DATA_DIR="$data" "$IMPORT" "$data/account.qorconfig" >/dev/null 2>&1 ||
            { echo "import failed" >&2; exit 1; }
        [ "$kind" = qp-probe ] && probe="$data/probe.txt"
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
    read -r _ _ wx wy <<<"${win:-x x 0 0}"
    if [ -n "$probe" ]; then  # click Contacts as soon as it shows, then wait for a phonebook row
        deadline=$((EPOCHSECONDS + 60))
        while [ "$EPOCHSECONDS" -lt "$deadline" ]; do
            if [ "$tclick" = none ]; then
                if xy=$(probe_button "$probe" Contacts) && [ -n "$xy" ]; then
                    # shellcheck disable=SC2086
                    xdotool mousemove $xy click 1; tclick=$(since "$t0")
                    xy=$(probe_button "$probe" Presence)
                    [ -n "$xy" ] && PRESENCE_AT=$(echo "$xy" | awk -v x="$wx" -v y="$wy" '{print $1 - x, $2 - y}')
                fi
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
    if [ "$kind" = qp-presence ]; then
        if [ -n "$PRESENCE_AT" ]; then
            # shellcheck disable=SC2086
            xdotool mousemove $(echo "$PRESENCE_AT" | awk -v x="$wx" -v y="$wy" '{print $1 + x, $2 + y}') click 1
        else
            extra="presence_tab=unknown(run a qp-probe case first) "
        fi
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
    runs.setdefault(f["case"], []).append(f)
measures = [("exec_to_map_s", "exec -> window mapped, s"), ("cpu_to_map_s", "CPU until mapped, s"),
            ("rss_kb", "resident memory after settle, MiB"), ("cpu_pct", "CPU after settle, % of a core"),
            ("first_row_s", "exec -> first contact row, s")]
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
        v = values(case, key)
        if not v:
            continue
        line = f"  {label:38s} min {min(v):9.3f}  median {statistics.median(v):9.3f}  max {max(v):9.3f}"
        p = values(peer, key) if peer and case != peer else []
        if p and statistics.median(p) > 0:
            line += f"   ratio to peer (medians) {statistics.median(v) / statistics.median(p):.2f}"
        print(line)
# What each phonebook contact costs: the memory of a qp:C:G case over that of qp:0:0, per contact.
small = values("qp:0:0", "rss_kb")
for case in runs:
    m = re.fullmatch(r"qp:(\d+):\d+", case)
    if m and int(m.group(1)) > 0 and small:
        full = values(case, "rss_kb")
        per = (statistics.median(full) - statistics.median(small)) * 1024 / int(m.group(1))
        print(f"memory per contact, {case} over qp:0:0 (medians): {per:.2f} kB")
PY
echo "runs and logs: $OUT"
