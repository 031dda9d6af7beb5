#!/usr/bin/python3
"""Far end for the echo-path delay benchmark (bench/echo_delay.sh).

Places one call (minimal SIP over UDP: INVITE with a PCMU-only SDP offer,
ACK, BYE at the end), sends G.711 u-law RTP in 20 ms packets: silence, and
every --interval s a short chirp burst whose first sample is the first
sample of a packet; records the RTP that comes back (arrival time from the
kernel, SO_TIMESTAMPNS) and finds each burst's echo by normalised
cross-correlation with the burst on the decoded audio.

Delay of one burst = t_arr - t_nom + (k_r - k_s) / 8000, where t_nom is the
nominal (unjittered) send time of the packet holding the burst's first
sample (k_s = 0: offset of that sample in its packet), t_arr the arrival
time of the packet holding the start of the echo and k_r the echo's offset
in that packet. A UA that played and captured with zero latency would score
one ptime (20 ms): the echoed sample can leave only once its 20 ms capture
frame is full.

--jitter-ms J sends each packet at its nominal time + U(-J, +J) ms (packets
go out in the order of those times, so they can be reordered); delays are
still measured from the nominal time, i.e. the simulated network has a mean
one-way delay of 0 and a spread of 2J.

Prints one JSON object (per-burst delays, median/p10/p90, RTP counters,
level of the returned audio). Needs numpy.
"""
import argparse
import json
import random
import re
import socket
import struct
import sys
import threading
import time

import numpy as np

RATE = 8000
PT_SAMPLES = 160  # 20 ms


# --- G.711 u-law ------------------------------------------------------------
def ulaw_encode(x):
    """x: float array in [-1, 1] -> uint8 u-law (G.711, with bias 0x84)."""
    s = np.clip(np.round(x * 32767.0), -32768, 32767).astype(np.int32)
    sign = np.where(s < 0, 0x80, 0x00)
    mag = np.minimum(np.abs(s), 32635) + 0x84
    exp = np.floor(np.log2(mag)).astype(np.int32) - 7
    exp = np.clip(exp, 0, 7)
    mant = (mag >> (exp + 3)) & 0x0F
    return (~(sign | (exp << 4) | mant) & 0xFF).astype(np.uint8)


def ulaw_decode_table():
    t = np.zeros(256, dtype=np.float64)
    for i in range(256):
        u = ~i & 0xFF
        sign = u & 0x80
        exp = (u >> 4) & 7
        mant = u & 0x0F
        mag = ((mant << 3) + 0x84) << exp
        mag -= 0x84
        t[i] = (-mag if sign else mag) / 32768.0
    return t


ULAW_DEC = ulaw_decode_table()


def make_burst(ms, f0, f1, amp):
    n = int(RATE * ms / 1000)
    t = np.arange(n) / RATE
    k = (f1 - f0) / (ms / 1000.0)
    x = np.sin(2 * np.pi * (f0 * t + 0.5 * k * t * t))
    return amp * x * np.hanning(n)


# --- SIP ----------------------------------------------------------------------
def rnd(n=10):
    return "".join(random.choice("abcdefghijklmnopqrstuvwxyz0123456789") for _ in range(n))


def parse_msg(data):
    text = data.decode("utf-8", "replace")
    head, _, body = text.partition("\r\n\r\n")
    lines = head.split("\r\n")
    hdrs = {}
    for ln in lines[1:]:
        if ":" in ln:
            k, v = ln.split(":", 1)
            hdrs.setdefault(k.strip().lower(), []).append(v.strip())
    return lines[0], hdrs, body


def hdr(hdrs, *names):
    for n in names:
        if n in hdrs:
            return hdrs[n][0]
    return ""


