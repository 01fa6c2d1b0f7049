#!/usr/bin/python3
"""A compressed OUTPUT against a plain one, side by side: the wall time of .gz OUTPUT over plain OUTPUT at each
-j (farm-bench, A and B in turn, the median of the pairs' ratios), and the .gz OUTPUT's size over what gzip -6
makes of the same text. Every .gz output is checked to decompress to the plain output byte for byte.

Usage: bench/gzip_output_bench.py [--build build] [--runs 7] [--jobs 1,2,4,8] [INPUT]
       (INPUT default: data/sample_run.jsonl.gz; for the figures, a long run such as 15,000 spills)
"""

import argparse
import gzip
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
TARGETS = {1: 1.3}  # wall time of .gz over plain at -j 1; at every other -j 1.25
SIZE_TARGET = 1.2   # size over gzip -6's


def run_command(build, run_input, output, jobs):
    return ["env", "PYTHONPATH=%s" % (build / "python"), "/usr/bin/python3", "-m", "KORA.pipeline", "--no-progress",
            "-q", "-j", str(jobs), str(run_input), "-o", str(output)]


def median_ratio(build, run_input, directory, jobs, runs):
    """The median wall-time ratio (.gz OUTPUT over plain OUTPUT) that farm-bench gives."""
    packed = run_command(build, run_input, directory / "out.jsonl.gz", jobs)
    plain = run_command(build, run_input, directory / "out.jsonl", jobs)
    completed = subprocess.run(["farm-bench", "-n", str(runs), "--timeout", "600", "--vs", " ".join(plain), "--"]
                               + packed, capture_output=True, text=True)
    match = re.search(r"^A/B wall\s+\S+\s+(\S+)", completed.stdout, re.MULTILINE)
    if match is None:
        sys.exit("farm-bench gave no ratio:\n" + completed.stdout + completed.stderr)
    return float(match.group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("input", nargs="?", default=str(ROOT / "data" / "sample_run.jsonl.gz"))
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--jobs", default="1,2,4,8")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    with tempfile.TemporaryDirectory() as name:
        directory = Path(name)
        for jobs in (int(count) for count in args.jobs.split(",")):
            for output in ("out.jsonl", "out.jsonl.gz"):
                subprocess.run(run_command(build, args.input, directory / output, jobs), check=True,
                               stderr=subprocess.DEVNULL)
            text = (directory / "out.jsonl").read_bytes()
            packed = (directory / "out.jsonl.gz").read_bytes()
            if gzip.decompress(packed) != text:
                sys.exit("-j %d: the .gz output does not decompress to the plain output" % jobs)
            ratio = median_ratio(build, args.input, directory, jobs, args.runs)
            target = TARGETS.get(jobs, 1.25)
            print("-j %d  .gz/plain wall %.3f (target at most %.2f)%s" % (jobs, ratio, target,
                                                                          "" if ratio <= target else "  OVER"))
        six = len(subprocess.run(["gzip", "-6", "-c"], input=text, capture_output=True, check=True).stdout)
        print("size  %d bytes of text: .gz output %d, gzip -6 %d: %.3f (target at most %.2f), cores %d"
              % (len(text), len(packed), six, len(packed) / six, SIZE_TARGET, len(os.sched_getaffinity(0))))


if __name__ == "__main__":
    main()
