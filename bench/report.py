#!/usr/bin/env python3
"""The benchmark's results file, and the tables and chart made from it.

  report.py collect TSV LIMIT SIZE_MIB RUNS MACHINE > RESULTS.json
      gather what run.sh measured into one file: TSV has one line per command, tab-separated:
      workload, command name, hyperfine JSON, peak RSS in KiB, correct, timed (no when the
      command outlasted LIMIT seconds and was left out); timed commands appear in each JSON
      in the order of their lines
  report.py table RESULTS.json       the Markdown table, every workload and command
  report.py headline RESULTS.json    the short Markdown table, one line per workload
  report.py chart RESULTS.json SVG   the chart: each command's median time relative to
                                     cp; sync; mv, per workload (needs matplotlib)
  report.py docs RESULTS.json FILE...
      in each Markdown FILE, put the run's description, the table or the short table between
      a line <!-- report.py run -->, <!-- report.py table --> or <!-- report.py headline -->
      and the next line <!-- end -->

Everything but `chart` needs only the standard library.
"""

import contextlib
import io
import json
import re
import statistics
import sys

DURABLE = "cp; sync; mv"
OURS = "mudapalavra"
BASELINES = ("cp", "cp; mv", DURABLE)


def collect(tsv, limit, size_mib, runs, machine):
    lines = [line.rstrip("\n").split("\t") for line in open(tsv, encoding="utf-8")]
    timings = {}
    rows = []
    for workload, name, json_path, rss, correct, timed in lines:
        times = None
        if timed == "yes":
            if workload not in timings:
                timings[workload] = iter(json.load(open(json_path, encoding="utf-8"))["results"])
            times = next(timings[workload])["times"]
        rows.append({"workload": workload, "command": name, "times": times,
                     "rss_kib": int(rss) if rss.isdigit() else None, "correct": correct})
    results = {"machine": machine, "size_mib": int(size_mib), "runs": int(runs),
               "timeout_s": int(limit), "rows": rows}
    json.dump(results, sys.stdout, ensure_ascii=False, indent=1)
    print()


def load(path):
    return json.load(open(path, encoding="utf-8"))


def median(row):
    return statistics.median(row["times"]) if row["times"] else None


def ratios(results):
    """Each row's median over its workload's cp; sync; mv median, None when unknown."""
    durable = {r["workload"]: median(r) for r in results["rows"] if r["command"] == DURABLE}
    out = []
    for r in results["rows"]:
        m, d = median(r), durable.get(r["workload"])
        out.append(m / d if m is not None and d else None)
    return out


def mib(row):
    return "%.1f" % (row["rss_kib"] / 1024) if row["rss_kib"] is not None else "?"


def table(results):
    print("| workload | command | median s | min–max s | ratio to cp; sync; mv | peak RSS MiB | correct |")
    print("|---|---|---:|---:|---:|---:|---|")
    for r, ratio in zip(results["rows"], ratios(results)):
        if r["times"] is None:
            print("| %s | %s | > %s | timed out | - | ? | ? |"
                  % (r["workload"], r["command"], results["timeout_s"]))
            continue
        print("| %s | %s | %.3f | %.3f–%.3f | %s | %s | %s |"
              % (r["workload"], r["command"], median(r), min(r["times"]), max(r["times"]),
                 "%.2fx" % ratio if ratio is not None else "-", mib(r), r["correct"]))


def headline(results):
    print("| workload | mudapalavra median s | ratio to cp; sync; mv | peak RSS MiB "
          "| fastest other tool with a correct result | its ratio |")
    print("|---|---:|---:|---:|---|---:|")
    rows = list(zip(results["rows"], ratios(results)))
    for workload in dict.fromkeys(r["workload"] for r, _ in rows):
        ours = [(r, q) for r, q in rows if r["workload"] == workload and r["command"] == OURS]
        others = [(q, r["command"]) for r, q in rows
                  if r["workload"] == workload and r["command"] not in BASELINES + (OURS,)
                  and r["correct"] == "yes" and q is not None]
        if not ours or ours[0][1] is None:
            continue
        r, q = ours[0]
        best = "%s | %.2fx" % (min(others)[1], min(others)[0]) if others else "- | -"
        print("| %s | %.3f | %.2fx | %s | %s |" % (workload, median(r), q, mib(r), best))


