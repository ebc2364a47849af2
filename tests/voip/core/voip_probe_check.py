#!/usr/bin/env python3
"""Runs tools/voip_probe as the application would make its voip object.

files: HOME is a fresh folder whose Documents/voip.tolvane.txt puts the voice
engine on its file device ("audioFileMic", "audioFileSpk") and names an
"apmFileTrace"; with the framework's test camera on the probe prints the
version, device state 0xF07 and the device names, with --no-cameras 0xD07;
the recording is listed by tests/tools/apmdump.py; a params file holding "{"
makes the voip object fail with a line naming the file.

pulse: a private PulseAudio (null sink and source, a runtime folder of its
own) with no params file: the devices the probe lists are those of
`pactl list short sinks`/`sources`, and the volume and microphone mute it
sets read back through pactl. GStreamer's PulseAudio plugin stays out of the
probe: under the sanitizers a libpulse object left at exit is the engine's.

Usage: voip_probe_check.py VOIP_PROBE WORK_FOLDER files|pulse
Exit status 0 when everything holds, 1 otherwise, 77 without sox, pulseaudio
or pactl."""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import limits  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
APMDUMP = os.path.join(HERE, "..", "..", "tools", "apmdump.py")


def run(probe, home, *args, env=None):
    environment = dict(os.environ, HOME=home, **(env or {}))
    environment.pop("XDG_CONFIG_HOME", None)
    return subprocess.run([probe, *args], capture_output=True, text=True, timeout=limits.limit(60), env=environment)


def check_files(probe, folder):
    if not shutil.which("sox"):
        print("sox is not installed")
        return 77
    problems = []
    documents = os.path.join(folder, "Documents")
    os.makedirs(documents)
    tone, speaker, dump = (os.path.join(folder, n) for n in ("tone.wav", "out.wav", "apm.dump"))
    subprocess.run(["sox", "-n", "-r", "16000", "-b", "16", "-c", "1", tone, "synth", "3", "sine", "1000"],
                   check=True)
    params = os.path.join(documents, "voip.tolvane.txt")
    with open(params, "w") as f:
        json.dump({"audioFileMic": tone, "audioFileSpk": speaker, "apmFileTrace": dump}, f)

    on = run(probe, folder, "--run-ms", "1500", env={"ZZ_VIDEO_TEST_SOURCE": "1"})
    out = on.stdout
    expected = ["version: voip macos release version:1.6.1.22", "device state: 0xF07",
                f"recording 0: File microphone | {tone}", f"playout 0: File speaker | {speaker}"]
    if on.returncode != 0:
        problems.append(f"probe failed ({on.returncode}): {on.stderr}")
    problems += [f"no line {line!r}" for line in expected if line not in out.splitlines()]
    if not re.search(r"^camera \d+: .* \| videotestsrc$", out, re.M):
        problems.append("the test camera is not listed")

    listing = subprocess.run([sys.executable, APMDUMP, dump], capture_output=True, text=True)
    kinds = {line.split()[0] for line in listing.stdout.splitlines() if line.strip()}
    if listing.returncode != 0 or not {"DeviceId", "Init", "Stream", "ReverseStream"} <= kinds:
        problems.append(f"recording lists {sorted(kinds)}: {listing.stderr}")

    # Each run starts the recording afresh.
    off = run(probe, folder, "--no-cameras")
    if "device state: 0xD07" not in off.stdout or "camera devices: 0" not in off.stdout:
        problems.append(f"without cameras: {off.stdout}")

    with open(params, "w") as f:
        f.write("{")
    broken = run(probe, folder)
    if broken.returncode != 1:
        problems.append(f"a broken params file gave {broken.returncode}")
    if not re.search(r"params file cannot be read.*" + re.escape(params), broken.stderr):
        problems.append(f"no line names the broken file: {broken.stderr}")
    print("\n".join(problems) if problems else "voip_probe: version, devices, recording and broken params hold")
    return 1 if problems else 0


