#!/usr/bin/env python3
"""Prints, by file, the lines that an lcov trace never ran and the lines whose
branches went one way only: python3 tools/fuzz_uncovered.py TRACE [PREFIX].
PREFIX is taken off the file names."""
import sys


def ranges(numbers):
    """1, 2, 3, 7 as "1-3, 7"."""
    out, start, last = [], None, None
    for n in sorted(numbers):
        if start is not None and n == last + 1:
            last = n
            continue
        if start is not None:
            out.append(f"{start}-{last}" if last > start else f"{start}")
        start = last = n
    if start is not None:
        out.append(f"{start}-{last}" if last > start else f"{start}")
    return ", ".join(out)


def main():
    trace, prefix = sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else ""
    name, lines, branches = None, set(), set()
    for row in open(trace):
        row = row.strip()
        if row.startswith("SF:"):
            name, lines, branches = row[3:].removeprefix(prefix), set(), set()
        elif row.startswith("DA:"):
            line, count = row[3:].split(",")[:2]
            if int(count) == 0:
                lines.add(int(line))
        elif row.startswith("BRDA:"):
            line, _, _, taken = row[5:].split(",")
            if taken in ("-", "0") and int(line) not in lines:
                branches.add(int(line))
        elif row == "end_of_record" and name and (lines or branches):
            print(f"{name}:")
            if lines:
                print(f"  lines {ranges(lines)}")
            if branches:
                print(f"  branches at {ranges(branches)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
