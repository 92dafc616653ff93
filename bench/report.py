#!/usr/bin/env python3
"""The benchmark's results file, and the tables and chart made from it.

  report.py collect TSV LIMIT SIZE_MIB RUNS MACHINE SMALL_FILES SMALL_BYTES NOTES > RESULTS.json
      gather what run.sh measured into one file: TSV has one line per command, tab-separated:
      workload, file system (disk, tmpfs, btrfs, xfs), its type, command name, hyperfine JSON,
      peak RSS in KiB, correct, timed (no when the command outlasted LIMIT seconds and was left
      out), runs of the tool per timed command (S: one per file, there and back); timed
      commands appear in each JSON in the order of their lines
  report.py table RESULTS.json       the Markdown table, every case and command
  report.py headline RESULTS.json    the short Markdown table, one line per case
  report.py chart RESULTS.json SVG   the chart: each command's median time relative to
                                     cp; sync; mv, per case (needs matplotlib)
  report.py docs RESULTS.json FILE...
      in each Markdown FILE, put the run's description, the table or the short table between
      a line <!-- report.py run -->, <!-- report.py table --> or <!-- report.py headline -->
      and the next line <!-- end -->

Times are per run of the tool: S divides each timed command by its runs. Everything but
`chart` needs only the standard library.
"""

import contextlib
import io
import json
import re
import statistics
import sys

DURABLE = "cp; sync; mv"
OURS = "mudapalavra"
SED = "sed -i"
BASELINES = ("cp", "cp; mv", DURABLE, "empty program")


def collect(tsv, limit, size_mib, runs, machine, small_files="200", small_bytes="4096", notes=""):
    lines = [line.rstrip("\n").split("\t") for line in open(tsv, encoding="utf-8")]
    timings = {}
    rows = []
    for workload, fs, fs_type, name, json_path, rss, correct, timed, per in lines:
        times = None
        if timed == "yes":
            if json_path not in timings:
                timings[json_path] = iter(json.load(open(json_path, encoding="utf-8"))["results"])
            times = [t / int(per) for t in next(timings[json_path])["times"]]
        rows.append({"workload": workload, "fs": fs, "fs_type": fs_type, "command": name,
                     "times": times, "runs_per_timing": int(per),
                     "rss_kib": int(rss) if rss.isdigit() else None, "correct": correct})
    results = {"machine": machine, "size_mib": int(size_mib), "runs": int(runs),
               "timeout_s": int(limit), "small_files": int(small_files),
               "small_bytes": int(small_bytes), "notes": notes, "rows": rows}
    json.dump(results, sys.stdout, ensure_ascii=False, indent=1)
    print()


def load(path):
    results = json.load(open(path, encoding="utf-8"))
    for r in results["rows"]:
        # Results from before file systems were a setting: all on the disk.
        r.setdefault("fs", "disk")
        r.setdefault("fs_type", "ext4")
    return results


def case(row):
    return (row["workload"], row["fs"])


def label(row):
    return "%s, %s" % (row["workload"], row["fs"] if row["fs"] == row["fs_type"]
                       else "%s (%s)" % (row["fs"], row["fs_type"]))


def median(row):
    return statistics.median(row["times"]) if row["times"] else None


def medians_of(results, command):
    return {case(r): median(r) for r in results["rows"] if r["command"] == command}


def ratios(results):
    """Each row's median over its case's cp; sync; mv median, None when unknown."""
    durable = medians_of(results, DURABLE)
    out = []
    for r in results["rows"]:
        m, d = median(r), durable.get(case(r))
        out.append(m / d if m is not None and d else None)
    return out


def seconds(t):
    return "%.3f s" % t if t >= 0.1 else "%.2f ms" % (t * 1000)


def mib(row):
    return "%.1f" % (row["rss_kib"] / 1024) if row["rss_kib"] is not None else "?"


