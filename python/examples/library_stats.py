#!/usr/bin/env python3
"""Walks a folder of photos with a thread pool and prints what each one holds.

usage: library_stats.py FOLDER [-j THREADS]
"""
import argparse
import concurrent.futures
import os
import pathlib
import sys

import parallaxor


def describe(path):
    """One row: the photo's name and what its records carry, or why it can not be read."""
    try:
        photo = parallaxor.read(path)
        depth, config, segment = photo.depth, photo.config, photo.segment
        findings = parallaxor.check(path)
    except (OSError, parallaxor.ParallaxorError) as error:
        return [path.name, "-", "-", "-", "-", "-", type(error).__name__]
    # A field the photo does not hold reads as None.
    depth_size = (f"{depth.depth_buffer_width}x{depth.depth_buffer_height}"
                  if depth.depth_buffer is not None else "-")
    jps = photo.buffer.jps_buffer
    errors = sum(f.severity == "error" for f in findings)
    return [
        path.name,
        f"{len(jps) // 1024} KiB" if jps is not None else "-",
        depth_size,
        f"{segment.mask_width}x{segment.mask_height}" if segment.mask_buffer is not None else "-",
        str(config.face_count) if config.face_count is not None else "-",
        "yes" if photo.google.depth_map is not None else "-",
        "OK" if errors == 0 else f"{errors} error(s)",
    ]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", type=pathlib.Path)
    parser.add_argument("-j", "--threads", type=int, default=os.cpu_count())
    args = parser.parse_args(argv[1:])
    paths = sorted(p for p in args.folder.rglob("*") if p.suffix.lower() in (".jpg", ".jpeg"))
    # The library releases the GIL, so the photos are read in parallel.
    with concurrent.futures.ThreadPoolExecutor(args.threads) as pool:
        rows = list(pool.map(describe, paths))
    header = ["photo", "JPS", "depth", "mask", "faces", "GDepth", "check"]
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    for row in [header] + rows:
        print("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())
    print(f"{len(rows)} photos")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
