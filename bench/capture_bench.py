#!/usr/bin/python3
"""The cost of catching the module's messages (KORA.messages.Capture): the sample's spills seeded in blocks, as
a serial run seeds them, with and without the capture, taking turns (in both orders) with one module object; the best of several rounds, per spill.

    PYTHONPATH=build/python /usr/bin/python3 bench/capture_bench.py [--repeats N] [--rounds N]
"""

import argparse
import gzip
import time
import timeit
from pathlib import Path

from KORA.messages import Capture
from KORA.runio import SERIAL_BLOCK_BYTES
from KORA.seeding import Seeder

SAMPLE = Path(__file__).resolve().parents[1] / "data" / "sample_run.jsonl.gz"


def blocks(text):
    lines = text.splitlines(keepends=True)
    block, size, first, number = [], 0, 1, 0
    for line in lines:
        number += 1
        block.append(line)
        size += len(line)
        if size >= SERIAL_BLOCK_BYTES:
            yield first, b"".join(block)
            block, size, first = [], 0, number + 1
    if block:
        yield first, b"".join(block)


def seed(seeder, run_blocks):
    started = time.perf_counter()
    for first, block in run_blocks:
        seeder.seed_block(first, block, False)
    return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeats", type=int, default=10, help="copies of the sample in the run (default 10)")
    parser.add_argument("--rounds", type=int, default=7, help="rounds of each (default 7)")
    args = parser.parse_args()
    text = gzip.decompress(SAMPLE.read_bytes()) * args.repeats
    spills = text.count(b"\n")
    run_blocks = list(blocks(text))
    capture = Capture()
    seeder = Seeder("{}")  # one module object for both: only the capture differs
    best = {"without": float("inf"), "with": float("inf")}
    for round_number in range(args.rounds):
        order = ("without", "with") if round_number % 2 == 0 else ("with", "without")
        for name in order:
            if name == "with":
                capture.start()
                seeder.capture = capture
            try:
                best[name] = min(best[name], seed(seeder, run_blocks))
            finally:
                if name == "with":
                    seeder.capture = None
                    capture.stop()
    for name in ("without", "with"):
        print("%-8s capture: %8.2f us a spill (%d spills, best of %d)"
              % (name, 1e6 * best[name] / spills, spills, args.rounds))
    print("cost of the capture: %.2f us a spill (%.1f%%; the spread of a loaded machine is about as large)"
          % (1e6 * (best["with"] - best["without"]) / spills, 100 * (best["with"] / best["without"] - 1)))
    capture.start()
    try:
        look = min(timeit.repeat(capture.pending, number=100000, repeat=5)) / 100000
    finally:
        capture.stop()
    print("the look after each spill (one lseek): %.2f us" % (1e6 * look))


if __name__ == "__main__":
    main()