class Sip:
    def __init__(self, lip, lport, ua_ip, ua_port, user, rtp_port, log):
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.bind((lip, lport))
        self.lip, self.lport = lip, lport
        self.ua = (ua_ip, ua_port)
        self.ruri = f"sip:{user}@{ua_ip}:{ua_port}"
        self.callid = rnd(16) + "@" + lip
        self.ftag = rnd(8)
        self.ttag = ""
        self.cseq = 1
        self.rtp_port = rtp_port
        self.remote_target = self.ruri
        self.log = log
        self.remote_rtp = None
        self.answered = threading.Event()
        self.bye_ok = threading.Event()
        self.remote_bye = False
        self.final_code = None
        self.stop = False

    def send(self, msg):
        self.s.sendto(msg.encode(), self.ua)
        self.log.append(("tx", time.time(), msg.split("\r\n", 1)[0]))

    def request(self, method, cseq, body="", ctype=None, branch=None):
        branch = branch or "z9hG4bK" + rnd(12)
        to = f"<{self.ruri}>" + (f";tag={self.ttag}" if self.ttag else "")
        m = (f"{method} {self.remote_target if method != 'INVITE' else self.ruri} SIP/2.0\r\n"
             f"Via: SIP/2.0/UDP {self.lip}:{self.lport};branch={branch};rport\r\n"
             f"Max-Forwards: 70\r\n"
             f"From: <sip:peer@{self.lip}:{self.lport}>;tag={self.ftag}\r\n"
             f"To: {to}\r\n"
             f"Call-ID: {self.callid}\r\n"
             f"CSeq: {cseq} {method}\r\n"
             f"Contact: <sip:peer@{self.lip}:{self.lport}>\r\n"
             f"User-Agent: qp-bench-echo-peer\r\n")
        if body:
            m += f"Content-Type: {ctype}\r\n"
        m += f"Content-Length: {len(body.encode())}\r\n\r\n{body}"
        return m

    def sdp(self):
        sid = str(int(time.time()))
        return ("v=0\r\n"
                f"o=peer {sid} {sid} IN IP4 {self.lip}\r\n"
                "s=echo\r\n"
                f"c=IN IP4 {self.lip}\r\n"
                "t=0 0\r\n"
                f"m=audio {self.rtp_port} RTP/AVP 0\r\n"
                "a=rtpmap:0 PCMU/8000\r\n"
                "a=ptime:20\r\n"
                "a=sendrecv\r\n")

    def reply(self, start, hdrs, code, reason):
        m = f"SIP/2.0 {code} {reason}\r\n"
        for v in hdrs.get("via", []) + hdrs.get("v", []):
            m += f"Via: {v}\r\n"
        m += (f"From: {hdr(hdrs, 'from', 'f')}\r\n"
              f"To: {hdr(hdrs, 'to', 't')}\r\n"
              f"Call-ID: {hdr(hdrs, 'call-id', 'i')}\r\n"
              f"CSeq: {hdr(hdrs, 'cseq')}\r\n"
              f"Content-Length: 0\r\n\r\n")
        self.send(m)

    def run_rx(self):
        self.s.settimeout(0.2)
        while not self.stop:
            try:
                data, _ = self.s.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                break
            start, hdrs, body = parse_msg(data)
            self.log.append(("rx", time.time(), start))
            cseq = hdr(hdrs, "cseq")
            if start.startswith("SIP/2.0"):
                code = int(start.split()[1])
                if "INVITE" in cseq and code >= 200:
                    to = hdr(hdrs, "to", "t")
                    m = re.search(r";tag=([^;>\s]+)", to)
                    if m:
                        self.ttag = m.group(1)
                    if code < 300:
                        ct = hdr(hdrs, "contact", "m")
                        m = re.search(r"<([^>]+)>", ct)
                        if m:
                            self.remote_target = m.group(1)
                        c = re.search(r"c=IN IP4 (\S+)", body)
                        p = re.search(r"m=audio (\d+)", body)
                        if c and p:
                            self.remote_rtp = (c.group(1), int(p.group(1)))
                    self.final_code = code
                    # ACK (for a 2xx: new transaction; same shape is fine here)
                    self.send(self.request("ACK", int(cseq.split()[0])))
                    self.answered.set()
                elif "BYE" in cseq and code >= 200:
                    self.bye_ok.set()
            else:
                method = start.split()[0]
                if method == "BYE":
                    self.remote_bye = True
                    self.reply(start, hdrs, 200, "OK")
                elif method in ("OPTIONS", "INVITE", "UPDATE", "INFO", "NOTIFY"):
                    self.reply(start, hdrs, 200, "OK")  # (no SDP: not expected here)
                elif method != "ACK":
                    self.reply(start, hdrs, 501, "Not Implemented")

    def invite(self, timeout=10.0):
        msg = self.request("INVITE", self.cseq, self.sdp(), "application/sdp")
        t_end = time.time() + timeout
        t1 = 0.5
        while time.time() < t_end:
            self.send(msg)
            if self.answered.wait(t1):
                return self.final_code
            t1 = min(t1 * 2, 4.0)
        return None

    def bye(self):
        self.cseq += 1
        msg = self.request("BYE", self.cseq)
        for _ in range(3):
            self.send(msg)
            if self.bye_ok.wait(0.5):
                return True
        return False


