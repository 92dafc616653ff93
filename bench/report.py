#!/usr/bin/env python3
"""The benchmark's results file, and the tables and chart made from it.

  report.py collect KEY=VALUE... -- CASE.json... > RESULTS.json
      gather the cases rounds.py measured into one file, with the run's description: machine,
      command, load_start, load_end, took_s, notes, size_mib, runs, small_files, small_bytes,
      small_runs, folder_files, folder_runs, timeout_s
  report.py table RESULTS.json       the full Markdown tables, one per case
  report.py headline RESULTS.json    the short Markdown table, one line per case
  report.py run RESULTS.json         the run's description: machine, command, load, settings
  report.py chart RESULTS.json SVG   the chart: four panels, one per question (needs matplotlib)
  report.py docs RESULTS.json FILE...
      in each Markdown FILE, put the run's description, the tables or the short table between
      a line <!-- report.py run -->, <!-- report.py table --> or <!-- report.py headline -->
      and the next line <!-- end -->
  report.py selftest                 check the ratios and tables on made-up results

Every ratio is taken round by round: in each round every command of a case ran once, so the
ratio of two commands in one round saw the same load; a row shows the median of those ratios
and their range. Everything but `chart` needs only the standard library.
"""

import contextlib
import io
import json
import re
import statistics
import sys
import textwrap

OURS = "mudapalavra"
DURABLE = "cp; sync; mv"
EMPTY = "empty program"
CAT = "cat >/dev/null"
PEERS = ("sed -i", "perl -pi", "sd -s", "python bytes.replace")
ALONE = "mudapalavra, alone in its folder"
NO_OCCURRENCE = "mudapalavra, no occurrence (W8)"
SMALL = ("S", "F")

# What a case's mudapalavra row is judged against, and the bound when the project has one.
GOALS = {("S", "tmpfs"): (EMPTY, 1.25), ("S", "disk"): ("sed -i; sync", 0.7),
         ("F", "disk"): (ALONE, 1.1), ("W7", "btrfs"): (NO_OCCURRENCE, None),
         ("W7", "xfs"): (NO_OCCURRENCE, None)}


def collect(args):
    split = args.index("--")
    meta = dict(a.split("=", 1) for a in args[:split])
    for key in ("size_mib", "runs", "small_files", "small_bytes", "small_runs", "folder_files",
                "folder_runs", "timeout_s", "took_s"):
        if key in meta:
            meta[key] = int(meta[key])
    meta["cases"] = [json.load(open(p, encoding="utf-8")) for p in args[split + 1:]]
    json.dump(meta, sys.stdout, ensure_ascii=False, indent=1)
    print()


def load(path):
    results = json.load(open(path, encoding="utf-8"))
    if "cases" in results:
        return results
    # A run from before the rounds, each command's runs back to back: its ratios can only be
    # of medians, and say so by having no range.
    cases = {}
    for r in results["rows"]:
        key = (r["workload"], r.get("fs", "disk"))
        if key not in cases:
            unit = 100 << 10 if key[0] in ("W4a", "W4b", "W4c", "W5", "W6") else 1 << 20
            size = {"S": results.get("small_bytes", 4096)}.get(key[0], results["size_mib"] * unit)
            cases[key] = {"workload": key[0], "fs": key[1], "fs_type": r.get("fs_type", "ext4"),
                          "bytes": size, "rounds": results["runs"], "interleaved": False,
                          "load_start": "?", "load_end": "?", "rows": []}
        cases[key]["rows"].append(r)
    return dict(results, cases=list(cases.values()))


def rows_of(case):
    return {r["command"]: r for r in case["rows"]}


def reference(case):
    """The command every row of the case is divided by in its table."""
    names = rows_of(case)
    if case["workload"] == "S":
        return EMPTY
    if case["workload"] == "F":
        return ALONE
    return DURABLE if DURABLE in names else OURS


def goal(case):
    """(reference, bound or None) for the case's mudapalavra row."""
    return GOALS.get((case["workload"], case["fs"]), (reference(case), None))


def floor(case):
    return EMPTY if case["workload"] in SMALL else CAT


def times(row):
    return [t for t in row["times"] or [] if t is not None]


def median(row):
    t = times(row)
    return statistics.median(t) if t else None


def ratios(case, name, ref):
    """The per-round ratios of command `name` over command `ref` in the case."""
    rows = rows_of(case)
    a, b = rows.get(name), rows.get(ref)
    if not a or not b or a["times"] is None or b["times"] is None:
        return []
    if not case.get("interleaved", True):
        return [median(a) / median(b)] if median(a) and median(b) else []
    return [x / y for x, y in zip(a["times"], b["times"]) if x is not None and y]


