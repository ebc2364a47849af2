#!/usr/bin/env python3
"""Checks the project's H.264 over RTP against outside tools, on 127.0.0.1.

Usage: rtp_h264_check.py RTP_H264_SEND WORK_FOLDER ffmpeg|pair [SAMPLES_FOLDER]

ffmpeg: a clip encoded by the project travels as RTP into ffmpeg (an SDP with
  packetization-mode 1), whose frame hashes equal those of ffmpeg decoding the
  encoder's own stream; an x264 stream sent by ffmpeg's RTP muxer, parsed and
  decoded by the project, gives ffmpeg's hashes of that stream. Where this
  user may capture on lo, tshark shows STAP-A, FU-A runs and the 0xBEEB
  extension on every packet, and a 3000-byte slice at capacity 1100 (MTU
  1148) goes as fragments of 1098, 1098 and 803 bytes.
pair: a sender and a receiver module through lossy_forwarder.py (2 % of RTP
  dropped): with NACK the lost packets are asked for and resent with their
  own sequence numbers, and PLI and FIR reach the sender; with RED/ULPFEC the
  receiver rebuilds lost packets. With a capture tshark shows the NACKed
  sequence numbers, the resends, PLI and FIR, SR/RR with fraction lost, the
  CNAMEs and the RED blocks.

Exit status 0 when everything holds, 1 otherwise, 77 without ffmpeg or the
samples."""
import os
import random
import shutil
import socket
import subprocess
import sys
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import limits  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
CLIP = "CiscoVT2people_320x192_12fps.yuv"
PT = 122


def free_port_pair():
    """An even port P with P and P + 1 free for UDP on 127.0.0.1 (RTP, RTCP)."""
    for _ in range(200):
        port = random.randrange(20000, 60000, 2)
        sockets = []
        try:
            for p in (port, port + 1):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                sockets.append(s)
                s.bind(("127.0.0.1", p))
            return port
        except OSError:
            pass
        finally:
            for s in sockets:
                s.close()
    raise RuntimeError("no free port pair")