def run(results):
    print("%s; W1–W3 %d MiB, W4–W6 %.3g MiB, %d runs per command."
          % (results["machine"], results["size_mib"], results["size_mib"] * 100 / 1024,
             results["runs"]))


def docs(results, paths):
    blocks = {}
    for name, make in (("run", run), ("table", table), ("headline", headline)):
        text = io.StringIO()
        with contextlib.redirect_stdout(text):
            make(results)
        blocks[name] = text.getvalue()
    marked = re.compile(r"^(<!-- report\.py (\w+) -->\n).*?^(<!-- end -->)$", re.M | re.S)
    for path in paths:
        old = open(path, encoding="utf-8").read()
        new = marked.sub(lambda m: m[1] + blocks[m[2]] + m[3], old)
        if new != old:
            open(path, "w", encoding="utf-8").write(new)


def chart(results, svg):
    import matplotlib

    matplotlib.use("svg")
    import matplotlib.patches
    import matplotlib.pyplot as plt
    import matplotlib.ticker

    # The same results make the same file: fixed element ids, no date, text kept as text.
    plt.rcParams.update({"svg.hashsalt": "mudapalavra", "svg.fonttype": "none",
                         "font.size": 9})
    rows = list(zip(results["rows"], ratios(results)))
    workloads = list(dict.fromkeys(r["workload"] for r, _ in rows))
    commands = list(dict.fromkeys(r["command"] for r, _ in rows))
    durable = {r["workload"]: median(r) for r, _ in rows if r["command"] == DURABLE}
    width = 0.8 / len(commands)
    colours = plt.get_cmap("tab10").colors
    fig, ax = plt.subplots(figsize=(11, 5.2))
    top = max(q for _, q in rows if q is not None)
    for k, command in enumerate(commands):
        for x, workload in enumerate(workloads):
            found = [(r, q) for r, q in rows if r["workload"] == workload and r["command"] == command]
            if not found:
                continue
            r, q = found[0]
            at = x - 0.4 + (k + 0.5) * width
            style = {"color": colours[k % len(colours)], "width": width,
                     "edgecolor": "black" if command == OURS else "none", "linewidth": 0.6}
            if q is None:
                # Left out after the time limit: at least the limit over the durable copy.
                floor = results["timeout_s"] / durable[workload] if durable.get(workload) else top
                top = max(top, floor)
                style.update(color=None, facecolor="none", edgecolor=style["color"], hatch="////")
                ax.bar(at, floor, **style)
                ax.text(at, floor ** 0.5, "timed out (> %d s)" % results["timeout_s"], rotation=90,
                        ha="center", va="center", fontsize=7, backgroundcolor="white")
                continue
            ax.bar(at, q, **style)
            if command == OURS:
                ax.text(at, q, " %.2fx" % q, rotation=90, ha="center", va="bottom", fontsize=6)
            if r["correct"] == "no":
                ax.text(at, q, " wrong result", rotation=90, ha="center", va="bottom", fontsize=7)
    ax.axhline(1, color="black", linewidth=0.8, linestyle="--")
    ax.set_yscale("log")
    ax.set_ylim(top=top * 4)
    ax.yaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: "%gx" % v))
    ax.set_xticks(range(len(workloads)), workloads)
    ax.set_xlim(-0.5, len(workloads) - 0.5)
    ax.set_ylabel("median time relative to cp; sync; mv (log scale)")
    ax.set_title("%s\nW1–W3 %d MiB, W4–W6 %.3g MiB, %d runs per command"
                 % (results["machine"], results["size_mib"], results["size_mib"] * 100 / 1024,
                    results["runs"]), fontsize=8)
    ax.grid(axis="y", which="major", linewidth=0.3)
    ax.legend(handles=[matplotlib.patches.Patch(color=colours[k % len(colours)], label=c)
                       for k, c in enumerate(commands)],
              ncol=len(commands), loc="upper center", bbox_to_anchor=(0.5, -0.06), fontsize=7,
              frameon=False,
              handlelength=1.2, columnspacing=1.0)
    fig.tight_layout()
    fig.savefig(svg, metadata={"Date": None})


if __name__ == "__main__":
    what, args = sys.argv[1], sys.argv[2:]
    if what == "collect":
        collect(*args)
    elif what == "table":
        table(load(args[0]))
    elif what == "headline":
        headline(load(args[0]))
    elif what == "chart":
        chart(load(args[0]), args[1])
    elif what == "docs":
        docs(load(args[0]), args[1:])
    else:
        sys.exit(__doc__)