def ratio_text(values, short=False):
    if not values:
        return "-"
    m = statistics.median(values)
    if short or len(values) == 1:
        return "%.2fx" % m
    return "%.2fx [%.2f–%.2f]" % (m, min(values), max(values))


def seconds(t):
    return "%.3f s" % t if t >= 0.1 else "%.2f ms" % (t * 1000)


def mib(row):
    return "%.1f" % (row["rss_kib"] / 1024) if row.get("rss_kib") else "?"


def where(case):
    fs, kind = case["fs"], case["fs_type"]
    return fs if fs == kind else "%s (%s)" % (fs, kind)


def size_text(case):
    b = case["bytes"]
    if case["workload"] in SMALL:
        return "%d bytes, 3 occurrences" % b
    return "%d MiB" % (b >> 20) if b % (1 << 20) == 0 else "%.1f MiB" % (b / (1 << 20))


def ours_name(case):
    """Our row a case is judged by: in F, the file among the many."""
    if case["workload"] == "F":
        return next((r["command"] for r in case["rows"]
                     if r["command"].startswith(OURS + ", among")), ALONE)
    return OURS


def case_heading(case):
    if not case.get("interleaved", True):
        return ("**%s, %s**: %s; %d runs of each command back to back; ratios of the medians "
                "to `%s`." % (case["workload"], where(case), size_text(case), case["rounds"],
                              reference(case)))
    return ("**%s, %s**: %s; %d rounds; load average %s at the start, %s at the end; ratios "
            "per round to `%s`." % (case["workload"], where(case), size_text(case),
                                    case["rounds"], case["load_start"].split()[0],
                                    case["load_end"].split()[0], reference(case)))


def table(results):
    for k, case in enumerate(results["cases"]):
        ref = reference(case)
        if k:
            print()
        print(case_heading(case))
        print()
        print("| command | median | min–max | ÷ %s, median [min–max] | peak RSS MiB "
              "| correct |" % ref)
        print("|---|---:|---:|---:|---:|---|")
        for r in case["rows"]:
            if r["times"] is None:
                print("| %s | > %s s | timed out | - | ? | ? |"
                      % (r["command"], results.get("timeout_s", "?")))
                continue
            t = times(r)
            span = "%s–%s" % (seconds(min(t)), seconds(max(t))) if t else "-"
            failed = " (%d runs failed)" % r["failed_runs"] if r.get("failed_runs") else ""
            print("| %s | %s | %s | %s | %s | %s%s |"
                  % (r["command"], seconds(median(r)) if t else "-", span,
                     ratio_text(ratios(case, r["command"], ref)), mib(r), r["correct"], failed))


def peers_of(case, durable):
    """Names of the other tools with a right result, plain or made durable, fastest first."""
    names = [p + "; sync" if durable else p for p in PEERS]
    found = [(median(r), r["command"]) for r in case["rows"]
             if r["command"] in names and r["correct"] == "yes" and median(r) is not None]
    return [name for _, name in sorted(found)]


def headline(results):
    print("| workload | file system | mudapalavra median | ratio per round, median [min–max] "
          "| goal | ÷ fastest other tool | ÷ fastest other tool made durable | ÷ floor "
          "| peak RSS MiB |")
    print("|---|---|---:|---|---:|---|---|---|---:|")
    for case in results["cases"]:
        name = ours_name(case)
        ours = rows_of(case).get(name)
        if not ours or median(ours) is None:
            continue
        ref, bound = goal(case)
        cells = [case["workload"], where(case), seconds(median(ours)),
                 "%s ÷ `%s`" % (ratio_text(ratios(case, name, ref)), ref),
                 "≤ %.2fx" % bound if bound else "-"]
        for durable in (False, True):
            best = peers_of(case, durable)
            cells.append("%s ÷ `%s`" % (ratio_text(ratios(case, name, best[0])), best[0])
                         if best else "-")
        r = ratios(case, name, floor(case))
        cells.append("%s ÷ `%s`" % (ratio_text(r), floor(case)) if r else "-")
        cells.append(mib(ours))
        print("| " + " | ".join(cells) + " |")


def run(results):
    text = "%s. " % results["machine"] if results.get("machine") else ""
    text += "`%s`" % results.get("command", "bench/run.sh")
    parts = []
    present = {c["workload"] for c in results["cases"]}
    if "size_mib" in results and present - set(SMALL):
        parts.append("W1–W3, W7–W9 %d MiB, W4–W6 %.3g MiB, %d rounds"
                     % (results["size_mib"], results["size_mib"] * 100 / 1024, results["runs"]))
    if "small_runs" in results and "S" in present:
        parts.append("S %d rounds over %d files of %d bytes"
                     % (results["small_runs"], results["small_files"], results["small_bytes"]))
    if "folder_runs" in results and "F" in present:
        parts.append("F %d rounds, %d files" % (results["folder_runs"], results["folder_files"]))
    if parts:
        text += ": " + "; ".join(parts)
    text += ". Load average (1, 5, 15 min) %s at the start, %s at the end." % (
        results.get("load_start", "?"), results.get("load_end", "?"))
    if results.get("took_s"):
        took = int(results["took_s"])
        text += " Took %d min %d s." % divmod(took, 60) if took >= 60 else " Took %d s." % took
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


