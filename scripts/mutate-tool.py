#!/usr/bin/python3
"""Runs the command-line tool, built with AddressSanitizer and UndefinedBehaviorSanitizer, over
mutated photos: the libFuzzer targets reach the library, this reaches the tool's own code too
(its XMP view, holdings line, check, export and output handling).

Each input is one of four photos (a GDepth capture, a capture without GDepth, its Dynamic Depth
export and, when ExifTool is installed, the capture after an ExifTool edit) with one to four
mutations: a byte changed, a segment length changed, bytes inside a segment header changed, the
file cut, a segment copied, moved or dropped, a quote in the XMP changed, bytes inserted. Every
input goes through inspect, check, each read (text, --json, --extract), write, refocus, strip and
both exports. A finding is a sanitizer report, a signal, an exit code past 2 or a run longer
than 20 s; its input and the tool's standard error are kept in OUT and the script exits 1.

Usage: scripts/mutate-tool.py [--inputs N] [--seed S] [--jobs J] [--build DIR] [--out OUT]
  N  inputs per job (default 300), S the first job's seed (default 1; job k takes S + k),
  J  jobs at once (default: the number of cores, at most 8), DIR the sanitizer build of the tool
  (default build-asan-tool/ in the source tree; configured and built here), OUT where findings go
  (default DIR/tool-mutations).
"""
import argparse
import multiprocessing
import os
import random
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

COMMANDS = [
    ["inspect", "{f}"],
    ["check", "{f}"],
    ["read", "google", "{f}", "--json"],
    ["read", "config", "{f}", "--json"],
    ["read", "buffer", "{f}", "--json"],
    ["read", "depth", "{f}"],
    ["read", "segment", "{f}"],
    ["read", "google", "{f}", "--extract", "{w}/extract", "--force"],
    ["write", "depth", "{f}", "--set", "touchCoordXLast=5", "-o", "{w}/depth.jpg", "--force"],
    ["write", "segment", "{f}", "--set", "segmentX=3", "-o", "{w}/segment.jpg", "--force"],
    ["refocus", "{f}", "--image", "{camera}", "-o", "{w}/refocus.jpg", "--force"],
    ["strip", "{copy}"],
    ["strip", "{copy}", "depth"],
    ["export", "--dynamic-depth", "{f}", "-o", "{w}/dd.jpg", "--force"],
    ["export", "--gdepth", "{f}", "-o", "{w}/gdepth.jpg", "--force"],
]


def run(args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, **kw)


def build_tool(build):
    run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
         "-DCMAKE_CXX_COMPILER=clang++", "-DCMAKE_C_COMPILER=clang",
         "-DPARALLAXOR_SANITIZE=address,undefined", "-DPARALLAXOR_BUILD_TESTS=OFF",
         "-DPARALLAXOR_BUILD_TOOLS=ON", "-DPARALLAXOR_BUILD_BENCHMARKS=OFF",
         "-DPARALLAXOR_BUILD_FUZZERS=OFF"])
    run(["cmake", "--build", build, "--target", "parallaxor_cli"])
    return os.path.join(build, "tools", "parallaxor")


def make_bases(tool, where):
    demo = os.path.join(where, "demo")
    run([tool, "demo", demo])
    inputs = os.path.join(demo, "input")
    bases = [os.path.join(demo, "photo.jpg"), os.path.join(where, "plain.jpg"),
             os.path.join(where, "dd.jpg")]
    run([tool, "capture", "--jpeg", "camera.jpg", "--config", "config.json", "--jps", "jps.jpg",
         "--depth-buffer", "depth-buffer.raw", "--depth-map", "depth-map.raw", "--clear-image",
         "clear-image.jpg", "--ldc", "ldc.raw", "--debug-buffer", "debug-buffer.raw", "-o",
         bases[1]], cwd=inputs)
    run([tool, "export", "--dynamic-depth", bases[0], "-o", bases[2]])
    if shutil.which("exiftool"):
        edited = os.path.join(where, "exiftool.jpg")
        shutil.copy(bases[0], edited)
        run(["exiftool", "-q", "-overwrite_original", "-XMP-dc:Title=mutated", edited])
        bases.append(edited)
    return bases, os.path.join(inputs, "camera.jpg")