def pactl(env, *args):
    return subprocess.run(["timeout", "5", "pactl", *args], capture_output=True, text=True, env=env).stdout


def names(env, what):
    result = []
    for line in pactl(env, "list", "short", what).splitlines():
        fields = line.split()
        if len(fields) > 1 and ".monitor" not in fields[1]:
            result.append(fields[1])
    return result


def own_pulse_only(folder):
    """The probe's environment without GStreamer's PulseAudio plugin: the
    camera monitor's audio filter starts its device provider, which leaks
    libpulse objects, some of them blocks libpulse recycled from the engine's
    and so recorded with the engine's stack. Without it, a libpulse object left
    at exit is the engine's, and the sanitizers report it."""
    env = {}
    system = next((d for d in sorted(glob.glob("/usr/lib/*/gstreamer-1.0")) + ["/usr/lib/gstreamer-1.0"]
                   if os.path.exists(os.path.join(d, "libgstcoreelements.so"))), None)
    if system:
        plugins = os.path.join(folder, "gst-plugins")
        os.makedirs(plugins)
        for path in glob.glob(os.path.join(system, "*.so")):
            if "pulse" not in os.path.basename(path):
                os.symlink(path, os.path.join(plugins, os.path.basename(path)))
        env.update(GST_PLUGIN_SYSTEM_PATH_1_0=plugins, GST_REGISTRY_1_0=os.path.join(folder, "gst-registry.bin"))
    return env


def check_pulse(probe, folder):
    if not shutil.which("pulseaudio") or not shutil.which("pactl"):
        print("pulseaudio or pactl missing")
        return 77
    socket = os.path.join(folder, "native")
    env = {"HOME": folder, "XDG_RUNTIME_DIR": folder, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    server = subprocess.Popen(
        ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
         "-L", f"module-native-protocol-unix auth-anonymous=1 socket={socket}",
         "-L", "module-null-sink sink_name=zz_sink sink_properties=device.description=Test-Sink",
         "-L", "module-null-source source_name=zz_source"],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env["PULSE_SERVER"] = f"unix:{socket}"
    try:
        for _ in range(100):
            if "Server Name" in pactl(env, "info"):
                break
            time.sleep(0.05)
        else:
            print("private pulseaudio did not start")
            return 1
        volume = 128
        probe_run = run(probe, folder, "--volume", str(volume), "--mute-mic", "--no-cameras",
                        env={"PULSE_SERVER": env["PULSE_SERVER"], "XDG_RUNTIME_DIR": folder, **own_pulse_only(folder)})
        out = probe_run.stdout
        problems = [] if probe_run.returncode == 0 else [f"probe failed: {probe_run.stderr}"]
        for kind, what in (("playout", "sinks"), ("recording", "sources")):
            listed = re.findall(rf"^{kind} \d+: .* \| (\S+)$", out, re.M)
            count = re.search(rf"^{kind} devices: (\d+)$", out, re.M)
            if listed != names(env, what) or not count or int(count.group(1)) != len(listed):
                problems.append(f"{kind} devices {listed} against pactl {names(env, what)}")
        shown = re.search(r"(\d+)%", pactl(env, "get-sink-volume", "zz_sink"))
        if not shown or abs(int(shown.group(1)) - round(volume * 100 / 255)) > 1:
            problems.append(f"sink volume {shown and shown.group(0)} for {volume}")
        if "yes" not in pactl(env, "get-source-mute", "zz_source"):
            problems.append("the source is not muted")
        if f"speaker volume: set 0, read 0: {volume}" not in out or "microphone mute: set 0, read 0: 1" not in out:
            problems.append(f"read back by the probe: {out}")
    finally:
        server.terminate()
        server.wait(timeout=limits.limit(10))
    print("\n".join(problems) if problems else "voip_probe: devices, volume and mute match the sound server")
    return 1 if problems else 0


def main():
    probe, folder, mode = sys.argv[1:4]
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return check_files(probe, folder) if mode == "files" else check_pulse(probe, folder)


if __name__ == "__main__":
    sys.exit(main())