# The chart's panels: the question, which cases answer it (first those named, in that order,
# then any other that matches), and how many fit.
PANELS = (
    ("Small files: 4 KB, 3 occurrences", lambda c: c["workload"] == "S",
     [("S", "tmpfs"), ("S", "disk")], 2),
    ("Large files on the disk", lambda c: c["fs"] == "disk" and c["workload"] not in SMALL,
     [("W1", "disk"), ("W7", "disk"), ("W8", "disk")], 3),
    ("Large files in memory (tmpfs)", lambda c: c["fs"] == "tmpfs" and c["workload"] not in SMALL,
     [("W1", "tmpfs"), ("W9", "tmpfs"), ("W2", "tmpfs")], 3),
    ("Copy-on-write file systems",
     lambda c: c["fs"] in ("btrfs", "xfs") and c["workload"] not in SMALL,
     [("W7", "btrfs"), ("W7", "xfs"), ("W8", "btrfs"), ("W8", "xfs")], 3),
)
# Short names, so that the labels leave the bars room at the README's width.
SHORT = {"python bytes.replace": "python", "python bytes.replace; sync": "python; sync",
         CAT: "cat", NO_OCCURRENCE: "W8 run", EMPTY: "empty program"}
CASE_TEXT = {"S": "4 KB", "W1": "W1, rare word", "W2": "W2, dense, longer", "W7": "W7, same length",
             "W8": "W8, no occurrence", "W9": "W9, dense"}


def panel_cases(results, matches, preferred, most):
    cases = [c for c in results["cases"] if matches(c)]
    order = {key: k for k, key in enumerate(preferred)}
    cases.sort(key=lambda c: order.get((c["workload"], c["fs"]), len(order)))
    return cases[:most]


def bars(case):
    """(label, row, kind) of the bars of a case: us, the two fastest other tools (made durable,
    as we are, except in memory, where that only adds a process), the durable copy, the floor."""
    rows = rows_of(case)
    out = [(OURS, rows[OURS], "ours")] if OURS in rows else []
    if NO_OCCURRENCE in rows:
        out.append(("mudapalavra, W8", rows[NO_OCCURRENCE], "ours-ref"))
    for name in peers_of(case, case["fs"] != "tmpfs")[:2]:
        out.append((SHORT.get(name, name), rows[name], "peer"))
    for name, kind in ((DURABLE, "copy"), (floor(case), "floor")):
        if name in rows and median(rows[name]) is not None:
            out.append((SHORT.get(name, name), rows[name], kind))
    return out


