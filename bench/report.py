#!/usr/bin/env python3
"""Prints the benchmark's Markdown table from the results file run.sh writes: one line per
command, tab-separated: workload, command name, hyperfine JSON, peak RSS in KiB, correct, timed (no when the command
outlasted the time limit and was left out). Timed commands appear in each JSON in the order
of their lines."""

import json
import statistics
import sys

DURABLE = "cp; sync; mv"


def main(path, limit):
    rows = [line.rstrip("\n").split("\t") for line in open(path, encoding="utf-8")]
    timings = {}
    times = {}
    for workload, name, json_path, _, _, timed in rows:
        if timed != "yes":
            continue
        if workload not in timings:
            results = json.load(open(json_path, encoding="utf-8"))["results"]
            timings[workload] = iter(results)
        times[workload, name] = next(timings[workload])["times"]

    print("| workload | command | median s | min–max s | ratio to cp; sync; mv | peak RSS MiB | correct |")
    print("|---|---|---:|---:|---:|---:|---|")
    for workload, name, _, rss, correct, timed in rows:
        rss_mib = "%.1f" % (int(rss) / 1024) if rss.isdigit() else "?"
        t = times.get((workload, name))
        if t is None:
            print("| %s | %s | > %s | timed out | - | ? | ? |" % (workload, name, limit))
            continue
        median = statistics.median(t)
        durable = times.get((workload, DURABLE))
        ratio = "%.2fx" % (median / statistics.median(durable)) if durable else "-"
        print("| %s | %s | %.3f | %.3f–%.3f | %s | %s | %s |"
              % (workload, name, median, min(t), max(t), ratio, rss_mib, correct))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
