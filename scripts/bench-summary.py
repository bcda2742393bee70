#!/usr/bin/env python3
"""Summarises a JSON result of bench/parallaxor_bench: one table of every operation against its
floor at each size, then where each budget stands (worst case, met or missed).

usage: bench-summary.py RESULTS.json"""
import json, sys

SIZES = ["2MP", "12MP", "48MP"]
READS = ["ReadGoogleStereoInfo", "ReadSegmentMaskInfo", "ReadStereoBufferInfo",
         "ReadStereoConfigInfo", "ReadStereoDepthInfo"]
EXTENDED_READS = {"ReadGoogleStereoInfo", "ReadStereoConfigInfo", "ReadStereoDepthInfo"}
REWRITES = ["WriteStereoDepthInfo", "WriteSegmentMaskInfo", "WriteRefocusImage"]
ORDER = ["Capture"] + READS + REWRITES + ["XmpParse"]


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        parts = [p for p in b["name"].split("/") if p != "manual_time"
                 and not p.startswith(("iterations:", "repeats:", "min_time:"))]
        if len(parts) < 3:
            continue
        key = (parts[0][3:], parts[1], parts[2].split(":")[1])
        runs[key] = b
    return data.get("context", {}), runs


def fmt(v, pattern="%.2f"):
    return "-" if v is None else pattern % v


def main():
    context, runs = load(sys.argv[1])
    errors = [(k, r.get("error_message", "")) for k, r in runs.items() if r.get("error_occurred")]
    print("machine: %s CPUs at %s MHz, load %s" % (
        context.get("num_cpus"), context.get("mhz_per_cpu"),
        ", ".join("%.1f" % x for x in context.get("load_avg", []))))
    print()
    print("| operation | GDepth | " + " | ".join(
        "%s ms | ×floor | pool×" % s for s in SIZES) + " | ns/B 48/2 | ×floor 48/2 |")
    print("|---|---|" + "---|---|---|" * len(SIZES) + "---|---|")
    linear = []
    for op in ORDER:
        for form in ("off", "on"):
            cells = []
            nspb = {}
            xf = {}
            for s in SIZES:
                r = runs.get((op, s, form))
                if r is None or r.get("error_occurred"):
                    cells += ["-", "-", "-"]
                    continue
                cells += [fmt(r["real_time"], "%.1f"), fmt(r.get("x_floor")),
                          fmt(r.get("pool_x"))]
                nspb[s] = r.get("ns_per_byte")
                xf[s] = r.get("x_floor")
            ratio = None
            xratio = xf["48MP"] / xf["2MP"] if xf.get("48MP") and xf.get("2MP") else None
            if nspb.get("48MP") and nspb.get("2MP"):
                ratio = nspb["48MP"] / nspb["2MP"]
                if op != "XmpParse":
                    linear.append((ratio, "%s gdepth:%s" % (op, form)))
            if any(c != "-" for c in cells):
                print("| %s | %s | %s | %s | %s |" % (op, form, " | ".join(cells), fmt(ratio),
                                                      fmt(xratio)))
    print()
    floors = []
    for op in ("CaptureFloor", "ReadFloor", "RewriteFloor", "RewriteFloorSynced"):
        for form in ("off", "on"):
            vals = [runs.get((op, s, form)) for s in SIZES]
            if any(vals):
                floors.append("| %s | %s | %s |" % (op, form, " | ".join(
                    fmt(v["real_time"], "%.1f") if v else "-" for v in vals)))
    if floors:
        print("| floor | GDepth | " + " | ".join("%s ms" % s for s in SIZES) + " |")
        print("|---|---|" + "---|" * len(SIZES))
        print("\n".join(floors))
        print()
    conc = [(k, r) for k, r in runs.items() if k[0].startswith("Concurrent")]
    if conc:
        print("| two threads, two photos | size | GDepth | one thread, both ms | two threads ms | ratio |")
        print("|---|---|---|---|---|---|")
        for k, r in sorted(conc):
            print("| %s | %s | %s | %s | %s | %s |" % (k[0], k[1], k[2], fmt(r.get("sequential_ms"), "%.1f"),
                                                  fmt(r["real_time"], "%.1f"), fmt(r.get("x_sequential"), "%.3f")))
        print()

    batch = [(k, r) for k, r in runs.items() if k[0].startswith("ToolBatch")]
    if batch:
        print("| the tool over a batch | photos | size | one job ms | jobs | N jobs ms | ×serial | files/s |")
        print("|---|---|---|---|---|---|---|---|")
        for k, r in sorted(batch):
            print("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
                k[0][len("ToolBatch"):].lower(), fmt(r.get("photos"), "%.0f"), k[1],
                fmt(r.get("serial_ms"), "%.0f"), k[2], fmt(r["real_time"], "%.0f"),
                fmt(r.get("x_serial"), "%.3f"), fmt(r.get("files_per_second"), "%.0f")))
        print()

    def worst(pred, counter):
        vals = [(r.get(counter), "%s/%s/gdepth:%s" % k) for k, r in runs.items()
                if pred(k) and r.get(counter) is not None and not r.get("error_occurred")]
        return max(vals) if vals else (None, "")

    budgets = [
        ("reads parsing no extended packet ≤ 2× read floor",
         worst(lambda k: k[0] in READS and (k[2] == "off" or k[0] not in EXTENDED_READS), "x_floor"), 2.0),
        ("reads parsing an extended packet with a clear image ≤ 10×",
         worst(lambda k: k[0] in EXTENDED_READS and k[2] == "on", "x_floor"), 10.0),
        ("capture, GDepth off ≤ 3× capture floor",
         worst(lambda k: k[0] == "Capture" and k[2] == "off", "x_floor"), 3.0),
        ("capture, GDepth on ≤ 8×", worst(lambda k: k[0] == "Capture" and k[2] == "on", "x_floor"), 8.0),
        ("rewrites ≤ 3× rewrite floor", worst(lambda k: k[0] in REWRITES, "x_floor"), 3.0),
        ("  (rewrites against a floor that also syncs and renames)",
         worst(lambda k: k[0] in REWRITES, "x_synced_floor"), 3.0),
        ("time per byte at 48 MP ≤ 1.3× that at 2 MP", max(linear) if linear else (None, ""), 1.3),
        ("pool peak of a read or rewrite ≤ 3× the photo",
         worst(lambda k: k[0] in READS + REWRITES, "pool_x"), 3.0),
        ("pool peak of a capture ≤ 3× all inputs", worst(lambda k: k[0] == "Capture", "pool_x"), 3.0),
        ("two threads on two photos ≤ 0.6× one thread on both",
         worst(lambda k: k[0] == "ConcurrentReadsTwoPhotos", "x_sequential"), 0.6),
    ]
    print("| budget | worst | where | |")
    print("|---|---|---|---|")
    for name, (value, where), limit in budgets:
        verdict = "-" if value is None else ("met" if value <= limit else "MISSED")
        print("| %s | %s | %s | %s |" % (name, fmt(value, "%.3f" if limit < 1 else "%.2f"), where,
                                         verdict))
    if errors:
        print()
        for k, msg in errors:
            print("FAILED %s/%s/gdepth:%s: %s" % (k[0], k[1], k[2], msg))
        sys.exit(1)


if __name__ == "__main__":
    main()
