#!/usr/bin/env python3
"""Summarises a JSON result of bench/parallaxor_bench: one table of every operation against its
floor at each size, then every budget with its verdict (met or missed, with the figure and, for a
miss, each case that misses). The whole-process budgets need the medians of scripts/bench-compare
(OUT_JSON=FILE); a budget without figures says so and how to get them.

usage: bench-summary.py [RESULTS.json] [--compare COMPARE.json]..."""
import argparse, json, sys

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
    ap = argparse.ArgumentParser()
    ap.add_argument("results", nargs="?")
    ap.add_argument("--compare", action="append", default=[])
    args = ap.parse_args()
    compare = {}
    for path in args.compare:
        with open(path) as f:
            compare.update(json.load(f))
    context, runs = load(args.results) if args.results else ({}, {})
    if runs:
        in_process(context, runs)
    print_budgets(runs, compare)
    errors = [(k, r.get("error_message", "")) for k, r in runs.items() if r.get("error_occurred")]
    if errors:
        print()
        for k, msg in errors:
            print("FAILED %s/%s/gdepth:%s: %s" % (k[0], k[1], k[2], msg))
        sys.exit(1)


def in_process(context, runs):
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

    batch = [(k, r) for k, r in runs.items() if k[0].startswith(("ToolBatch", "ToolLibrary"))]
    if batch:
        print("| the tool over a batch | photos | size | one job ms | jobs | N jobs ms | ×serial | files/s |")
        print("|---|---|---|---|---|---|---|---|")
        for k, r in sorted(batch):
            print("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
                k[0][len("Tool"):].lower(), fmt(r.get("photos"), "%.0f"), k[1],
                fmt(r.get("serial_ms"), "%.0f"), k[2], fmt(r["real_time"], "%.0f"),
                fmt(r.get("x_serial"), "%.3f"), fmt(r.get("files_per_second"), "%.0f")))
        print()

    threads = [(k, r) for k, r in runs.items() if k[0] in ("ThreadsReading", "ThreadsFloor")]
    if threads:
        print("| threads of one process | size | threads | runs | one thread ms | N threads ms | ×one |")
        print("|---|---|---|---|---|---|---|")
        for k, r in sorted(threads, key=lambda kr: (int(kr[0][2]), kr[0][0])):
            what = "Google record reads" if k[0] == "ThreadsReading" else "arithmetic (the floor)"
            print("| %s | %s | %s | %s | %s | %s | %s |" % (
                what, k[1], k[2], fmt(r.get("reads"), "%.0f"), fmt(r.get("one_thread_ms"), "%.1f"),
                fmt(r["real_time"], "%.1f"), fmt(r.get("x_one"), "%.3f")))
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
    print("| earlier budget | worst | where | |")
    print("|---|---|---|---|")
    for name, (value, where), limit in budgets:
        verdict = "-" if value is None else ("met" if value <= limit else "MISSED")
        print("| %s | %s | %s | %s |" % (name, fmt(value, "%.3f" if limit < 1 else "%.2f"), where,
                                         verdict))
    print()


def compare_ratio(compare, size, group, numerator, denominator):
    """The median of the command starting with numerator over that of denominator in one
    bench-compare group, or None."""
    results = compare.get(size, {}).get("groups", {}).get(group)
    if not results:
        return None
    def median(prefix):
        for r in results:
            if r["command"].startswith(prefix):
                return r["median_ms"]
        return None
    a, b = median(numerator), median(denominator)
    return a / b if a and b else None