def port_taken(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind(("127.0.0.1", port))
        return False
    except OSError:
        return True
    finally:
        s.close()


def receive_queue(port):
    """Bytes waiting in the receive queues of the UDP sockets bound to the port."""
    queued = 0
    for table in ("/proc/net/udp", "/proc/net/udp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            columns = row.split()
            if int(columns[1].rsplit(":", 1)[1], 16) == port:
                queued += int(columns[4].split(":")[1], 16)
    return queued


def wait_until(condition, seconds):
    end = limits.deadline(seconds)
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


class Capture:
    """tshark on lo for the given ports, or nothing where capturing is not allowed."""

    def __init__(self, folder, name, ports):
        self.path = None
        self.proc = None
        if not shutil.which("tshark"):
            return
        path = os.path.join(folder, name)
        log_path = path + ".log"
        self.log = open(log_path, "w+")
        flt = " or ".join("udp port %d" % p for p in ports)
        self.proc = subprocess.Popen(["tshark", "-i", "lo", "-f", flt, "-w", path], stdout=self.log,
                                     stderr=self.log)
        if wait_until(lambda: "Capture started" in open(log_path).read() or self.proc.poll() is not None, 15) \
                and self.proc.poll() is None:
            time.sleep(0.3)
            self.path = path
        else:
            self.stop()
            print("capture: not allowed here, tshark checks skipped")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            time.sleep(0.3)
            self.proc.terminate()
            try:
                self.proc.wait(limits.limit(15))
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.path


def fields(path, decode, names, display_filter=None):
    cmd = ["tshark", "-r", path]
    for d in decode:
        cmd += ["-d", d]
    if display_filter:
        cmd += ["-Y", display_filter]
    cmd += ["-T", "fields", "-E", "separator=|"]
    for n in names:
        cmd += ["-e", n]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=limits.limit(60)).stdout
    return [line.split("|") for line in out.splitlines() if line.strip()]


def frame_hashes(args):
    """The md5 column of ffmpeg's framemd5 for the given input arguments."""
    out = subprocess.run(["ffmpeg", "-v", "error"] + args + ["-f", "framemd5", "-"], capture_output=True, text=True,
                         timeout=limits.limit(120)).stdout
    return [line.rsplit(",", 1)[-1].strip() for line in out.splitlines() if line and not line.startswith("#")]


def hash_file(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line.rsplit(",", 1)[-1].strip() for line in f if line.strip() and not line.startswith("#")]


def compare(name, got, expected, problems):
    print("%s: %d frames, %d expected" % (name, len(got), len(expected)))
    if not expected or got != expected:
        first = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
        problems.append("%s: frame hashes differ from frame %d (%d against %d frames)" % (name, first, len(got),
                                                                                             len(expected)))


def check_ffmpeg(tool, folder, samples, problems):
    clip = os.path.join(samples, CLIP)
    # The project's stream into ffmpeg.
    port = free_port_pair()
    sdp = os.path.join(folder, "h264.sdp")
    with open(sdp, "w") as f:
        f.write("v=0\no=- 0 0 IN IP4 127.0.0.1\ns=rtp_h264_check\nc=IN IP4 127.0.0.1\nt=0 0\n"
                "m=video %d RTP/AVP %d\na=rtpmap:%d H264/90000\na=fmtp:%d packetization-mode=1\n" % (port, PT, PT, PT))
    rx_md5 = os.path.join(folder, "rx.md5")
    # ffmpeg gives up on an SDP input after 10 s without a packet; starting
    # tshark alone can take longer than that on a busy machine.
    receiver = subprocess.Popen(["ffmpeg", "-v", "error", "-y", "-protocol_whitelist", "file,udp,rtp",
                                 "-listen_timeout", "120", "-i", sdp, "-f", "framemd5", rx_md5])
    capture = None
    try:
        if not wait_until(lambda: port_taken(port), 20):
            problems.append("ffmpeg did not open port %d" % port)
            return
        capture = Capture(folder, "send.pcapng", [port, port + 1])
        stream = os.path.join(folder, "o.264")
        sender = subprocess.Popen([tool, "send", "--yuv", clip, "--size", "320x192", "--fps", "12", "--loop", "3",
                                   "--port", str(port), "--out", stream, "--bye-on-input"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # ffmpeg ends on the BYE, which it reads before any RTP still waiting,
        # so the BYE goes only once ffmpeg has read every packet: however
        # late a busy machine lets it start.
        if sender.stdout.readline().strip() == "frames sent" and not wait_until(lambda: receive_queue(port) == 0, 60):
            print("ffmpeg left %s bytes unread" % receive_queue(port))
        out, err = sender.communicate("\n", timeout=limits.limit(60))
        print(out.strip())
        if sender.returncode != 0:
            problems.append("send failed: %s" % err.strip())
            return
        receiver.wait(limits.limit(30))
        compare("ffmpeg from RTP", hash_file(rx_md5), frame_hashes(["-i", stream]), problems)
        # A 3000-byte slice at capacity 1100: MTU 1148 less 28, 12 and 8.
        slice_path = os.path.join(folder, "slice.264")
        with open(slice_path, "wb") as f:
            f.write(bytes([0, 0, 0, 1, 0x41]) + bytes(((i * 7 + 3) & 0xFF) | 4 for i in range(2999)))
        sent = subprocess.run([tool, "send", "--annexb", slice_path, "--mtu", "1148", "--port", str(port)],
                              capture_output=True, text=True, timeout=limits.limit(30))
        if sent.returncode != 0:
            problems.append("slice send failed: %s" % sent.stderr.strip())
    finally:
        if receiver.poll() is None:
            receiver.kill()
            receiver.wait()
        path = capture.stop() if capture else None
    if path:
        check_send_capture(path, port, problems)

    # An x264 stream from ffmpeg's RTP muxer into the project's decoder.
    x264 = os.path.join(folder, "x264.264")
    made = subprocess.run(["ffmpeg", "-v", "error", "-y", "-stream_loop", "2", "-f", "rawvideo", "-s", "320x192",
                           "-pix_fmt", "yuv420p", "-r", "12", "-i", clip, "-c:v", "libx264", "-profile:v",
                           "baseline", "-g", "12", "-bf", "0", x264], capture_output=True, text=True,
                           timeout=limits.limit(120))
    if made.returncode != 0:
        print("x264 not available, the reverse direction is skipped")
        return
    port = free_port_pair()
    rx = os.path.join(folder, "rx.yuv")
    receiver = subprocess.Popen([tool, "receive", "--port", str(port), "--out", rx, "--idle-ms", "2000",
                                 "--seconds", "60"], stdout=subprocess.PIPE, text=True)
    try:
        line = receiver.stdout.readline()
        if "listening" not in line:
            problems.append("receive did not start: %r" % line)
            return
        subprocess.run(["ffmpeg", "-v", "error", "-re", "-i", x264, "-c", "copy", "-payload_type", str(PT), "-f",
                        "rtp", "rtp://127.0.0.1:%d" % port], capture_output=True, timeout=limits.limit(60))
        out, _ = receiver.communicate(timeout=limits.limit(60))
        print(out.strip())
    finally:
        if receiver.poll() is None:
            receiver.kill()
            receiver.wait()
    compare("project decoder from ffmpeg's RTP",
            frame_hashes(["-f", "rawvideo", "-s", "320x192", "-pix_fmt", "yuv420p", "-i", rx]),
            frame_hashes(["-i", x264]), problems)


def check_send_capture(path, port, problems):
    rows = fields(path, ["udp.port==%d,rtp" % port, "rtp.pt==%d,h264" % PT],
                  ["rtp.seq", "rtp.marker", "h264.start.bit", "h264.end.bit", "h264.nalu_size", "rtp.ext.profile",
                   "udp.length"], "rtp.p_type==%d" % PT)
    print("tshark: %d RTP packets" % len(rows))
    if not rows:
        problems.append("no RTP in the capture")
        return
    if any(r[5] != "0xbeeb" for r in rows):
        problems.append("a packet without the 0xbeeb extension")
    if not any(r[4] for r in rows):
        problems.append("no STAP-A packet")
    # FU-A runs: a start, then middles, then an end that carries the marker
    # of the frame's last unit.
    runs, open_run = 0, False
    for seq, marker, start, end, _, _, _ in rows:
        if start == "1":
            if open_run:
                problems.append("FU-A run %s started twice" % seq)
            open_run = True
        if end == "1":
            if not open_run:
                problems.append("FU-A end %s without start" % seq)
            open_run = False
            runs += 1
    if runs == 0 or open_run:
        problems.append("FU-A runs: %d complete, one left open: %s" % (runs, open_run))
    # The slice went last: three fragments of 1098, 1098 and 803 bytes
    # (UDP 8 + RTP 12 + extension 8 + FU indicator and header 2).
    last = [(r[1], r[2], r[3], int(r[6]) - 30) for r in rows[-3:]]
    print("slice fragments: %s" % [f[3] for f in last])
    if last != [("0", "1", "0", 1098), ("0", "0", "0", 1098), ("1", "0", "1", 803)]:
        problems.append("the 3000-byte slice went as %s" % last)


def run_pair(tool, folder, name, mode, extra_forwarder, clip, problems):
    ports_file = os.path.join(folder, name + ".ports")
    forwarder = subprocess.Popen([sys.executable, os.path.join(HERE, "lossy_forwarder.py"), "--drop", "0.02",
                                  "--seed", "7", "--seconds", "40", "--ports-file", ports_file] + extra_forwarder,
                                 stdout=subprocess.PIPE, text=True)
    capture = None
    try:
        if not wait_until(lambda: os.path.exists(ports_file) and os.path.getsize(ports_file) > 0, 10):
            problems.append("%s: the forwarder did not start" % name)
            return None
        with open(ports_file) as f:
            words = dict(w.split("=") for w in f.read().split()[1:])
        fa, fb = int(words["fa"]), int(words["fb"])
        capture = Capture(folder, name + ".pcapng", [fa, fb])
        run = subprocess.run([tool, "pair", "--via", "%d,%d" % (fa, fb), "--seconds", "6", mode, "--yuv", clip,
                              "--size", "320x192", "--fps", "12", "--bitrate", "800", "--mtu", "1000"],
                             capture_output=True, text=True, timeout=limits.limit(60))
        print("%s: %s" % (name, run.stdout.strip().replace("\n", " | ")))
        if run.returncode != 0:
            problems.append("%s: pair failed: %s" % (name, run.stderr.strip()))
            return None
    finally:
        forwarder.terminate()
        forwarded, _ = forwarder.communicate(timeout=limits.limit(15))
        path = capture.stop() if capture else None
    summary = dict(w.split("=", 1) for w in run.stdout.split() if "=" in w)
    fw = dict(w.split("=", 1) for w in forwarded.splitlines()[-1].split() if "=" in w)
    print("%s forwarder: forwarded %s, dropped %s" % (name, fw.get("forwarded"), fw.get("dropped")))
    dropped = [int(s) for s in fw.get("dropped_seqs", "").split(",") if s]
    if not dropped:
        problems.append("%s: the forwarder dropped nothing" % name)
    if summary.get("key_frame_requests") != "2":
        problems.append("%s: %s key-frame requests reached the sender, 2 expected" % (name,
                                                                                        summary.get("key_frame_requests")))
    return summary, dropped, path, fa, fb


def check_pair(tool, folder, samples, problems):
    clip = os.path.join(samples, CLIP)
    result = run_pair(tool, folder, "nack", "--nack", [], clip, problems)
    if result:
        summary, dropped, path, fa, fb = result
        if int(summary["resent"]) < len(dropped) or int(summary["nacks_sent"]) == 0:
            problems.append("nack: %s resent for %d dropped" % (summary["resent"], len(dropped)))
        if int(summary["max_fraction_lost"]) == 0:
            problems.append("nack: no report told of a loss")
        if path:
            check_nack_capture(path, fa, fb, summary, dropped, problems)
    result = run_pair(tool, folder, "fec", "--fec", ["--skip-payload-type", "97"], clip, problems)
    if result:
        summary, dropped, path, fa, fb = result
        if int(summary["recovered"]) < 1:
            problems.append("fec: nothing rebuilt of %d dropped" % len(dropped))
        if int(summary["resent"]) != 0:
            problems.append("fec: packets were resent without NACK")
        if path:
            blocks = fields(path, ["udp.port==%d,rtp" % fa, "udp.port==%d,rtp" % fb, "rtp.pt==96,rtp_rfc2198"],
                            ["rtp.p_type"], "rtp.follow")  # a field of the RED header
            kinds = {r[0] for r in blocks}
            print("fec: tshark RED packets %d, payload types %s" % (len(blocks), sorted(kinds)))
            if "96,122" not in kinds or "96,97" not in kinds:
                problems.append("fec: RED blocks of the media (122) and the FEC (97) expected, found %s" % kinds)


def check_nack_capture(path, fa, fb, summary, dropped, problems):
    decode = ["udp.port==%d,rtp" % fa, "udp.port==%d,rtp" % fb]
    # The sender's leg (to the forwarder's first port): each dropped number twice.
    seqs = [int(r[0]) for r in fields(path, decode, ["rtp.seq"], "rtp && udp.dstport==%d" % fa)]
    twice = sorted({s for s in seqs if seqs.count(s) > 1})
    print("nack: tshark resent sequence numbers %s, dropped %s" % (twice, dropped))
    if not set(dropped) <= set(twice):
        problems.append("nack: dropped %s but resent %s" % (dropped, twice))
    pids = set()
    for (nack,) in fields(path, decode, ["rtcp.rtpfb.nack_pid"], "rtcp.rtpfb.nack_pid"):
        pids.update(int(p) for p in nack.split(","))
    print("nack: tshark NACK pids %s" % sorted(pids))
    if not pids or not pids <= set(dropped):
        problems.append("nack: NACKs named %s, dropped %s" % (sorted(pids), dropped))
    rtcp = fields(path, decode, ["rtcp.pt", "rtcp.psfb.fmt", "rtcp.ssrc.fraction", "rtcp.sdes.text"], "rtcp")
    formats = {f for r in rtcp for f in r[1].split(",") if f}
    print("nack: tshark payload-specific feedback formats %s" % sorted(formats))
    if not {"1", "4"} <= formats:
        problems.append("nack: PLI (1) and FIR (4) expected, found %s" % formats)
    kinds = {k for r in rtcp for k in r[0].split(",")}
    if not {"200", "201", "202", "205", "206"} <= kinds:
        problems.append("nack: SR, RR, SDES, RTPFB and PSFB expected, found %s" % sorted(kinds))
    if not any(f and int(f.split(",")[0]) > 0 for r in rtcp for f in [r[2]]):
        problems.append("nack: no report with a fraction lost")
    names = {n for r in rtcp for n in r[3].split(",") if n}
    if not {"sender@rtp-pair", "receiver@rtp-pair"} <= names:
        problems.append("nack: CNAMEs %s" % names)


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 1
    tool, folder, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    samples = sys.argv[4] if len(sys.argv) > 4 else os.environ.get(
        "H264_SAMPLES_DIR", os.path.join(HERE, "..", "..", "..", "..", "shared", "h264-samples"))
    if not shutil.which("ffmpeg"):
        print("ffmpeg not found")
        return 77
    if not os.path.exists(os.path.join(samples, CLIP)):
        print("samples not found in %s" % samples)
        return 77
    shutil.rmtree(folder, ignore_errors=True)  # nothing of an earlier run may pass for this one
    os.makedirs(folder)
    problems = []
    if mode == "ffmpeg":
        check_ffmpeg(tool, folder, samples, problems)
    else:
        check_pair(tool, folder, samples, problems)
    for p in problems:
        print("FAIL: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