def segments(b):
    """(offset, length field) of each segment in front of the scan."""
    out = []
    i = 2
    while i + 4 <= len(b) and b[i] == 0xFF and b[i + 1] != 0xDA:
        length = b[i + 2] << 8 | b[i + 3]
        out.append((i, length))
        i += 2 + length
    return out


def mutate(rng, data):
    b = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        kind = rng.randrange(8)
        segs = segments(b)
        if kind == 0 and b:
            b[rng.randrange(len(b))] = rng.randrange(256)
        elif kind == 1 and segs:
            i, length = rng.choice(segs)
            new = rng.choice([0, 1, 2, 3, length - 1, length + 1, length + 100, 65535,
                              rng.randrange(65536)]) & 0xFFFF
            b[i + 2], b[i + 3] = new >> 8, new & 0xFF
        elif kind == 2 and segs:
            i, length = rng.choice(segs)
            for _ in range(rng.randint(1, 8)):
                p = i + 4 + rng.randrange(max(1, min(length - 2, 120)))
                if p < len(b):
                    b[p] = rng.choice([0, 0xFF, 0x7F, 0x80, rng.randrange(256)])
        elif kind == 3 and b:
            del b[rng.randrange(len(b)):]
        elif kind == 4 and segs:
            i, length = rng.choice(segs)
            b[rng.choice(segs)[0]:rng.choice(segs)[0]] = b[i:i + 2 + length]
        elif kind == 5 and segs:
            i, length = rng.choice(segs)
            del b[i:i + 2 + length]
        elif kind == 6 and b:
            q = b.find(b'"', rng.randrange(len(b)))
            if q >= 0:
                b[q] = rng.choice(b"'<>&\x00 ")
        elif kind == 7:
            p = rng.randrange(len(b) + 1)
            b[p:p] = rng.choice([b"\xff", b"\xff\xd9", b"\xff\xda", b"\x00" * 50,
                                 bytes(rng.randrange(256) for _ in range(20))])
    return bytes(b)


def job(task):
    tool, bases, camera, seed, inputs, out = task
    rng = random.Random(seed)
    photos = [open(p, "rb").read() for p in bases]
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=0",
               UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1", PARALLAXOR_LOG_LEVEL="S")
    findings = 0
    with tempfile.TemporaryDirectory(prefix="parallaxor-mutate-") as work:
        photo = os.path.join(work, "in.jpg")
        copy = os.path.join(work, "copy.jpg")
        for n in range(inputs):
            data = mutate(rng, rng.choice(photos))
            with open(photo, "wb") as f:
                f.write(data)
            for index, command in enumerate(COMMANDS):
                if "{copy}" in command:  # strip works in place
                    shutil.copy(photo, copy)
                args = [a.format(f=photo, w=work, copy=copy, camera=camera) for a in command]
                try:
                    r = subprocess.run([tool] + args, capture_output=True, timeout=20, env=env)
                    err = r.stderr.decode("latin-1")
                    found = (r.returncode < 0 or r.returncode > 2 or "Sanitizer" in err
                             or "runtime error" in err)
                    why = "exit %d\n%s" % (r.returncode, err[-4000:])
                except subprocess.TimeoutExpired:
                    found, why = True, "no answer in 20 s"
                if found:
                    findings += 1
                    name = os.path.join(out, "seed%d-input%d-command%d-%s" %
                                        (seed, n, index, command[0]))
                    with open(name + ".jpg", "wb") as f:
                        f.write(data)
                    with open(name + ".txt", "w") as f:
                        f.write("parallaxor " + " ".join(command) + "\n" + why)
    return findings


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--inputs", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--build", default=os.path.join(ROOT, "build-asan-tool"))
    parser.add_argument("--out")
    options = parser.parse_args()
    out = options.out or os.path.join(options.build, "tool-mutations")
    os.makedirs(out, exist_ok=True)
    tool = build_tool(options.build)
    with tempfile.TemporaryDirectory(prefix="parallaxor-bases-") as where:
        bases, camera = make_bases(tool, where)
        tasks = [(tool, bases, camera, options.seed + k, options.inputs, out)
                 for k in range(options.jobs)]
        with multiprocessing.Pool(options.jobs) as pool:
            findings = sum(pool.map(job, tasks))
    total = options.inputs * options.jobs
    print("mutate-tool: %d inputs x %d commands, %d finding(s)%s" %
          (total, len(COMMANDS), findings, " in " + out if findings else ""))
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