def chart(results, svg):
    import matplotlib

    matplotlib.use("svg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker

    # The same results make the same file: fixed element ids, no date, text kept as text.
    plt.rcParams.update({"svg.hashsalt": "mudapalavra", "svg.fonttype": "none", "font.size": 9})
    colours = {"ours": "#1f5fa8", "ours-ref": "#8fb3dc", "peer": "#d9822b", "copy": "#6b6b6b",
               "floor": "#b9b9b9"}
    # 900 by 780 px at the 96 px of a CSS inch, the README's width.
    fig, axes = plt.subplots(2, 2, figsize=(9.375, 8.125))
    for ax, (title, matches, preferred, most) in zip(axes.flat, PANELS):
        ax.set_title(title, fontsize=10, fontweight="bold", loc="left")
        cases = panel_cases(results, matches, preferred, most)
        if not cases:
            ax.text(0.5, 0.5, "not in this run", ha="center", va="center", transform=ax.transAxes)
            ax.set_axis_off()
            continue
        y, ticks, labels, values = 0.0, [], [], []
        for case in cases:
            header = "%s, %s" % (CASE_TEXT.get(case["workload"], case["workload"]), where(case))
            ref, bound = goal(case)
            if bound:
                header += "; goal ≤ %sx %s" % (("%.2f" % bound).rstrip("0").rstrip("."),
                                               SHORT.get(ref, ref))
            ax.text(0.01, y + 0.1, header,
                    transform=matplotlib.transforms.blended_transform_factory(ax.transAxes,
                                                                              ax.transData),
                    fontsize=8.5, fontweight="bold", va="center")
            y += 1.1
            for label, row, kind in bars(case):
                m, t = median(row), times(row)
                ax.barh(y, m, height=0.78, color=colours[kind],
                        xerr=[[m - min(t)], [max(t) - m]], error_kw={"lw": 0.7, "capsize": 1.5})
                ticks.append(y)
                labels.append(label)
                values.append((y, max(t), m, kind, case, row))
                y += 1
            y += 0.5
        ax.set_yticks(ticks, labels, fontsize=8)
        ax.set_ylim(y - 0.4, -0.6)
        ax.set_xscale("log")
        low = min(v[2] for v in values)
        high = max(v[1] for v in values)
        ax.set_xlim(low / 1.5, high * 5)
        ax.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(
            lambda v, _: seconds(v).replace(".00 ms", " ms").replace(".000 s", " s")))
        ax.tick_params(axis="x", labelsize=8)
        ax.grid(axis="x", which="major", linewidth=0.3)
        for yy, top, m, kind, case, row in values:
            text = seconds(m)
            if kind == "ours":
                ref = goal(case)[0]
                r = ratios(case, OURS, ref)
                if r:
                    text += "  %s %s" % (ratio_text(r, short=True), SHORT.get(ref, ref))
            ax.text(top * 1.08, yy, text, va="center", fontsize=7.5,
                    fontweight="bold" if kind == "ours" else "normal")
        for side in ("top", "right"):
            ax.spines[side].set_visible(False)
    description = io.StringIO()
    with contextlib.redirect_stdout(description):
        run(results)
    fig.suptitle("Median time of one run (log scale); the whiskers go from the fastest round to "
                 "the slowest.\nOther tools made durable (; sync) on disks, as mudapalavra is; in "
                 "memory as they are.", fontsize=9.5)
    fig.text(0.01, 0.005, textwrap.fill(description.getvalue().strip(), 175), fontsize=6.5,
             va="bottom", color="#444444")
    fig.subplots_adjust(left=0.115, right=0.985, top=0.885, bottom=0.085, wspace=0.38,
                        hspace=0.26)
    fig.savefig(svg, metadata={"Date": None})


def selftest():
    """The ratios pair rounds, the tables name the reference, a left-out row says so."""
    case = {"workload": "W1", "fs": "disk", "fs_type": "ext4", "bytes": 1 << 20, "rounds": 3,
            "load_start": "1.00 1.00 1.00", "load_end": "2.00 1.00 1.00",
            "rows": [{"command": OURS, "times": [1.0, 4.0, 2.0], "rss_kib": 1024, "correct": "yes"},
                     {"command": "sed -i", "times": [2.0, 4.0, None], "rss_kib": 2048,
                      "correct": "yes", "failed_runs": 1},
                     {"command": "perl -pi", "times": None, "rss_kib": None, "correct": "?"},
                     {"command": DURABLE, "times": [2.0, 2.0, 2.0], "rss_kib": 2048,
                      "correct": "-"},
                     {"command": CAT, "times": [0.5, 1.0, 0.5], "rss_kib": 512, "correct": "-"}]}
    results = {"machine": "test", "command": "bench/run.sh", "timeout_s": 60, "size_mib": 1,
               "runs": 3, "load_start": "1 1 1", "load_end": "2 1 1", "cases": [case]}
    assert ratios(case, OURS, DURABLE) == [0.5, 2.0, 1.0]
    assert ratios(case, OURS, "sed -i") == [0.5, 1.0]
    assert ratio_text(ratios(case, OURS, DURABLE)) == "1.00x [0.50–2.00]"
    assert ratios(case, OURS, "perl -pi") == []
    assert reference(case) == DURABLE and goal(case) == (DURABLE, None)
    assert peers_of(case, False) == ["sed -i"]
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        table(results)
        headline(results)
        run(results)
    text = out.getvalue()
    assert "| perl -pi | > 60 s | timed out |" in text, text
    assert ("| sed -i | 3.000 s | 2.000 s–4.000 s | 1.50x [1.00–2.00] | 2.0 "
            "| yes (1 runs failed) |") in text, text
    assert "÷ cp; sync; mv, median [min–max]" in text
    assert "1.00x [0.50–2.00] ÷ `cp; sync; mv`" in text, text
    assert "Load average (1, 5, 15 min) 1 1 1 at the start, 2 1 1 at the end." in text
    print("report.py selftest: ok")


if __name__ == "__main__":
    what, args = sys.argv[1], sys.argv[2:]
    if what == "collect":
        collect(args)
    elif what == "table":
        table(load(args[0]))
    elif what == "headline":
        headline(load(args[0]))
    elif what == "run":
        run(load(args[0]))
    elif what == "chart":
        chart(load(args[0]), args[1])
    elif what == "docs":
        docs(load(args[0]), args[1:])
    elif what == "selftest":
        selftest()
    else:
        sys.exit(__doc__)
