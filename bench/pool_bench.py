#!/usr/bin/python3
"""The -j pool (KORA.workers.WorkerPool) against a ProcessPoolExecutor doing the same work, side by side.

Both seed the same blocks of the same run with one module object a worker process and hand the blocks back in
input order; the executor's block is the pool's (workers.block_bytes), its workers forked like the pool's, at most
BLOCKS_IN_FLIGHT_PER_WORKER blocks a worker in flight. The two take turns, the best of --repeat is kept.

Usage: PYTHONPATH=build/python pool_bench.py [--spills N] [--jobs N] [--repeat R]
"""

import argparse
import collections
import concurrent.futures
import multiprocessing
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from KORA import runio, seeding, workers

ROOT = Path(__file__).resolve().parents[1]

_seeder = None


def _start(datacards_text):
    global _seeder
    _seeder = seeding.Seeder(datacards_text)


def _seed(first_line_number, block, long_lines):
    result = _seeder.seed_block(first_line_number, block, False, long_lines)
    seeding.flush_c_stdio()
    return result


def with_pool(path, jobs):
    reader = runio.RunReader(str(path))
    spills = 0

    def emit(output, counts, position):
        nonlocal spills
        spills += counts.spills

    with workers.WorkerPool(jobs, "{}", False) as pool:
        pool.run(reader, emit, lambda: None)
    reader.close()
    return spills


def with_executor(path, jobs):
    reader = runio.RunReader(str(path))
    spills = 0
    context = multiprocessing.get_context("fork")
    with concurrent.futures.ProcessPoolExecutor(jobs, mp_context=context, initializer=_start,
                                                initargs=("{}",)) as executor:
        pending = collections.deque()
        blocks = reader.blocks(lambda: workers.block_bytes(jobs, reader.size, reader.position()))
        for first_line_number, parts, long_lines, _ in blocks:
            pending.append(executor.submit(_seed, first_line_number, b"".join(parts), long_lines))
            while len(pending) >= jobs * workers.BLOCKS_IN_FLIGHT_PER_WORKER:
                spills += pending.popleft().result()[1].spills
        while pending:
            spills += pending.popleft().result()[1].spills
    reader.close()
    return spills


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--spills", type=int, default=15000)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="kora-pool-bench-") as tmp:
        run = Path(tmp) / "run.jsonl"
        subprocess.run([sys.executable, str(ROOT / "data" / "generate_run.py"), str(run), "--spills",
                        str(args.spills)], check=True)
        size = run.stat().st_size
        best = {}
        # The mapper's "No recon events found" lines go to /dev/null.
        saved = os.dup(1)
        with open(os.devnull, "wb") as devnull:
            sys.stdout.flush()
            os.dup2(devnull.fileno(), 1)
            try:
                for _ in range(args.repeat):
                    for name, driver in (("WorkerPool", with_pool), ("ProcessPoolExecutor", with_executor)):
                        started = time.perf_counter()
                        spills = driver(run, args.jobs)
                        seconds = time.perf_counter() - started
                        best[name] = min(best.get(name, seconds), seconds)
            finally:
                seeding.flush_c_stdio()
                os.dup2(saved, 1)
                os.close(saved)
    print("-j %d on %d spills (%.1f MB), best of %d, taking turns:"
          % (args.jobs, spills, size / 1e6, args.repeat))
    for name, seconds in best.items():
        print("  %-20s %8.3f s  %7.0f spills/s" % (name, seconds, spills / seconds))
    return 0


if __name__ == "__main__":
    sys.exit(main())
