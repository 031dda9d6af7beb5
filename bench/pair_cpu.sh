#!/usr/bin/env bash
# One call's CPU, the call engine against baresip measured at the same time. Run on demand, never by ctest.
#
# The pairing is peer-bench's (07_pair_rtp_cpu.sh over 04b_rtp_cpu.sh: each UA in a private network namespace,
# SIPp calls it and streams a looped 1 kHz tone, the UA's user+sys CPU over the window divided by the window,
# gross and net of its idle CPU), with the engine in bench/qp_echo_ua --tone (a 440 Hz tone back, as baresip's
# sine source sends) instead of peer-bench's own answering program. Every pair runs pinned to the same cores.
# --codec g722: the same scenario offering G.722 only (payload type 9) and streaming a G.722 tone, baresip with
# its g722 module and G.722 as its only codec.
#
# Output: each pair's line from 07_pair_rtp_cpu.sh (gross_a is the engine, gross_b baresip) with others_busy,
# how busy the machine's cores outside --cores were over the pair (0 to 1), then the min / median / max of
# ratio_gross over the pairs. Both UAs' CPU per call-second follows the load elsewhere on the machine (it about
# doubled with the other cores full on a virtual machine), the engine's a little more than baresip's, so
# compare runs at like loads.
# --against DIR: the other side is the engine again, DIR's qp_echo_ua (another build of it), instead of
# baresip: two builds under the same load. Each call's media clock keeps the core it first woke on (it runs at
# a real-time priority) and one core of a virtual machine can cost half as much again as the other at the same
# moment, so a single pair can be off by that much: read the median of several.
# Usage: bench/pair_cpu.sh --peer-bench DIR [--build DIR] [--against DIR] [--pairs N] [--window S]
#                          [--codec pcmu|g722] [--cores LIST] [--out DIR]
# Needs: the peer-bench folder, sipp, baresip (baresip-core), python3; libspandsp for --codec g722.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD=$ROOT/build AGAINST= PEERS= PAIRS=3 WINDOW=20 CODEC=pcmu CORES=2,3 OUT=
while [ $# -gt 0 ]; do case $1 in
    --peer-bench) PEERS=$2; shift 2;; --build) BUILD=$2; shift 2;; --against) AGAINST=$2; shift 2;; --pairs) PAIRS=$2; shift 2;;
    --window) WINDOW=$2; shift 2;; --codec) CODEC=$2; shift 2;; --cores) CORES=$2; shift 2;;
    --out) OUT=$2; shift 2;; *) echo "unknown option $1" >&2; exit 2;; esac; done
[ -x "$PEERS/07_pair_rtp_cpu.sh" ] || { echo "--peer-bench DIR: the folder of 07_pair_rtp_cpu.sh" >&2; exit 2; }
PEERS=$(cd "$PEERS" && pwd)
# Absolute: the pairing runs from the peer-bench folder.
UA_BIN=$(cd "$BUILD" 2>/dev/null && pwd)/bench/qp_echo_ua
[ -x "$UA_BIN" ] || { echo "build qp_echo_ua first (cmake --build $BUILD --target qp_echo_ua)" >&2; exit 2; }
case $CODEC in pcmu|g722) ;; *) echo "--codec pcmu or g722" >&2; exit 2;; esac
if [ -n "$AGAINST" ]; then
    OTHER_BIN=$(cd "$AGAINST" 2>/dev/null && pwd)/bench/qp_echo_ua
    [ -x "$OTHER_BIN" ] || { echo "--against DIR: no bench/qp_echo_ua in $AGAINST" >&2; exit 2; }
fi

WORK=$(mktemp -d /tmp/qp-pair-cpu.XXXXXX)
OUT=${OUT:-$WORK/out}
mkdir -p "$OUT"
trap '[ "$OUT" = "$WORK/out" ] || rm -rf "$WORK"' EXIT
export QP_ENGINE_UA_BIN=$UA_BIN QP_SIPP_DIR=$ROOT/testing/sipp
BARESIP=ua/baresip.sh
TONE=
if [ "$CODEC" = g722 ]; then
    sed -e 's#RTP/AVP 0$#RTP/AVP 9#' -e 's#a=rtpmap:0 PCMU/8000#a=rtpmap:9 G722/8000#' \
        -e 's#rtp_stream="\[\$rtpfile\],-1,0"#rtp_stream="[$rtpfile],-1,9"#' \
        "$PEERS/scenarios/uac_rtp_info.xml" >"$WORK/uac_g722.xml"
    grep -q 'RTP/AVP 9' "$WORK/uac_g722.xml" && grep -q ',-1,9"' "$WORK/uac_g722.xml" ||
        { echo "cannot make the G.722 scenario from $PEERS/scenarios/uac_rtp_info.xml" >&2; exit 1; }
    # 04b_rtp_cpu.sh takes the scenario's name inside its scenarios folder.
    export SCENARIO
    SCENARIO=$(realpath --relative-to="$PEERS/scenarios" "$WORK/uac_g722.xml")
    sed -e 's#^module\t\t\tg711.so$#&\nmodule\t\t\tg722.so#' -e 's#audio_codecs=PCMU#audio_codecs=G722#' \
        "$PEERS/ua/baresip.sh" >"$WORK/baresip-g722.sh"
    chmod +x "$WORK/baresip-g722.sh"
    BARESIP=$WORK/baresip-g722.sh
    # One second of a 1 kHz tone at 16 kHz, G.722 at 64 kbit/s: 8,000 bytes, looped by SIPp.
    TONE=$WORK/tone1k.g722
    python3 - "$TONE" <<'PY' || { echo "cannot encode the G.722 tone (libspandsp)" >&2; exit 1; }
