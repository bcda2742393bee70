#!/usr/bin/env python3
"""parallaxor.cluster over a library of photos: a local Dask cluster of worker processes against
one photo after the other in this process, with the budget's verdict.

usage: PYTHONPATH=BUILD/python bench/dask_map.py TOOL [--photos N] [--workers W]

Makes the demo photo with TOOL (parallaxor demo), copies it N times (default 1,000) into a
tree, then times each job over the tree serially (workers=0) and on a running local cluster of
W worker processes (default 4); the cluster's start is timed on its own. The results of both
runs must be equal. Budget: the cluster's map at most 0.35x the serial run.
"""
import argparse
import os
import shutil
import subprocess
import tempfile
import time

import distributed

from parallaxor import cluster

BUDGET = 0.35


def summary(results):
    # What a run gave, comparable across runs: the records' values, or the output's bytes.
    out = []
    for r in results:
        if isinstance(r, dict):
            out.append({k: v.to_dict() for k, v in r.items()})
        elif isinstance(r, str) and os.path.isfile(r):
            with open(r, "rb") as f:
                out.append(f.read())
        else:
            out.append(r)
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("--photos", type=int, default=1000)
    parser.add_argument("--workers", type=int, default=4)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=os.environ.get("PARALLAXOR_BENCH_DIR")) as top:
        subprocess.run([args.tool, "demo", os.path.join(top, "demo")], check=True,
                       capture_output=True)
        photo = os.path.join(top, "demo", "photo.jpg")
        tree = os.path.join(top, "photos")
        for i in range(args.photos):
            folder = os.path.join(tree, f"{i // 100:02d}")
            os.makedirs(folder, exist_ok=True)
            shutil.copyfile(photo, os.path.join(folder, f"{i:04d}.jpg"))
        paths = cluster._photos(tree)
        start = time.perf_counter()
        local = distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                         processes=True, dashboard_address=":0")
        started = time.perf_counter() - start
        print(f"{args.photos} photos of {os.path.getsize(photo)} bytes, {args.workers} worker "
              f"processes on {os.cpu_count()} cores; the cluster started in {started:.2f} s")
        print()
        print("| job | serial s | cluster s | ×serial | limit | verdict |")
        print("|---|---|---|---|---|---|")
        status = 0
        with local:
            jobs = (("read (every record, buffers and all)", "read", "read"),
                    ("check", "check", "check"),
                    ("export dynamic-depth", cluster.export_into(os.path.join(top, "s")),
                     cluster.export_into(os.path.join(top, "c"))))
            for name, serial_job, cluster_job in jobs:
                start = time.perf_counter()
                serial = cluster.map_photos(serial_job, paths, workers=0)
                serial_s = time.perf_counter() - start
                start = time.perf_counter()
                mapped = cluster.map_photos(cluster_job, paths, scheduler=local.scheduler_address)
                mapped_s = time.perf_counter() - start
                same = summary(serial) == summary(mapped)
                ratio = mapped_s / serial_s
                verdict = "met" if ratio <= BUDGET and same else "MISSED"
                if not same:
                    verdict += " (results differ)"
                    status = 1
                print(f"| {name} | {serial_s:.2f} | {mapped_s:.2f} | {ratio:.2f} | ≤ {BUDGET} | "
                      f"{verdict} |")
    return status


if __name__ == "__main__":
    raise SystemExit(main())