# --- RTP ------------------------------------------------------------------------
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)


def rtp_receiver(sock, out, stop):
    sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    sock.settimeout(0.2)
    while not stop.is_set():
        try:
            data, anc, _, _ = sock.recvmsg(2048, 64)
        except socket.timeout:
            continue
        except OSError:
            break
        t = None
        for lvl, typ, d in anc:
            if lvl == socket.SOL_SOCKET and typ == SO_TIMESTAMPNS:
                sec, nsec = struct.unpack("qq", d[:16])
                t = sec + nsec * 1e-9
        if t is None:
            t = time.time()
        if len(data) < 12 or (data[0] >> 6) != 2:
            continue
        cc = data[0] & 0x0F
        pt = data[1] & 0x7F
        seq, ts, ssrc = struct.unpack("!HII", data[2:12])
        off = 12 + 4 * cc
        if data[0] & 0x10:  # extension
            if len(data) >= off + 4:
                off += 4 + 4 * struct.unpack("!H", data[off + 2:off + 4])[0]
        payload = data[off:]
        if data[0] & 0x20 and payload:  # padding
            payload = payload[:-payload[-1]]
        out.append((t, seq, ts, pt, payload))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ua-port", type=int, default=5080)
    ap.add_argument("--ua-ip", default="127.0.0.1")
    ap.add_argument("--user", default="echo")
    ap.add_argument("--sip-port", type=int, default=5062)
    ap.add_argument("--rtp-port", type=int, default=7000)
    ap.add_argument("--bursts", type=int, default=25)
    ap.add_argument("--interval", type=float, default=2.0)
    ap.add_argument("--warmup", type=float, default=3.0, help="s of silence before the first burst")
    ap.add_argument("--tail", type=float, default=2.0)
    ap.add_argument("--jitter-ms", type=float, default=0.0)
    ap.add_argument("--burst-ms", type=float, default=30.0)
    ap.add_argument("--amp", type=float, default=0.5)
    ap.add_argument("--threshold", type=float, default=0.5,
                    help="min normalised correlation that counts as an echo")
    ap.add_argument("--max-delay", type=float, default=1.5)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--save", default="", help="prefix: write <prefix>_rx.npz with raw data")
    a = ap.parse_args()
    random.seed(a.seed)
    rng = random.Random(a.seed + 1000)

    siplog = []
    sip = Sip("127.0.0.1", a.sip_port, a.ua_ip, a.ua_port, a.user, a.rtp_port, siplog)
    rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rtp.bind(("127.0.0.1", a.rtp_port))
    rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rtcp.bind(("127.0.0.1", a.rtp_port + 1))  # absorb RTCP (no ICMP back)
    rx = []
    stop = threading.Event()
    th_sip = threading.Thread(target=sip.run_rx, daemon=True)
    th_sip.start()
    th_rtp = threading.Thread(target=rtp_receiver, args=(rtp, rx, stop), daemon=True)
    th_rtp.start()

    t_inv = time.time()
    code = sip.invite()
    t_ans = time.time()
    res = {"invite_final": code, "answer_s": round(t_ans - t_inv, 3)}
    if code is None or code >= 300 or sip.remote_rtp is None:
        res["error"] = "call not answered"
        sip.stop = True
        print(json.dumps(res))
        return 1

    # --- build the signal ---
    burst = make_burst(a.burst_ms, 300.0, 3400.0, a.amp)
    burst_u = ulaw_encode(burst)
    burst_q = ULAW_DEC[burst_u]  # the template is what the UA actually receives
    pkt_per_interval = int(round(a.interval * RATE / PT_SAMPLES))
    first = int(round(a.warmup * RATE / PT_SAMPLES))
    total_pkts = first + a.bursts * pkt_per_interval + int(a.tail * RATE / PT_SAMPLES)
    sig = np.full(total_pkts * PT_SAMPLES, 0xFF, dtype=np.uint8)  # u-law silence
    burst_pkts = [first + k * pkt_per_interval for k in range(a.bursts)]
    for p in burst_pkts:
        sig[p * PT_SAMPLES:p * PT_SAMPLES + len(burst_u)] = burst_u

    # --- send (nominal time t0 + i*20 ms, +/- jitter) ---
    ssrc = rng.getrandbits(32)
    seq0 = rng.getrandbits(16)
    ts0 = rng.getrandbits(32)
    t0 = time.time() + 0.1
    res["t0_unix"] = t0
    J = a.jitter_ms / 1000.0
    sched = []
    for i in range(total_pkts):
        nom = t0 + i * PT_SAMPLES / RATE
        sched.append((nom + (rng.uniform(-J, J) if J else 0.0), i, nom))
    sched.sort()
    sent = {}
    late = []
    for when, i, nom in sched:
        d = when - time.time()
        if d > 0:
            time.sleep(d)
        hdr_ = struct.pack("!BBHII", 0x80, (0x80 if i == 0 else 0) | 0,
                           (seq0 + i) & 0xFFFF, (ts0 + i * PT_SAMPLES) & 0xFFFFFFFF, ssrc)
        ts_ = time.time()
        rtp.sendto(hdr_ + sig[i * PT_SAMPLES:(i + 1) * PT_SAMPLES].tobytes(), sip.remote_rtp)
        sent[i] = (nom, ts_)
        late.append(ts_ - when)
    time.sleep(0.3)
    bye_ok = sip.bye()
    time.sleep(0.2)
    stop.set()
    sip.stop = True
    th_rtp.join(1)

    # --- analyse what came back ---
    res["rtp_sent"] = total_pkts
    res["rtp_rx"] = len(rx)
    res["bye_ok"] = bye_ok
    res["remote_bye"] = sip.remote_bye
    res["send_lateness_ms_p99_max"] = [round(float(np.percentile(late, 99)) * 1000, 2),
                                       round(max(late) * 1000, 2)]
    if not rx:
        res["error"] = "no RTP came back"
        print(json.dumps(res))
        return 1
    rx = [r for r in rx if r[3] == 0]
    # unwrap timestamps relative to the first packet
    base_ts = rx[0][2]
    tsu = []
    for t, seq, ts, pt, pl in rx:
        d = (ts - base_ts) & 0xFFFFFFFF
        if d >= 0x80000000:
            d -= 0x100000000
        tsu.append(d)
    tsu = np.array(tsu, dtype=np.int64)
    tmin = int(tsu.min())
    n = int(tsu.max() - tmin + PT_SAMPLES)
    audio = np.zeros(n)
    have = np.zeros(n, dtype=bool)
    arr_t = np.full(n, np.nan)  # arrival time of the packet carrying each sample
    pos_in_pkt = np.zeros(n, dtype=np.int64)
    for (t, seq, ts, pt, pl), d in zip(rx, tsu):
        o = int(d - tmin)
        x = ULAW_DEC[np.frombuffer(pl, dtype=np.uint8)]
        audio[o:o + len(x)] = x
        have[o:o + len(x)] = True
        arr_t[o:o + len(x)] = t
        pos_in_pkt[o:o + len(x)] = np.arange(len(x))
    res["rx_gaps_samples"] = int((~have).sum())
    arrivals = np.array([r[0] for r in rx])
    iat = np.diff(np.sort(arrivals)) * 1000
    res["rx_interarrival_ms_p50_p99_max"] = [round(float(np.percentile(iat, q)), 2) for q in (50, 99)] + [round(float(iat.max()), 2)]
    # where the UA's timestamps stand against the wall clock (arrival): 0 is the earliest any packet of the
    # first two seconds arrived for its timestamp; a UA that loses time sends timestamps that fall behind for good
    order = np.argsort(arrivals)
    off = (tsu[order] - tsu[order[0]]) / RATE * 1000 - (arrivals[order] - arrivals[order[0]]) * 1000
    early = arrivals[order] - arrivals[order[0]] < 2.0
    drift = off - off[early].max()
    res["rx_ts_minus_wall_ms_min_max_last"] = [round(float(drift.min()), 2), round(float(drift.max()), 2),
                                                round(float(drift[-1]), 2)]
    res["rx_rms_dbfs"] = round(float(20 * np.log10(np.sqrt(np.mean(audio ** 2)) + 1e-12)), 1)

    # normalised cross-correlation (template = the u-law quantised burst)
    L = len(burst_q)
    nfft = 1 << int(np.ceil(np.log2(n + L)))
    c = np.fft.irfft(np.fft.rfft(audio, nfft) * np.conj(np.fft.rfft(burst_q, nfft)), nfft)[:n]
    e = np.concatenate(([0.0], np.cumsum(audio ** 2)))
    win = np.zeros(n)
    win[:n - L + 1] = e[L:] - e[:n - L + 1]
    win[n - L + 1:] = e[n] - e[n - L + 1:n]
    ncc = c / (np.sqrt(np.maximum(win, 1e-20)) * np.linalg.norm(burst_q))
    ncc[win < 1e-10] = 0.0

    delays, peaks, per = [], [], []
    for k, p in enumerate(burst_pkts):
        t_nom = sent[p][0]
        # candidate samples: those whose packet arrived within [t_nom, t_nom + max_delay]
        m = (arr_t >= t_nom) & (arr_t <= t_nom + a.max_delay)
        idx = np.nonzero(m)[0]
        if len(idx) == 0:
            per.append({"burst": k, "found": False})
            continue
        j = idx[np.argmax(ncc[idx])]
        pk = float(ncc[j])
        peaks.append(pk)
        if pk < a.threshold:
            per.append({"burst": k, "found": False, "peak": round(pk, 3)})
            continue
        d = (arr_t[j] - t_nom) + (pos_in_pkt[j] - 0) / RATE
        delays.append(d * 1000)
        per.append({"burst": k, "found": True, "peak": round(pk, 3), "delay_ms": round(d * 1000, 2)})
    res["bursts"] = a.bursts
    res["echoes_found"] = len(delays)
    res["max_ncc"] = round(max(peaks), 3) if peaks else 0.0
    res["median_ncc"] = round(float(np.median(peaks)), 3) if peaks else 0.0
    if delays:
        dd = np.array(delays)
        res["delay_ms"] = {"median": round(float(np.median(dd)), 2),
                           "p10": round(float(np.percentile(dd, 10)), 2),
                           "p90": round(float(np.percentile(dd, 90)), 2),
                           "min": round(float(dd.min()), 2), "max": round(float(dd.max()), 2)}
    res["per_burst"] = per
    res["sip"] = [f"{d} {t - t_inv:.3f} {s}" for d, t, s in siplog]
    if a.save:
        np.savez(a.save + "_rx.npz", audio=audio, arr_t=arr_t, ncc=ncc,
                 burst_pkts=np.array(burst_pkts), t0=t0)
    print(json.dumps(res))
    return 0


if __name__ == "__main__":
    sys.exit(main())