def print_budgets(runs, compare):
    """Every budget of the performance issue with its verdict. Each check yields cases
    (figure, where); an upper limit is met when the worst case is at most it, a lower one when
    the least case is at least it."""
    def bench(pred, counter, label="gdepth"):
        return [(r[counter], "%s/%s/%s:%s" % (k[0], k[1], label, k[2]))
                for k, r in sorted(runs.items())
                if pred(k) and r.get(counter) is not None and not r.get("error_occurred")]

    def whole(sizes, group, numerator, denominator):
        cases = []
        for size in sizes:
            v = compare_ratio(compare, size, group, numerator, denominator)
            if v is not None:
                cases.append((v, "%s %s, %s" % (size, group, numerator)))
        return cases

    per_size = {"2MP": 0, "12MP": 1, "48MP": 2}
    rows = []  # (budget, size, limit, lower, cases, how to measure)
    bench_how = "scripts/bench.sh"
    compare_how = "OUT_JSON=F SIZES=... scripts/bench-compare, then --compare F"
    for size, i in per_size.items():
        rows.append(("every read in process, GDepth on (×floor)", size, (2.0, 1.5, 1.5)[i], False,
                     bench(lambda k, s=size: k[0] in READS and k[1] == s and k[2] == "on", "x_floor"),
                     bench_how))
    for size, i in per_size.items():
        rows.append(("read google --extract, whole process (×read floor process)", size,
                     (3.0, 2.0, 2.0)[i], False,
                     whole([size], "extract", "parallaxor", "read floor"), compare_how))
    for size, i in per_size.items():
        rows.append(("library rewrites (×synced floor)", size, 2.0, False,
                     bench(lambda k, s=size: k[0] in REWRITES and k[1] == s, "x_synced_floor"),
                     bench_how))
    for size, i in per_size.items():
        cases = []
        for form in ("gdepth", "plain"):
            cases += whole([size], "rewrite-" + form, "parallaxor", "synced rewrite floor")
        rows.append(("write depth, whole process (×synced floor process)", size, (3.0, 2.5, 2.5)[i],
                     False, cases, compare_how))
    for size, i in per_size.items():
        rows.append(("capture, GDepth on (×floor)", size, 3.0, False,
                     bench(lambda k, s=size: k[0] == "Capture" and k[1] == s and k[2] == "on",
                           "x_floor"), bench_how))
    for size in ("12MP", "48MP"):
        rows.append(("export, whole process (×export floor process)", size, 2.5, False,
                     whole([size], "export", "parallaxor export --dynamic-depth", "export floor") +
                     whole([size], "export", "parallaxor export --gdepth", "export floor"),
                     compare_how))
    for size in ("12MP", "48MP"):
        peaks = [(p["peak_kib"] * 1024 / p["output_bytes"], "%s %s" % (size, p["command"]))
                 for p in compare.get(size, {}).get("export_peaks", []) if p["output_bytes"] > 0]
        rows.append(("export, peak RSS (×output size)", size, 3.0, False, peaks, compare_how))
    for jobs, limit in (("8", 0.2), ("15", 0.13)):
        rows.append(("read google -r over 1,000 photos, %s workers (×one worker)" % jobs, "2MP",
                     limit, False,
                     bench(lambda k, j=jobs: k[0] == "ToolLibraryRead" and k[2] == j, "x_serial",
                           "jobs"),
                     bench_how))
    rows.append(("8 threads of one process reading (×one thread)", "2MP", 0.25, False,
                 bench(lambda k: k[0] == "ThreadsReading" and k[2] == "8", "x_one", "threads"),
                 bench_how))
    big = ["12MP", "48MP"]
    rows.append(("ExifTool's time over the tool's, each extraction", "12, 48MP", 8.0, True,
                 whole(big, "extract", "exiftool -b -XMP-GDepth", "parallaxor") +
                 whole(big, "extract", "exiftool -b -XMP-GImage", "parallaxor"), compare_how))
    rows.append(("ExifTool's time over the tool's, one-value rewrite", "12, 48MP", 4.0, True,
                 whole(big, "rewrite-gdepth", "exiftool", "parallaxor") +
                 whole(big, "rewrite-plain", "exiftool", "parallaxor"), compare_how))
    rows.append(("naive script's time over the tool's (system Python)", "every size", 1.0, True,
                 whole(list(per_size), "extract", "naive", "parallaxor"), compare_how))
    rows.append(("pool peak of a read (×photo)", "every size", 2.0, False,
                 bench(lambda k: k[0] in READS, "pool_x"), bench_how))
    rows.append(("pool peak of a rewrite (×photo)", "every size", 3.0, False,
                 bench(lambda k: k[0] in REWRITES, "pool_x"), bench_how))
    growth = []
    for op in ORDER[:-1]:
        for form in ("off", "on"):
            a, b = runs.get((op, "2MP", form)), runs.get((op, "48MP", form))
            if a and b and a.get("ns_per_byte") and b.get("ns_per_byte"):
                growth.append((b["ns_per_byte"] / a["ns_per_byte"], "%s gdepth:%s" % (op, form)))
    rows.append(("time per byte, 48 MP over 2 MP", "2 to 48MP", 1.3, False, growth,
                 "scripts/bench.sh with the 48 MP sets"))

    print("| budget | size | limit | figure | where | verdict |")
    print("|---|---|---|---|---|---|")
    misses = []
    for name, size, limit, lower, cases, how in rows:
        bound = ("≥ %g" if lower else "≤ %g") % limit
        if not cases:
            print("| %s | %s | %s | - | not measured: %s | - |" % (name, size, bound, how))
            continue
        value, where = min(cases) if lower else max(cases)
        ok = value >= limit if lower else value <= limit
        print("| %s | %s | %s | %.2f | %s | %s |" % (name, size, bound, value, where,
                                                  "met" if ok else "MISSED"))
        if not ok:
            bad = [c for c in cases if (c[0] < limit if lower else c[0] > limit)]
            misses.append((name, size, bound, sorted(bad, reverse=not lower)))
    for name, size, bound, bad in misses:
        print()
        print("missed: %s, %s, %s; %d case(s):" % (name, size, bound, len(bad)))
        for value, where in bad:
            print("  %.2f  %s" % (value, where))


if __name__ == "__main__":
    main()
