#!/usr/bin/env bash
# Audio delay on the echo path, the call engine against baresip measured in the same run. Run on demand, never
# by ctest.
#
# A private PulseAudio (its own socket and folders, no hardware) has a null sink "loop" as the default sink and
# a remap source over its monitor as the default source, so whatever a UA plays comes back as what it captures:
#   RTP in -> jitter buffer -> decode -> playback -> null sink -> monitor -> capture -> encode -> RTP out.
# A far end (bench/echo_peer.py) calls the UA, sends PCMU in 20 ms packets, each sent at its nominal time
# +U(-J,+J) ms, with a chirp every 2 s, and times each chirp's echo from its nominal send time. One call per UA
# per pair, the two UAs alternating; everything runs in a private network namespace (loopback only).
#
# Output per call: median, p10, p90 and p90-p10 of the chirps' delays, and the longest gap between two packets
# the UA sent (as they arrived at the far end); then per UA the min/median/max over the pairs of the call
# medians, spreads and longest gaps, and the ratio engine/baresip of each pair's medians.
# --stall-ms MS: once per call, STALL_AT_S (default 20) s after the far end starts, the UA, the far end and the
# sound server are all stopped for MS ms (SIGSTOP, then SIGCONT: a machine held up that long), and each call
# also prints its delay before the stall (median of the chirps before it), the highest and lowest after it,
# and how long after the stall the chirps were back within 2 ms of the delay before (for good).
# Usage: bench/echo_delay.sh [--build DIR] [--pairs N] [--bursts N] [--jitter MS] [--stall-ms MS] [--out DIR]
#        [--qp-only]
# Needs: pulseaudio, pactl, sipp, python3-numpy (for $PY, default /usr/bin/python3); baresip for the peer
# (skipped when absent).
set -u
PY=${PY:-/usr/bin/python3}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD=$ROOT/build PAIRS=3 BURSTS=25 JITTER=20 OUT= PEER=1 STALL_MS=0 STALL_AT_S=${STALL_AT_S:-20}
while [ $# -gt 0 ]; do case $1 in
    --build) BUILD=$2; shift 2;; --pairs) PAIRS=$2; shift 2;; --bursts) BURSTS=$2; shift 2;;
    --jitter) JITTER=$2; shift 2;; --out) OUT=$2; shift 2;; --qp-only) PEER=0; shift;;
    --stall-ms) STALL_MS=$2; shift 2;;
    *) echo "unknown option $1" >&2; exit 2;; esac; done
UA_BIN=$BUILD/bench/qp_echo_ua
[ -x "$UA_BIN" ] || { echo "build qp_echo_ua first (cmake --build $BUILD --target qp_echo_ua)" >&2; exit 2; }
command -v baresip >/dev/null || PEER=0

if [ -z "${QP_ECHO_NETNS:-}" ]; then
    export QP_ECHO_NETNS=1
    export STALL_AT_S
    exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' bash "$0" --build "$BUILD" --pairs "$PAIRS" \
        --bursts "$BURSTS" --jitter "$JITTER" --stall-ms "$STALL_MS" ${OUT:+--out "$OUT"} \
        $([ "$PEER" = 0 ] && echo --qp-only)
fi

. "$HERE/echo_rig.sh"
rig_work qp-echo-delay

# --- the private sound server -------------------------------------------------------------------------------
pulse_start <<PA
load-module module-null-sink sink_name=loop rate=48000 channels=2 sink_properties=device.description=loop
set-default-sink loop
load-module module-remap-source source_name=loopsrc master=loop.monitor source_properties=device.description=loopsrc
set-default-source loopsrc
PA
PULSE_PID=${PIDS[-1]}

