#!/usr/bin/env python3
"""Reads and writes of the Python module: serial against a thread pool, and memory over reads.

usage: PYTHONPATH=BUILD/python bench/python_threads.py PHOTO [--threads N] [--rounds R]

Copies PHOTO once per thread, then times R rounds of reads (depth, segment and config records)
and of depth writes on every copy, first one copy after the other on one thread, then each copy
on its own thread of a pool. The speed-up shows that the library runs without the GIL. Also prints the resident memory
growth over 10,000 segment reads of PHOTO.
"""
import argparse
import concurrent.futures
import os
import shutil
import tempfile
import time

import parallaxor


def reads_on(path, rounds):
    for _ in range(rounds):
        photo = parallaxor.read(path)
        photo.depth.depth_buffer
        photo.segment.mask_buffer
        photo.config.clear_image


def writes_on(path, rounds):
    for r in range(rounds):
        parallaxor.write_depth(path, touch_coord_x_last=r)


def timed(work, copies, rounds, threads):
    start = time.perf_counter()
    if threads == 1:
        for path in copies:
            work(path, rounds)
    else:
        with concurrent.futures.ThreadPoolExecutor(threads) as pool:
            list(pool.map(lambda p: work(p, rounds), copies))
    return time.perf_counter() - start


def resident_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("photo")
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--rounds", type=int, default=20)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        copies = []
        for i in range(args.threads):
            copies.append(os.path.join(folder, f"photo-{i}.jpg"))
            shutil.copyfile(args.photo, copies[-1])
        reads_on(copies[0], 2)  # warm-up
        print(f"{args.threads} photos x {args.rounds} rounds, on {os.cpu_count()} cores")
        for name, work, per_round in (("reads (depth, segment, config)", reads_on, 3),
                                      ("writes (depth; each one syncs the file)", writes_on, 1)):
            serial = timed(work, copies, args.rounds, 1)
            parallel = timed(work, copies, args.rounds, args.threads)
            each = serial / (args.threads * args.rounds * per_round) * 1000
            print(f"  {name}: serial {serial:.2f} s ({each:.2f} ms each), {args.threads} threads"
                  f" {parallel:.2f} s, speed-up {serial / parallel:.2f}x")

    for _ in range(1000):
        parallaxor.read(args.photo).segment
    before = resident_kib()
    start = time.perf_counter()
    for _ in range(10000):
        parallaxor.read(args.photo).segment
    took = time.perf_counter() - start
    print(f"10,000 segment reads: {took:.2f} s, resident memory {before} KiB -> "
          f"{resident_kib()} KiB")


if __name__ == "__main__":
    main()