def table(results):
    print("| workload | file system | command | median | min–max | ratio to cp; sync; mv "
          "| peak RSS MiB | correct |")
    print("|---|---|---|---:|---:|---:|---:|---|")
    for r, ratio in zip(results["rows"], ratios(results)):
        where = r["fs"] if r["fs"] == r["fs_type"] else "%s (%s)" % (r["fs"], r["fs_type"])
        if r["times"] is None:
            print("| %s | %s | %s | > %s s | timed out | - | ? | ? |"
                  % (r["workload"], where, r["command"], results["timeout_s"]))
            continue
        print("| %s | %s | %s | %s | %s–%s | %s | %s | %s |"
              % (r["workload"], where, r["command"], seconds(median(r)), seconds(min(r["times"])),
                 seconds(max(r["times"])), "%.2fx" % ratio if ratio is not None else "-", mib(r),
                 r["correct"]))


def fastest(rows, durable):
    """(median, name) of the fastest other tool with a correct result, plain or made durable."""
    found = [(median(r), r["command"]) for r in rows
             if r["command"] not in BASELINES + (OURS,) and r["correct"] == "yes"
             and median(r) is not None and r["command"].endswith("; sync") == durable]
    return min(found) if found else None


def headline(results):
    print("| workload | file system | mudapalavra median | ÷ cp; sync; mv | ÷ sed -i "
          "| fastest other tool | mudapalavra ÷ it | fastest other tool made durable "
          "| mudapalavra ÷ it | peak RSS MiB |")
    print("|---|---|---:|---:|---:|---|---:|---|---:|---:|")
    durable, sed = medians_of(results, DURABLE), medians_of(results, SED)
    for key in dict.fromkeys(case(r) for r in results["rows"]):
        rows = [r for r in results["rows"] if case(r) == key]
        ours = [r for r in rows if r["command"] == OURS and median(r) is not None]
        if not ours:
            continue
        r = ours[0]
        m = median(r)
        where = r["fs"] if r["fs"] == r["fs_type"] else "%s (%s)" % (r["fs"], r["fs_type"])
        cells = [r["workload"], where, seconds(m)]
        for base in (durable.get(key), sed.get(key)):
            cells.append("%.2fx" % (m / base) if base else "-")
        for best in (fastest(rows, False), fastest(rows, True)):
            cells += [best[1], "%.2fx" % (m / best[0])] if best else ["-", "-"]
        cells.append(mib(r))
        print("| " + " | ".join(cells) + " |")


def run(results):
    text = ("%s; W1–W3, W7, W8 %d MiB, W4–W6 %.3g MiB, S %d files of %d bytes, %d runs per command."
            % (results["machine"], results["size_mib"], results["size_mib"] * 100 / 1024,
               results.get("small_files", 200), results.get("small_bytes", 4096), results["runs"]))
    if results.get("notes"):
        text += " " + results["notes"][0].upper() + results["notes"][1:] + "."
    print(text)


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
    workloads = list(dict.fromkeys(case(r) for r, _ in rows))
    labels = {case(r): label(r) for r, _ in rows}
    commands = list(dict.fromkeys(r["command"] for r, _ in rows))
    durable = medians_of(results, DURABLE)
    width = 0.8 / len(commands)
    colours = plt.get_cmap("tab20").colors
    fig, ax = plt.subplots(figsize=(max(11, 1.1 * len(workloads)), 5.6))
    top = max(q for _, q in rows if q is not None)
    for k, command in enumerate(commands):
        for x, workload in enumerate(workloads):
            found = [(r, q) for r, q in rows if case(r) == workload and r["command"] == command]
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
    ax.set_xticks(range(len(workloads)), [labels[w] for w in workloads], rotation=30, ha="right")
    ax.set_xlim(-0.5, len(workloads) - 0.5)
    ax.set_ylabel("median time relative to cp; sync; mv (log scale)")
    description = io.StringIO()
    with contextlib.redirect_stdout(description):
        run(results)
    ax.set_title(description.getvalue().strip().replace("; W1", ";\nW1", 1), fontsize=8)
    ax.grid(axis="y", which="major", linewidth=0.3)
    ax.legend(handles=[matplotlib.patches.Patch(color=colours[k % len(colours)], label=c)
                       for k, c in enumerate(commands)],
              ncol=min(len(commands), 8), loc="upper center", bbox_to_anchor=(0.5, -0.16), fontsize=7,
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
