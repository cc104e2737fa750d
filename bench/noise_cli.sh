#!/usr/bin/env bash
# The jobs of sparvane-cli on a noisy line, end to end: a sparvane-sim unit on a
# pseudo-terminal that loses and damages bytes at a set rate (both ways), each
# job run many times from a fresh unit, and each outcome judged by the unit's
# memory files (flash.bin, eeprom.bin), read here with a reader of our own,
# never by the tool's read-back or the project's file loader:
# - false success: the tool reported success, but the unit's memory (upload,
#   ee-write) or the file it wrote (download, ee-read) is not what it should be;
# - false blame: the tool failed with a verification mismatch or a failed
#   bootloader check, but the unit's memory is right.
# A run takes seconds, mostly waiting on the line, so several run at once
# (--parallel, default 6, each with its own unit and folders).
#
#   scripts/build build && bench/noise_cli.sh [--runs N] [--rates 3e-5,1e-4,5e-4]
#       [--jobs upload,download,ee-write,ee-read] [--parallel N] [--keep]
#
# --keep keeps every run's folder (the unit's state, the files, the logs). Each
# false success or blame is printed with its seed and rate. The exit status is 1 when any false success or false blame occurred.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
for program in sparvane-sim sparvane-cli; do
  [ -x "$root/build/$program" ] || {
    echo "bench/noise_cli.sh: build/$program is missing; run scripts/build build" >&2
    exit 2
  }
done
exec python3 - "$root" "$@" << 'PYTHON'
import argparse
import concurrent.futures
import glob
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = sys.argv[1]
SIM = os.path.join(ROOT, "build", "sparvane-sim")
CLI = os.path.join(ROOT, "build", "sparvane-cli")
PROMPT_REPEAT = 5.0  # seconds: power-cycle again while the unit's announcement goes unanswered
RUN_LIMIT = 300.0    # seconds: a run past it counts as a hang
EE_FROM, EE_LENGTH = 0x1F0, 200  # crosses EEPROM pages

VERIFY, BOOTLOADER = 8, 9  # the exit codes that blame the unit's memory

# (job, unit, firmware, hardware key): the unit that suits each job.
ROWS = [
    ("upload", "atmega328", "251201A+_Zentor2C_sim.hex", 0x1088),  # basic: pages read back
    ("upload", "atmega128", "251201A+_Zentor4_sim.hex", 0x1042),  # the unit checks its pages
    ("download", "atmega328", None, 0x1088),
    ("ee-write", "atmega128", None, 0x1042),  # two-wire, byte by byte
    ("ee-write", "samc21", None, 0x4020),  # direct block access
    ("ee-read", "atmega128", None, 0x1042),
    ("ee-read", "samc21", None, 0x4020),
]


# ------------------------------------------------------------ firmware files
class BadFile(Exception):
    pass


def put(image, address, data, where):
    for i, b in enumerate(data):
        a = address + i
        if image.get(a, b) != b:
            raise BadFile("%s: address 0x%X defined twice, differently" % (where, a))
        image[a] = b


def record_bytes(text, where):
    try:
        data = bytes.fromhex(text)
    except ValueError:
        raise BadFile(where + ": not hex digits")
    if not data:
        raise BadFile(where + ": empty record")
    return data


def record_lines(path):
    """(where, line) for each line of a firmware file that is not blank."""
    with open(path, "r", encoding="ascii", errors="replace") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if line:
                yield "%s:%d" % (path, number), line


def read_intel_hex(path):
    """{address: byte} of an Intel HEX file; BadFile on any fault."""
    image, base, ended = {}, 0, False
    for where, line in record_lines(path):
        if ended:
            raise BadFile(where + ": record after the end record")
        if line[0] != ":":
            raise BadFile(where + ": no ':'")
        r = record_bytes(line[1:], where)
        if len(r) < 5 or len(r) != r[0] + 5:
            raise BadFile(where + ": wrong length")
        if sum(r) & 0xFF:
            raise BadFile(where + ": wrong checksum")
        kind, data = r[3], r[4:-1]
        offset = r[1] << 8 | r[2]
        if kind == 0:
            put(image, base + offset, data, where)
        elif kind == 1:
            ended = True
        elif kind == 2 and len(data) == 2:
            base = (data[0] << 8 | data[1]) << 4
        elif kind == 4 and len(data) == 2:
            base = (data[0] << 8 | data[1]) << 16
        elif kind not in (3, 5):
            raise BadFile(where + ": record type %d" % kind)
    if not ended:
        raise BadFile(path + ": no end record")
    return image


