#!/usr/bin/env python3
"""The table of benchmarks/startup/startup.sh: reads its samples and prints each figure for
Velamark beside the other program, as median (lowest-highest, count), with the target and
whether the median meets it.

    summary.py RESULTS OTHER

RESULTS holds one sample a line: "FIGURE PROGRAM STATE VALUE" (PROGRAM is "velamark" or OTHER,
VALUE a number or NA when the figure was never seen in that run).
"""
import statistics
import sys
from collections import defaultdict

# (figure, title, unit, target: None, "tray", "pss", "pss_hidden", "zero" or a limit in ms)
FIGURES = [
    ("tray", "start → tray icon registered", "ms", "tray"),
    ("mark_shell", "  start → shell made (libraries loaded)", "ms", None),
    ("mark_setup", "  start → setup begins", "ms", None),
    ("mark_tray", "  start → tray icon made", "ms", None),
    ("start_settings", "start → settings page on screen", "ms", None),
    ("pss_settle", "idle PSS of the tree, settled", "MiB", "pss"),
    ("distinct_settle", "  distinct pages of the tree, settled", "MiB", None),
    ("pss_hidden", "idle PSS, after the last window hid", "MiB", "pss_hidden"),
    ("distinct_hidden", "  distinct pages, after the last window hid", "MiB", None),
    ("switches", "context switches of the tree, idle", "", "zero"),
    ("cpu_ms", "  CPU time of the tree, idle", "ms", None),
    ("toast_first", "shortcut → toast on screen, first after start", "ms", "400"),
    ("toast_after_idle", "shortcut → toast on screen, after the idle time", "ms", "400"),
    ("toast_after_release", "shortcut → toast on screen, after the release wait", "ms", "400"),
    ("settings_menu", "tray menu → settings on screen", "ms", "400"),
    ("settings_after_release", "tray menu → settings on screen, after the release wait", "ms",
     "400"),
]
STATES = ["signed-in", "first-run"]


def number(text):
    return None if text == "NA" else float(text)


def describe(values, unit):
    if not values:
        return "-"
    seen = [v for v in values if v is not None]
    missing = len(values) - len(seen)
    if not seen:
        return f"never seen ({missing})"
    scale = 1024.0 if unit == "MiB" else 1.0  # stored in KiB
    median = statistics.median(seen) / scale
    low, high = min(seen) / scale, max(seen) / scale
    digits = 1 if unit == "MiB" else 0
    text = f"{median:.{digits}f}"
    if len(seen) > 1:
        text += f" ({low:.{digits}f}–{high:.{digits}f}, {len(seen)})"
    if missing:
        text += f", {missing} NA"
    return text


def median_of(values):
    seen = [v for v in values if v is not None]
    return statistics.median(seen) if seen else None


def verdict(kind, ours, theirs, theirs_signed_in_pss):
    """The target as text and whether Velamark's median meets it."""
    if kind is None or ours is None:
        return ""
    if kind == "tray":
        if theirs is None:
            return ""
        limit = 0.85 * theirs
        return f"≤ {limit:.0f} ms (0.85 × other): " + ("met" if ours <= limit else "MISSED")
    if kind == "pss":
        if theirs is None:
            return ""
        return f"≤ {theirs / 1024:.1f} MiB (other's): " + ("met" if ours <= theirs else "MISSED")
    if kind == "pss_hidden":
        if theirs_signed_in_pss is None:
            return ""
        return f"≤ {theirs_signed_in_pss / 1024:.1f} MiB (other's idle): " + (
            "met" if ours <= theirs_signed_in_pss else "MISSED")
    if kind == "zero":
        return "0: " + ("met" if ours == 0 else "MISSED")
    limit = float(kind)
    return f"≤ {limit:.0f} ms: " + ("met" if ours <= limit else "MISSED")


def main():
    path, other = sys.argv[1], sys.argv[2]
    samples = defaultdict(list)
    with open(path, encoding="utf-8") as results:
        for line in results:
            parts = line.split()
            if len(parts) == 4:
                figure, program, state, value = parts
                samples[(figure, program, state)].append(number(value))

    rows = [("state", "figure", "Velamark", other, "target (Velamark's median)")]
    for state in STATES:
        for figure, title, unit, kind in FIGURES:
            ours = samples.get((figure, "velamark", state), [])
            theirs = samples.get((figure, other, state), [])
            if not ours and not theirs:
                continue
            label = f"{title} ({unit})" if unit else title
            theirs_pss = median_of(samples.get(("pss_settle", other, state), []))
            rows.append((state, label, describe(ours, unit), describe(theirs, unit),
                         verdict(kind, median_of(ours), median_of(theirs), theirs_pss)))
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for row in rows:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())
    others = [v for (figure, _, _), values in samples.items() if figure == "others_webkit"
              for v in values if v is not None]
    if others and max(others) > 0:
        print(f"\nOther web processes on the machine while memory was measured: up to "
              f"{max(others):.0f}; they share pages with Velamark's and lower its PSS "
              f"(the distinct pages are not moved by them).")


if __name__ == "__main__":
    main()
