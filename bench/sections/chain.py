"""A chain's cost: kora-run with the seeding and a Python module that does nothing (bench/chain_bench.py's
DoNothing) against the seeding alone, on the same run, taking turns; the target is at most 1.1 times."""

import os
import sys

SPILLS = 15000


def run(context):
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/, for chain_bench
    from chain_bench import bench_chain
    bench_chain(context.build, context.run(SPILLS), context.repeat, context.scratch(""))