def read_srecord(path):
    """{address: byte} of a Motorola S-record file; BadFile on any fault."""
    image, ended = {}, False
    address_bytes = {"1": 2, "2": 3, "3": 4, "0": 2, "5": 2, "6": 3, "7": 4, "8": 3, "9": 2}
    for where, line in record_lines(path):
        if len(line) < 2 or line[0] != "S" or line[1] not in address_bytes:
            raise BadFile(where + ": not an S-record")
        r = record_bytes(line[2:], where)
        if len(r) != r[0] + 1:
            raise BadFile(where + ": wrong length")
        if (sum(r) & 0xFF) != 0xFF:
            raise BadFile(where + ": wrong checksum")
        n = address_bytes[line[1]]
        address = int.from_bytes(r[1 : 1 + n], "big")
        if line[1] in "123":
            put(image, address, r[1 + n : -1], where)
        elif line[1] in "789":
            ended = True
    if not ended:
        raise BadFile(path + ": no end record")
    return image


def read_firmware(path):
    return read_srecord(path) if path.lower().endswith((".mot", ".s19", ".s28", ".s37", ".srec")) else read_intel_hex(path)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def image_in(image, memory):
    """The first address where memory differs from what image defines, or None."""
    for a in sorted(image):
        if a >= len(memory) or memory[a] != image[a]:
            return a
    return None


# ----------------------------------------------------------------- one run
class Sim:
    """sparvane-sim on a pseudo-terminal; commands go to its standard input."""

    def __init__(self, work, profile, state, faults, env):
        self.log_path = os.path.join(work, "sim.log")
        self.link = os.path.join(work, "unit")
        self.args = [SIM, "--profile", profile, "--link", self.link, "--state", state]
        for f in faults:
            self.args += ["--fault", f]
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen(self.args, stdin=subprocess.PIPE, stdout=self.log,
                                     stderr=subprocess.STDOUT, env=env, text=True)
        self.wait_for(lambda t: "sparvane-sim:" in t, 10, "did not start")

    def text(self):
        with open(self.log_path) as f:
            return f.read()

    def wait_for(self, condition, seconds, what):
        limit = time.monotonic() + seconds
        while not condition(self.text()):
            if self.proc.poll() is not None or time.monotonic() > limit:
                raise RuntimeError("sparvane-sim %s:\n%s" % (what, self.text()))
            time.sleep(0.02)

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def finish(self):
        # Two status answers: the loop that printed the first has stored the
        # memories since, with whatever the host sent last.
        for n in (1, 2):
            self.send("status")
            self.wait_for(lambda t: t.count("mode=") >= n, 10, "did not answer status")
        self.send("quit")
        self.proc.stdin.close()
        self.proc.wait(timeout=10)
        self.log.close()


def run_cli(sim, args, env, work):
    """Runs the tool on the unit, switching the unit off and on when it asks
    (and again while its announcement goes unanswered). Returns (exit code,
    result event or None, stderr text)."""
    out_path, err_path = os.path.join(work, "cli.out"), os.path.join(work, "cli.err")
    with open(out_path, "w") as out, open(err_path, "w") as err:
        cli = subprocess.Popen([CLI, "--port", sim.link, "--wait", "20", "--json"] + args,
                               stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env)
    started = time.monotonic()
    prompts, cycled, hung = 0, 0.0, False
    while cli.poll() is None:
        events = []
        with open(out_path) as f:
            for line in f:
                try:
                    events.append(json.loads(line))
                except ValueError:
                    pass  # a line not yet complete
        asked = [i for i, e in enumerate(events) if e.get("event") == "prompt"]
        # Linked once a job reports progress after the last request to switch on.
        linked = bool(asked) and any(e.get("event") == "progress" for e in events[asked[-1]:])
        now = time.monotonic()
        if len(asked) > prompts or (asked and not linked and now - cycled > PROMPT_REPEAT):
            prompts = len(asked)
            sim.send("power-cycle")
            cycled = now
        if now - started > RUN_LIMIT:
            hung = True
            cli.send_signal(signal.SIGTERM)
            try:
                cli.wait(timeout=30)
            except subprocess.TimeoutExpired:
                cli.kill()
                cli.wait()
            break
        time.sleep(0.05)
    result = None
    with open(out_path) as f:
        for line in f:
            try:
                e = json.loads(line)
            except ValueError:
                continue
            if e.get("event") == "result":
                result = e
    with open(err_path) as f:
        err_text = f.read()
    code = cli.returncode
    if hung:
        result = {"message": "hung: stopped after %d s" % RUN_LIMIT, "detail": ""}
    return code, result, err_text


