#!/usr/bin/python3
"""Speed and memory figures of the seeding pipeline (make bench): every figure printed beside its target, never
asserted, the commands compared taking turns in one run (the median of the rounds' ratios is printed).

The sections (bench/sections/, one module each; --list names them), on runs made by data/generate_run.py:
  one-core  the pipeline -j 1 against a simdjson floor (bench/simdjson_floor.cc), the rapidjson floor
            (bench/native_floor.cc), the bare JsonCpp parse and write and a plain Python script, on 15,000
            spills; the floors' outputs checked to hold the pipeline's values;
  process   MapCppTrackerPRSeed.process on a proxy of Data against a bare copy of that Data;
  gzip      .gz in and .gz out against plain at -j 1, 2, 4 and 8; reading the pipeline's own .gz output and
            Python's gzip -6 against plain at -j 8; the .gz size against gzip -6's; every .gz output inflating
            to the plain output byte for byte;
  jobs      -j N on 150,000 spills against N -j 1 runs of N equal parts side by side, N = 2, 4, 8, all cores;
  memory    the peak against the run's length (1,500 to 150,000 spills), and one large spill's;
  seeding   the native seeding on Data in memory; cluster: a Dask cluster against -j N; startup: the start-up
            tricks against the standard library's forms.

Usage: run_benchmarks.py [--build BUILD] [--only SECTION ...] [--quick] [--repeat R] [--list]
Run with PYTHONPATH=BUILD/python (make bench does); the runs go to a scratch directory, removed at the end.
"""

import argparse
import os
import platform
import sys
import tempfile
import time
from pathlib import Path

from sections import SECTIONS
from sections.common import Context, cores


def main(argv=None):
    names = [name for name, _, _ in SECTIONS]
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(Path(__file__).resolve().parents[1] / "build"),
                        help="the build directory (default build/)")
    parser.add_argument("--only", action="append", choices=names, metavar="SECTION",
                        help="only this section (again for more): %s" % ", ".join(names))
    parser.add_argument("--quick", action="store_true",
                        help="runs a fifth as long and 3 rounds: every section in a few minutes, figures rougher")
    parser.add_argument("--repeat", type=int, help="rounds of each comparison (default 5, --quick 3)")
    parser.add_argument("--scratch", help="the directory for the runs' files (default the system's temporary one)")
    parser.add_argument("--list", action="store_true", help="name the sections and stop")
    args = parser.parse_args(argv)
    if args.list:
        for name, what, _ in SECTIONS:
            print("%-9s %s" % (name, what))
        return 0
    if args.repeat is not None and args.repeat < 1:
        parser.error("--repeat must be at least 1")
    build = Path(args.build).resolve()
    sys.path.insert(0, str(build / "python"))
    chosen = [section for section in SECTIONS if not args.only or section[0] in args.only]
    repeat = args.repeat or (3 if args.quick else 5)
    started = time.perf_counter()
    usable, machine = cores()
    print("Machine: %d cores to run on, of %d (%s, %s); Python %s; build %s%s"
          % (usable, machine, platform.machine(), os.uname().nodename, platform.python_version(), build,
             "; --quick" if args.quick else ""))
    with tempfile.TemporaryDirectory(prefix="kora-bench-", dir=args.scratch) as scratch:
        context = Context(build, Path(scratch), repeat, args.quick)
        for name, _, section in chosen:
            print()
            section_started = time.perf_counter()
            section(context)
            print("  [%s: %.0f s]" % (name, time.perf_counter() - section_started))
            sys.stdout.flush()
    print()
    print("make bench took %.0f s (%s)" % (time.perf_counter() - started, ", ".join(name for name, _, _ in chosen)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
