#!/usr/bin/python3
"""The cost of a chain (make bench): kora-run with the seeding and a Python module that does nothing, against
the seeding alone, on the same run, taking turns. Figures are printed, never asserted; the target is at most
1.1 times the seeding alone's time.

    from chain_bench import bench_chain            # bench/ on sys.path
    bench_chain(build, run_path, repeat, workdir)  # prints the figures

Usage: chain_bench.py [--build BUILD] [--run RUN] [--spills N] [--repeat R]
(without --run, a run of N generated spills, data/generate_run.py; default 15000).
"""

# kora-run imports this file for DoNothing: what its runs measure is the chain, not the imports of this file, which
# are made in the functions that need them.
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SEEDING = "KORA.MapCppTrackerPRSeed"
TARGET = 1.1


class DoNothing:
    """A map module that hands back the spill it is given: what a chain costs beside its modules' own work."""

    def birth(self, datacards):
        pass

    def process(self, spill):
        return spill

    def death(self):
        pass


def _timed_run(command, env, output):
    """(wall seconds of the whole process, the wall time its summary gives) of one run writing ``output`` anew."""
    import re
    import subprocess
    import time
    if os.path.exists(output):
        os.unlink(output)  # a replaced file's pages are the file system's work, not the run's
    started = time.perf_counter()
    completed = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - started
    stderr = completed.stderr.decode("utf-8", "replace")
    if completed.returncode != 0:
        raise SystemExit("benchmark command failed (%d): %s\n%s" % (completed.returncode, " ".join(command), stderr))
    match = re.search(r"^wall time\s+([0-9.]+) s", stderr, re.MULTILINE)
    return seconds, float(match.group(1)) if match else float("nan")


def bench_chain(build, run, repeat, workdir, jobs=1):
    """Prints the whole-process and summary wall times (medians of ``repeat`` runs each, taking turns) of the
    seeding alone and of the seeding followed by DoNothing on ``run``, and their ratio."""
    import statistics
    command = [os.path.join(str(build), "bin", "kora-run"), str(run), "--no-progress", "-j", str(jobs), "--module",
               SEEDING]
    env = dict(os.environ, PYTHONPATH=HERE)  # kora-run imports the build's own package; this file, DoNothing
    chains = {"seeding alone": command + ["-o", os.path.join(str(workdir), "alone.jsonl")],
              "seeding + DoNothing": command + ["--module", "chain_bench.DoNothing",
                                                "-o", os.path.join(str(workdir), "chain.jsonl")]}
    times = {name: [] for name in chains}
    for _ in range(repeat):
        for name, chain in chains.items():
            times[name].append(_timed_run(chain, env, chain[-1]))
    print("A chain's cost: kora-run -j %d on %s (median of %d runs each, taking turns):" % (jobs, run, repeat))
    for name, runs in times.items():
        print("  %-22s %8.3f s whole process  %8.3f s in its summary"
              % (name, statistics.median(run[0] for run in runs), statistics.median(run[1] for run in runs)))
    pairs = list(zip(times["seeding + DoNothing"], times["seeding alone"]))
    whole = statistics.median(chain[0] / alone[0] for chain, alone in pairs)
    summary = statistics.median(chain[1] / alone[1] for chain, alone in pairs)
    print("  chain / alone          %8.3f whole process  %8.3f in its summary (target at most %.1f: %s)"
          % (whole, summary, TARGET, "met" if whole <= TARGET else "NOT met"))
    return whole


def main(argv=None):
    import argparse
    import subprocess
    import tempfile
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build directory (default build/)")
    parser.add_argument("--run", help="the run to seed (default: --spills generated spills)")
    parser.add_argument("--spills", type=int, default=15000, help="spills of the generated run (default 15000)")
    parser.add_argument("--repeat", type=int, default=7, help="runs of each chain (default 7)")
    parser.add_argument("-j", "--jobs", type=int, default=1, help="kora-run's -j (default 1)")
    args = parser.parse_args(argv)
    with tempfile.TemporaryDirectory(prefix="kora-chain-bench-") as workdir:
        run = args.run
        if run is None:
            run = os.path.join(workdir, "run.jsonl")
            subprocess.run([sys.executable, os.path.join(ROOT, "data", "generate_run.py"), run, "--spills",
                            str(args.spills)], check=True)
        bench_chain(args.build, run, args.repeat, workdir, args.jobs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