import ctypes, math, sys
lib = ctypes.CDLL("libspandsp.so.2")
lib.g722_encode_init.restype = ctypes.c_void_p
lib.g722_encode_init.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
lib.g722_encode.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int16), ctypes.c_int]
state = lib.g722_encode_init(None, 64000, 0)
n = 16000
pcm = (ctypes.c_int16 * n)(*[int(8000 * math.sin(2 * math.pi * 1000 * i / 16000)) for i in range(n)])
out = ctypes.create_string_buffer(n)
open(sys.argv[1], "wb").write(out.raw[:lib.g722_encode(state, out, pcm, n)])
PY
fi
NAME_B=baresip
if [ -n "$AGAINST" ]; then
    # The peer-bench launcher takes the engine's program from the environment: the other build's side sets it.
    NAME_B=qpother
    BARESIP=$WORK/qp-other.sh
    printf '#!/bin/bash\nexport QP_ENGINE_UA_BIN=%q\nexec %q "$@" --tone\n' "$OTHER_BIN" "$PEERS/ua/qp-engine.sh" >"$BARESIP"
    chmod +x "$BARESIP"
fi

# How busy the cores outside CORES were between two readings of /proc/stat (busy = all but idle and iowait).
others_busy() {
    awk -v cores="$CORES" '
        BEGIN { n = split(cores, parts, ",")
                for (i = 1; i <= n; i++) {
                    if (split(parts[i], r, "-") == 2) { for (c = r[1]; c <= r[2]; c++) mine[c] = 1 }
                    else mine[parts[i]] = 1 } }
        /^cpu[0-9]/ { c = substr($1, 4); if (c in mine) next
                      t = 0; for (i = 2; i <= NF; i++) t += $i
                      if (FNR == NR) { t0[c] = t; i0[c] = $5 + $6 } else { tot += t - t0[c]; idle += $5 + $6 - i0[c] } }
        END { printf "%.2f", (tot > 0 ? 1 - idle / tot : 0) }' "$1" "$2"
}

for pair in $(seq "$PAIRS"); do
    export ANCHORS_OUT=$OUT/pair$pair
    mkdir -p "$ANCHORS_OUT"
    # The scripts stream $ANCHORS_OUT/tone1k.ulaw, made as a u-law tone unless it is there.
    [ -n "$TONE" ] && cp "$TONE" "$ANCHORS_OUT/tone1k.ulaw"
    cat /proc/stat >"$WORK/stat0"
    line=$(cd "$PEERS" && taskset -c "$CORES" ./07_pair_rtp_cpu.sh --calls 1 --repeats 1 --window "$WINDOW" \
        --idle 10 --a qp ua/qp-engine.sh 5080 --tone --b "$NAME_B" "$BARESIP" 5080 | grep '^N=')
    cat /proc/stat >"$WORK/stat1"
    [ -n "$line" ] && echo "$line others_busy=$(others_busy "$WORK/stat0" "$WORK/stat1")" |
        sed "s/ rep=1 / pair=$pair /" | tee -a "$OUT/pairs.txt"
done
sed -n 's/.* ratio_gross=\([0-9.]*\) .*/\1/p' "$OUT/pairs.txt" | sort -n |
    awk -v codec="$CODEC" -v w="$WINDOW" -v b="${AGAINST:+ against $AGAINST}" '{ r[NR] = $1 }
        END { if (NR == 0) { print "no pair finished"; exit 1 }
              printf "ratio_gross[%s, %s s window, %d pairs%s]: min %s median %s max %s\n", codec, w, NR, b, r[1],
                     (NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2), r[NR] }'