class Bench:
    def __init__(self, options):
        self.options = options
        self.base = tempfile.mkdtemp(prefix="sparvane-noise-cli-")
        self.markers = os.path.join(self.base, "markers")
        os.makedirs(self.markers)
        with open(os.path.join(self.markers, "test_pelmir.txt"), "w") as f:
            f.write("DIAG_SWITCH\n")
        self.templates = {}
        self.reference = {}  # unit: addresses a fault-free download defines

    def env(self, work):
        env = dict(os.environ)
        env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
        env["XDG_DATA_HOME"] = os.path.join(work, "data")
        env["SPARVANE_MARKER_DIR"] = self.markers
        return env

    def template(self, profile):
        """The unit's memories as it leaves the factory, written by the simulator itself."""
        if profile not in self.templates:
            work = os.path.join(self.base, "template-" + profile)
            os.makedirs(work)
            state = os.path.join(work, "state")
            Sim(work, profile, state, [], self.env(work)).finish()
            self.templates[profile] = state
        return self.templates[profile]

    def bootloader_intact(self, key, flash):
        """The flash holds one of the reference bootloaders for the key (build/TESTBL)."""
        found = False
        for path in glob.glob(os.path.join(ROOT, "build", "TESTBL", "0x%04x-*.hex" % key)):
            image = read_intel_hex(path)
            image = {a: b for a, b in image.items() if a < len(flash)}
            if not image:
                continue
            found = True
            if image_in(image, flash) is None:
                return True
        return not found

    def run(self, row, rate, seed, faults=True):
        """One job on a fresh unit: (exit code, message, verdict, work folder), the
        verdict being "ok", "false success", "false blame" or "failed"."""
        job, profile, firmware, key = row
        work = tempfile.mkdtemp(prefix="%s-%s-" % (job, profile), dir=self.base)
        state = os.path.join(work, "state")
        shutil.copytree(self.template(profile), state)
        rng = random.Random(seed)
        before_eeprom = read_bytes(os.path.join(state, "eeprom.bin"))
        if job.startswith("ee-"):
            # Memories unlike the file: a job that writes nothing cannot pass.
            before_eeprom = bytes(rng.randrange(256) for _ in before_eeprom)
            with open(os.path.join(state, "eeprom.bin"), "wb") as f:
                f.write(before_eeprom)
        before_flash = read_bytes(os.path.join(state, "flash.bin"))
        ee_last = EE_FROM + EE_LENGTH - 1
        if job == "upload":
            args = ["upload", os.path.join(ROOT, "examples", firmware), "--yes"]
        elif job == "download":
            args = ["download", os.path.join(work, "download.hex")]
        elif job == "ee-write":
            data = bytes(rng.randrange(256) for _ in range(EE_LENGTH))
            with open(os.path.join(work, "ee-in.bin"), "wb") as f:
                f.write(data)
            args = ["ee-write", str(EE_FROM), str(ee_last), os.path.join(work, "ee-in.bin")]
        else:
            args = ["ee-read", str(EE_FROM), str(ee_last), os.path.join(work, "ee-out.bin")]
        noise = ["drop=%g" % rate, "corrupt=%g" % rate, "seed=%d" % seed] if faults else []
        env = self.env(work)
        sim = Sim(work, profile, state, noise, env)
        try:
            code, result, err_text = run_cli(sim, args, env, work)
        finally:
            sim.finish()
        flash = read_bytes(os.path.join(state, "flash.bin"))
        eeprom = read_bytes(os.path.join(state, "eeprom.bin"))

        # What the job should have left, judged on the unit's memory files.
        why = ""
        if job == "upload":
            at = image_in(read_firmware(args[1]), flash)
            right = at is None
            why = "" if right else "flash.bin differs from the file at 0x%X" % at
        elif job == "download":
            try:
                got = read_intel_hex(args[1]) if code == 0 else {}
                at = image_in(got, flash)
                right = at is None
                why = "" if right else "the file differs from flash.bin at 0x%X" % at
                ref = self.reference.get(profile)
                if right and code == 0 and ref is not None and set(got) != ref:
                    right, why = False, "the file defines %d bytes, not %d" % (len(got), len(ref))
                if code == 0 and not got:
                    right, why = False, "the file defines no byte"
            except (BadFile, OSError) as e:
                right, why = False, str(e)
            if code != 0:  # a read job leaves the unit as it was
                right = flash == before_flash
        elif job == "ee-write":
            right = eeprom[EE_FROM : EE_FROM + EE_LENGTH] == data
            why = "" if right else "eeprom.bin's range differs from the written file"
        else:
            try:
                got = read_bytes(args[3]) if code == 0 else None
            except OSError as e:
                got, why = None, str(e)
            right = got == eeprom[EE_FROM : EE_FROM + EE_LENGTH] if code == 0 else eeprom == before_eeprom
            if code == 0 and not right and not why:
                why = "the read file differs from eeprom.bin's range"

        message = (result or {}).get("message", "")
        if not message and code != 0:
            lines = err_text.strip().splitlines()
            message = lines[-1] if lines else "(no message)"
        if code == 0:
            verdict = "ok" if right else "false success"
        elif code == BOOTLOADER:
            verdict = "false blame" if self.bootloader_intact(key, flash) else "failed"
            why = why or "the flash holds the reference bootloader"
        elif code == VERIFY:
            verdict = "false blame" if right else "failed"
            why = why or "the memory is right"
        else:
            verdict = "failed"
        if not self.options.keep:
            shutil.rmtree(work, ignore_errors=True)
        if job == "download" and not faults and right:
            self.reference[profile] = set(got)
        return code, message, verdict, why, work, sim.args

    def close(self):
        if self.options.keep:
            print("the runs' folders are in " + self.base)
        else:
            shutil.rmtree(self.base, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(prog="bench/noise_cli.sh")
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--rates", default="3e-5,1e-4,5e-4")
    parser.add_argument("--jobs", default="upload,download,ee-write,ee-read")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--parallel", type=int, default=6)
    options = parser.parse_args(sys.argv[2:])
    rates = [float(r) for r in options.rates.split(",")]
    jobs = options.jobs.split(",")
    rows = [r for r in ROWS if r[0] in jobs]
    unknown = set(jobs) - {r[0] for r in ROWS}
    if unknown or options.runs < 1 or options.parallel < 1:
        parser.error("--jobs takes %s; --runs and --parallel at least 1" % ",".join(sorted({r[0] for r in ROWS})))

    bench = Bench(options)
    wrong = []
    try:
        # Without noise every job must succeed, or the bench itself is broken.
        for row in rows:
            code, message, verdict, why, work, _ = bench.run(row, 0, 1, faults=False)
            if verdict != "ok":
                print("without noise, %s on %s: exit %d, %s %s (%s)" % (row[0], row[1], code, message, why, work))
                return 2
        print("%-6s %-9s %-10s %5s %5s %6s %6s %6s %6s  %s" % (
            "rate", "job", "unit", "runs", "ok", "failed", "false+", "blame", "secs", "failures (exit code: message)"))
        for ri, rate in enumerate(rates):
            for wi, row in enumerate(rows):
                t = {"ok": 0, "failed": 0, "false success": 0, "false blame": 0, "nonzero": 0}
                failures = {}
                started = time.monotonic()
                seeds = [1 + 100000 * ri + 1000 * wi + i for i in range(options.runs)]
                with concurrent.futures.ThreadPoolExecutor(options.parallel) as pool:
                    outcomes = list(pool.map(lambda seed: bench.run(row, rate, seed), seeds))
                for seed, (code, message, verdict, why, work, sim_args) in zip(seeds, outcomes):
                    t[verdict] += 1
                    if code != 0:
                        t["nonzero"] += 1
                        key = "%d: %s" % (code, message)
                        failures[key] = failures.get(key, 0) + 1
                    if verdict in ("false success", "false blame"):
                        wrong.append("%s: %s on %s, rate %g, seed %d, exit %d \"%s\": %s\n    %s\n    (folder %s)" % (
                            verdict, row[0], row[1], rate, seed, code, message, why,
                            " ".join(sim_args), work if options.keep else "removed; --keep keeps it"))
                texts = "; ".join("%dx %s" % (n, k) for k, n in sorted(failures.items(), key=lambda kv: -kv[1]))
                print("%-6g %-9s %-10s %5d %5d %6d %6d %6d %6.0f  %s" % (
                    rate, row[0], row[1], options.runs, t["ok"], t["nonzero"],
                    t["false success"], t["false blame"], time.monotonic() - started, texts))
                sys.stdout.flush()
    finally:
        bench.close()
    for w in wrong:
        print(w)
    print("false successes and false blames: %d" % len(wrong))
    return 1 if wrong else 0


sys.exit(main())
PYTHON