# --- the UAs ----------------------------------------------------------------------------------------------------
BS_PORT=5090
start_baresip() {   # alsa module through the "pulse" PCM: period 1 ptime, buffer 4 periods (its defaults)
    local d=$WORK/baresip
    mkdir -p "$d"
    cat >"$d/config" <<CFG
poll_method		epoll
sip_listen		127.0.0.1:$BS_PORT
audio_player		alsa,pulse
audio_source		alsa,pulse
audio_alert		alsa,pulse
ausrc_format		s16
auplay_format		s16
auenc_format		s16
audec_format		s16
audio_buffer		20-160
rtp_ports		20000-39999
rtcp_mux		no
jitter_buffer_delay	5-10
rtp_timeout		0
dns_server		127.0.0.1:53
net_interface		127.0.0.1
module_path		/usr/lib/baresip/modules
module			g711.so
module			alsa.so
module_tmp		account.so
CFG
    echo "<sip:echo@127.0.0.1:$BS_PORT>;regint=0;answermode=auto;audio_codecs=PCMU;ptime=20" >"$d/accounts"
    : >"$d/contacts"
    baresip -4 -f "$d" </dev/null >"$OUT/ua_$1.log" 2>&1 &
    UA_PID=$!
    REG_PID=
    wait_udp $BS_PORT
}
one_call() {   # ua tag
    local ua=$1 tag=$2 port
    if [ "$ua" = qp ]; then start_qp_ua "$tag"; port=$QP_PORT; else start_baresip "$tag"; port=$BS_PORT; fi || {
        echo "$tag: the UA did not start (see $OUT/ua_$tag.log)" >&2
    }
    sleep 1
    "$PY" "$HERE/echo_peer.py" --ua-port $port --sip-port 5062 --rtp-port 7000 --bursts "$BURSTS" \
        --jitter-ms "$JITTER" --seed "$RANDOM" >"$OUT/peer_$tag.json" 2>"$OUT/peer_$tag.err" &
    local peer=$! stall=
    if [ "$STALL_MS" -gt 0 ]; then
        # The three processes of the call that this run started, held together.
        (sleep "$STALL_AT_S"; date +%s.%N >"$OUT/stall_$tag.txt"; kill -STOP "$UA_PID" "$peer" "$PULSE_PID"
         sleep "$(awk "BEGIN {print $STALL_MS / 1000}")"; kill -CONT "$UA_PID" "$peer" "$PULSE_PID") &
        stall=$!
    fi
    wait "$peer"
    [ -n "$stall" ] && wait "$stall"
    pactl list sink-inputs >"$OUT/pactl_$tag.txt" 2>&1
    stop_pid "$UA_PID"
    [ -n "$REG_PID" ] && stop_pid "$REG_PID"
}
for p in $(seq "$PAIRS"); do
    # alternate who goes first, so a trend in the machine's load does not favour one side
    if [ "$PEER" = 1 ] && [ $((p % 2)) = 0 ]; then one_call baresip "baresip_$p"; fi
    one_call qp "qp_$p"
    if [ "$PEER" = 1 ] && [ $((p % 2)) = 1 ]; then one_call baresip "baresip_$p"; fi
done

# --- summary ------------------------------------------------------------------------------------------------------
"$PY" - "$OUT" "$PAIRS" "$JITTER" <<'PY' | tee "$OUT/summary.txt"
import json, sys
import numpy as np
out, pairs, jitter = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def stalled(tag, r):
    # The chirps against the stall: chirp k is sent at t0 + 3 s (the far end's warm-up) + k * 2 s.
    try:
        at = float(open(f"{out}/stall_{tag}.txt").read())
    except Exception:
        return
    t0 = r.get("t0_unix")
    if t0 is None:
        return
    found = [(t0 + 3.0 + 2.0 * b["burst"] - at, b["delay_ms"]) for b in r.get("per_burst", []) if b.get("found")]
    before = [v for t, v in found if t < 0]
    after = [(t, v) for t, v in found if t >= 0]
    if not before or not after:
        return
    d = float(np.median(before))
    back = max([t + 2.0 for t, v in after if abs(v - d) > 2.0], default=0.0)
    print(f"{tag}: stall: before {d:.1f} ms, after it highest {max(v for _, v in after):.1f} lowest "
          f"{min(v for _, v in after):.1f} ms, back within 2 ms {back:.0f} s after it; chirps after: "
          + " ".join(f"{v:.0f}" for _, v in after))
def call(tag):
    try:
        r = json.load(open(f"{out}/peer_{tag}.json"))
    except Exception:
        return None
    v = [b["delay_ms"] for b in r.get("per_burst", []) if b.get("found")]
    if not v:
        print(f"{tag}: no echo ({r.get('error', 'nothing correlated')}) bursts={r.get('bursts')}")
        return None
    a = np.array(v)
    m, p10, p90 = np.median(a), np.percentile(a, 10), np.percentile(a, 90)
    gap = (r.get("rx_interarrival_ms_p50_p99_max") or [None] * 3)[2]
    print(f"{tag}: echoes={len(v)}/{r['bursts']} median={m:.1f} p10={p10:.1f} p90={p90:.1f} "
          f"spread={p90 - p10:.1f} min={a.min():.1f} max={a.max():.1f} ms"
          + (f" send-gap={gap:.1f} ms" if gap is not None else ""))
    stalled(tag, r)
    return m, p90 - p10, gap
res = {u: [call(f"{u}_{p}") for p in range(1, pairs + 1)] for u in ("qp", "baresip")}
def mmm(xs):
    xs = [x for x in xs if x is not None]
    return "n/a" if not xs else f"{min(xs):.1f}/{np.median(xs):.1f}/{max(xs):.1f}"
print(f"echo-path delay, jitter +-{jitter} ms, min/median/max over {pairs} calls:")
for u, rs in res.items():
    if any(rs):
        print(f"  {u:8s} median {mmm([r and r[0] for r in rs])} ms   p90-p10 {mmm([r and r[1] for r in rs])} ms"
              f"   longest send gap {mmm([r and r[2] for r in rs])} ms")
ratios = [q[0] / b[0] for q, b in zip(res["qp"], res["baresip"]) if q and b]
if ratios:
    print(f"  ratio qp/baresip of the medians, same pair: {mmm(ratios)}")
PY
echo "logs: $OUT"
