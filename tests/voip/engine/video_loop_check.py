#!/usr/bin/env python3
"""video_loop end to end: two engines exchange video through a lossy
forwarder; the figures it prints are checked, its capture file is read with
tshark (the RTCP APP hello and MTU probe exchange, nothing malformed) and,
for VP8, decoded with GStreamer's own depayloader and decoder.

usage: video_loop_check.py VIDEO_LOOP WORKDIR CODEC
"""
import os
import shutil
import subprocess
import sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import limits  # noqa: E402

# Luma PSNR of rendered against source pictures; the first good runs gave
# about 62 dB for both codecs on the synthetic pattern.
PSNR_FLOOR = 50.0


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def figures(output):
    values = {}
    for line in output.splitlines():
        name, _, value = line.rpartition(" ")
        if name:
            values[name] = value
    return values


def check_rtcp(pcap):
    if not shutil.which("tshark"):
        print("tshark missing: RTCP not read")
        return
    decode = ["-d", "udp.port==5005,rtcp", "-d", "udp.port==5007,rtcp"]
    malformed = subprocess.run(["tshark", "-r", pcap, *decode, "-Y", "_ws.malformed"],
                               capture_output=True, text=True, timeout=limits.limit(120))
    if malformed.stdout.strip():
        fail("malformed packets:\n" + malformed.stdout[:2000])
    apps = subprocess.run(["tshark", "-r", pcap, *decode, "-Y", "rtcp.pt == 204", "-T", "fields",
                           "-e", "rtcp.app.subtype", "-e", "rtcp.app.data"],
                          capture_output=True, text=True, timeout=limits.limit(120)).stdout.split("\n")
    hellos, probes, acks = set(), 0, 0
    for line in apps:
        fields = line.split("\t")
        if len(fields) < 2:
            continue
        # Several APP packets of one compound come comma-separated.
        for subtype, data in zip(fields[0].split(","), fields[1].split(",")):
            if subtype == "1":
                hellos.add(data)
            elif subtype == "2":
                if len(data) % 8:
                    fail(f"probe data not a multiple of 4 bytes: {data[:40]}")
                probes += data.startswith("00008000")
                acks += data.startswith("00004000")
    if not {"01000000", "cdab0000"} <= hellos:
        fail(f"hello and its reply not seen: {sorted(hellos)}")
    if probes == 0 or acks == 0:
        fail(f"probes {probes}, acknowledgements {acks}")
    print(f"rtcp: hello and reply, {probes} probes, {acks} acknowledgements, nothing malformed")


def check_vp8(pcap, workdir):
    gst = shutil.which("gst-launch-1.0")
    if not gst:
        print("gst-launch-1.0 missing: VP8 capture not decoded")
        return
    out = os.path.join(workdir, "vp8.yuv")
    caps = "application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=120"
    run = subprocess.run([gst, "-q", "filesrc", f"location={pcap}", "!", "pcapparse", "dst-port=5006", "!", caps,
                          "!", "rtpvp8depay", "!", "vp8dec", "!", "filesink", f"location={out}"],
                         capture_output=True, text=True, timeout=limits.limit(120))
    if run.returncode != 0 and "no element" in run.stderr:
        print("GStreamer elements missing: VP8 capture not decoded")
        return
    frames = os.path.getsize(out) // (320 * 240 * 3 // 2) if os.path.exists(out) else 0
    if frames < 50:
        fail(f"GStreamer decoded {frames} VP8 pictures: {run.stderr[-500:]}")
    print(f"vp8: GStreamer decoded {frames} pictures of the capture")


def main():
    tool, workdir, codec = sys.argv[1:4]
    os.makedirs(workdir, exist_ok=True)
    pcap = os.path.join(workdir, f"{codec}.pcap")
    run = subprocess.run([tool, "--codec", codec, "--seconds", "10", "--loss", "2", "--seed", "7",
                          "--pcap", pcap], capture_output=True, text=True, timeout=limits.limit(120))
    print(run.stdout)
    if run.returncode != 0:
        fail(f"video_loop exited {run.returncode}: {run.stderr}")
    f = figures(run.stdout)
    sent, rendered = int(f["frames sent"]), int(f["frames rendered"])
    if sent < 100 or rendered < 0.8 * sent:
        fail(f"sent {sent}, rendered {rendered}")
    if int(f["packets dropped"]) > 0 and int(f["nacks"]) == 0:
        fail("losses without NACKs")
    if f["hello acknowledged"] != "yes":
        fail("hello not acknowledged")
    if f["mtu"] != "1330":
        fail(f"MTU {f['mtu']}, not the clean path's 1330")
    if int(f["pictures of another size"]) != 0:
        fail("pictures of another size rendered")
    if float(f["psnr"]) < PSNR_FLOOR:
        fail(f"PSNR {f['psnr']} below {PSNR_FLOOR}")
    check_rtcp(pcap)
    if codec == "vp8":
        check_vp8(pcap, workdir)
    print("OK")


if __name__ == "__main__":
    main()
