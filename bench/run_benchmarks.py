#!/usr/bin/python3
"""Speed and memory figures of the seeding pipeline (make bench). Figures are printed, never asserted.

From one run on this machine, on the same generated spills (data/generate_run.py):
  - on the long run (ten times --spills), the pipeline's serial cost per spill against a native floor
    (bench/native_floor.cc), the bare JsonCpp parse and write of the same lines (bench/jsoncpp_floor.cc) and a
    plain Python script doing the same seeding (bench/plain_python_seeding.py), as ratios;
  - MapCppTrackerPRSeed.process on a proxy of Data against a bare copy of that Data (KORA.converter.to_data);
  - the speed-up of -j N over -j 1 for N up to the number of cores (at most --max-jobs), on the run and on the
    run ten times as long (where the target is judged), with, on that run, the machine's ceiling (N whole -j 1
    runs side by side), the same run split by hand into N runs side by side, the CPU time of the same work
    against -j 1's and how busy the workers are; every timed run writes its output anew;
  - the pipeline's peak memory (its own VmHWM) for a run, for a run ten times as long and for one large spill
  - the native seeding (MapCppTrackerPRSeed on Data in memory, bench/seeding_bench.cc): seeds per second on
    one core, and its cost against the read of the same spills from JSON;
  - the long run on a Dask cluster of N workers on this machine (--scheduler) against -j N, for a few batch
    sizes;
  - the start-up tricks: a short run and --help with each of them and with the standard library's form in its
    place, side by side (wall time, and the instructions callgrind counts where Valgrind is installed).

Usage: run_benchmarks.py [--build BUILD] [--spills N] [--repeat R] [--max-jobs J] [--only startup]
Run with PYTHONPATH=BUILD/python (make bench does).
"""

import argparse
import logging
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
GENERATOR = ROOT / "data" / "generate_run.py"
PLAIN_PYTHON = ROOT / "bench" / "plain_python_seeding.py"
PYTHON = sys.executable


def verdict(met):
    return "met" if met else "NOT met"


def environment(build):
    env = dict(os.environ)
    env["PYTHONPATH"] = str(build / "python")
    return env


def remove_outputs(*paths):
    """Removes the files a timed run is about to write. Every timed run writes a new file: replacing one makes
    the kernel drop the replaced file's pages as the rename (or the truncating open) returns, 10 to 25 ms for a
    long run's output, which is the file system's work and not the program's."""
    for path in paths:
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass


def run_child(command, env, cpu=None, outputs=()):
    """(wall seconds, peak resident memory in MiB, standard error) of one child process that writes the files
    ``outputs`` anew (removed first); with a list ``cpu``, appends to it the CPU seconds (user and system) of the
    child and of the processes it waited for (its workers)."""
    remove_outputs(*outputs)
    started = time.perf_counter()
    child = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    # The child's stderr is small (a summary); read it before waiting so that the child never blocks on it.
    stderr = child.stderr.read().decode("utf-8", "replace")
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - started
    child.returncode = os.waitstatus_to_exitcode(status)
    child.stderr.close()
    if child.returncode != 0:
        raise SystemExit("benchmark command failed (%d): %s\n%s" % (child.returncode, " ".join(command), stderr))
    if cpu is not None:
        cpu.append(usage.ru_utime + usage.ru_stime)
    return seconds, usage.ru_maxrss / 1024.0, stderr


def best_of(repeat, command, env):
    """The fastest of ``repeat`` runs: (wall seconds, standard error of that run)."""
    runs = [run_child(command, env) for _ in range(repeat)]
    seconds, _, stderr = min(runs, key=lambda run: run[0])
    return seconds, stderr


def summary_wall_time(stderr):
    """The pipeline's own wall time (from its summary): the run without the interpreter's start."""
    match = re.search(r"^wall time\s+([0-9.]+) s", stderr, re.MULTILINE)
    if match is None:
        raise SystemExit("no wall time in the pipeline's summary:\n" + stderr)
    return float(match.group(1))


def pipeline_command(input_path, output_path, jobs=1):
    return [PYTHON, "-m", "KORA.pipeline", str(input_path), "-o", str(output_path), "-j", str(jobs),
            "--no-progress"]


def count_spills(path):
    with open(path, "rb") as stream:
        return sum(1 for line in stream if line.strip())


def generate(path, spills):
    subprocess.run([PYTHON, str(GENERATOR), str(path), "--spills", str(spills)], check=True)


def same_values(first, second):
    """Whether two JSON-lines files hold the same values, line by line (NaN equal to NaN)."""
    import json
    import math

    def same(a, b):
        if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
            return True
        if isinstance(a, dict) and isinstance(b, dict):
            return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
        if isinstance(a, list) and isinstance(b, list):
            return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
        return type(a) is type(b) and a == b
    with open(first, "rb") as one, open(second, "rb") as two:
        lines = [(a, b) for a, b in zip(one, two)]
    return all(same(json.loads(a), json.loads(b)) for a, b in lines)


def bench_serial(build, env, run, spills, repeat, workdir):
    floor = build / "bin" / "jsoncpp_floor"
    native = build / "bin" / "native_floor"
    for tool in (floor, native):
        if not tool.exists():
            raise SystemExit("%s is missing: build the project first (make build)" % tool)
    out = workdir / "out.jsonl"
    native_out = workdir / "native.jsonl"
    # The three take turns, so that a change in the machine's speed during the runs (a shared machine's
    # neighbours) weighs on all of them alike.
    commands = {"pipeline": pipeline_command(run, out), "jsoncpp": [str(floor), str(run), str(out)],
                "plain": [PYTHON, str(PLAIN_PYTHON), str(run), "-o", str(out)],
                "native": [str(native), str(run), str(native_out)]}
    best = {}
    for _ in range(repeat):
        for name, command in commands.items():
            seconds, _, stderr = run_child(command, env, outputs=[native_out if name == "native" else out])
            if name not in best or seconds < best[name][0]:
                best[name] = (seconds, stderr)
    (pipeline, pipeline_stderr), (jsoncpp, _), (plain, _) = best["pipeline"], best["jsoncpp"], best["plain"]
    native_seconds = best["native"][0]
    run_child(pipeline_command(run, out), env)  # the pipeline's output, for the check below
    per_spill = lambda seconds: 1e6 * seconds / spills  # noqa: E731
    print("Serial cost per spill (%d spills, whole process, plain text in and out, best of %d, taking turns):"
          % (spills, repeat))
    print("  pipeline -j 1                  %8.1f us/spill  (%.3f s; its own loop %.3f s)"
          % (per_spill(pipeline), pipeline, summary_wall_time(pipeline_stderr)))
    print("  bare JsonCpp parse + write     %8.1f us/spill  (%.3f s)" % (per_spill(jsoncpp), jsoncpp))
    print("  plain Python json seeding      %8.1f us/spill  (%.3f s)" % (per_spill(plain), plain))
    print("  native floor (rapidjson, to_chars) %4.1f us/spill  (%.3f s; output equal as values: %s)"
          % (per_spill(native_seconds), native_seconds, same_values(out, native_out)))
    print("  pipeline / native floor        %8.2f   target <= 2.5: %s; stretch <= 2.0: %s"
          % (pipeline / native_seconds, verdict(pipeline <= 2.5 * native_seconds),
             verdict(pipeline <= 2.0 * native_seconds)))
    print("  pipeline / bare JsonCpp        %8.2f   target <= 1.0: %s"
          % (pipeline / jsoncpp, verdict(pipeline <= jsoncpp)))
    print("  pipeline / plain Python        %8.2f   target <= 0.4: %s; stretch <= 0.25: %s"
          % (pipeline / plain, verdict(pipeline <= 0.4 * plain), verdict(pipeline <= 0.25 * plain)))


def bench_process_against_copy(run, repeat):
    from KORA import MapCppTrackerPRSeed
    from KORA import _process, converter

    with open(run, "rb") as stream:
        proxies = [converter.to_data(line) for line in stream if line.strip()]
    module = MapCppTrackerPRSeed()
    module.birth("{}")

    def timed(operation):
        started = time.perf_counter()
        for proxy in proxies:
            operation(proxy)
        return time.perf_counter() - started

    # stdout carries the mapper's "No recon events found" lines: keep them out of the figures.
    saved_stdout = os.dup(1)
    with open(os.devnull, "wb") as devnull:
        sys.stdout.flush()
        os.dup2(devnull.fileno(), 1)
        try:
            # Taking turns, so that both see the machine's same minutes.
            process = copy = float("inf")
            for _ in range(repeat):
                process = min(process, timed(module.process))
                copy = min(copy, timed(converter.to_data))
            _process.flush_c_stdio()  # the mapper's lines, still in C's buffer, go to /dev/null too
        finally:
            os.dup2(saved_stdout, 1)
            os.close(saved_stdout)
    module.death()
    count = len(proxies)
    print("process on a proxy of Data against a bare copy of that Data (%d spills in memory, best of %d, taking turns):"
          % (count, repeat))
    print("  process(proxy)                 %8.1f us/spill" % (1e6 * process / count))
    print("  to_data(proxy) (a bare copy)   %8.1f us/spill" % (1e6 * copy / count))
    print("  process / copy                 %8.2f   target <= 1.5: %s"
          % (process / copy, verdict(process <= 1.5 * copy)))


def split_run(run, counts, workdir):
    """N -> N files holding ``run``'s lines in order, a N-th of them each, for every N of ``counts``."""
    with open(run, "rb") as stream:
        lines = stream.readlines()
    parts = {}
    for n in counts:
        parts[n] = []
        for k in range(n):
            path = workdir / ("part_%d_of_%d.jsonl" % (k, n))
            path.write_bytes(b"".join(lines[k * len(lines) // n:(k + 1) * len(lines) // n]))
            parts[n].append(path)
    return parts


def side_by_side(env, inputs, workdir):
    """Wall seconds of independent -j 1 runs of the pipeline, one on each of ``inputs``, started together."""
    outputs = [workdir / ("side_%d.jsonl" % k) for k in range(len(inputs))]
    remove_outputs(*outputs)
    started = time.perf_counter()
    children = [subprocess.Popen(pipeline_command(path, output), env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
                for path, output in zip(inputs, outputs)]
    for child in children:
        if child.wait() != 0:
            raise SystemExit("a side-by-side run of the pipeline failed (%d)" % child.returncode)
    return time.perf_counter() - started


def bench_jobs(env, runs, repeat, max_jobs, workdir):
    """-j N against -j 1 on each of ``runs`` ((label, path, spills)); the target is judged on the last, long
    run, where starting the workers does not dominate. On that run the speed-up is also taken apart, from the
    CPU time of the same runs: how much more CPU time the same work costs with N processes at once (the
    machine's share: clock and shared caches) and how busy the run keeps its N workers (the pipeline's share)."""
    cores = os.cpu_count() or 1
    top = max(1, min(cores, max_jobs))
    counts = sorted({n for n in (1, 2, 4, 8, 16, 32, 64) if n <= top} | {top})
    out = workdir / "out.jsonl"
    print("Speed-up of -j N over -j 1 (the pipeline's own wall time, best of %d, taking turns; %d cores, N up to %d;"
          % (repeat, cores, top))
    print("  the target is judged on the long run, where starting the workers does not dominate):")
    for index, (label, run, spills) in enumerate(runs):
        judged = index == len(runs) - 1
        print("  %s, %d spills%s:" % (label, spills, " (judged)" if judged else ""))
        best = {}  # N -> (own wall seconds, whole wall seconds, CPU seconds) of the fastest run
        # On the judged run, this machine's own ceiling: N independent -j 1 runs of the whole run side by side
        # (what N processes at once get from the machine); and, for comparison, the run split by hand into N
        # runs of a N-th of its spills, side by side (each paying the start and end of a run). Each takes its
        # turn with -j N, so that a change in the machine's speed weighs on both alike.
        ceiling, by_hand = {}, {}
        parts = split_run(run, counts[1:], workdir) if judged else {}
        for _ in range(repeat):  # the counts take turns (see bench_serial)
            for n in counts:
                cpu = []
                whole, _, stderr = run_child(pipeline_command(run, out, n), env, cpu, [out])
                figures = (summary_wall_time(stderr), whole, cpu[0])
                if n not in best or figures < best[n]:
                    best[n] = figures
                if judged and n > 1:
                    ceiling[n] = min(ceiling.get(n, float("inf")), side_by_side(env, [run] * n, workdir))
                    by_hand[n] = min(by_hand.get(n, float("inf")), side_by_side(env, parts[n], workdir))
        base, base_whole, base_cpu = best[1]
        ceiling = {n: n * base_whole / seconds for n, seconds in ceiling.items()}
        by_hand = {n: base_whole / seconds for n, seconds in by_hand.items()}
        for n in counts:
            seconds, whole, cpu = best[n]
            line = ("    -j %-3d %8.3f s  %7.0f spills/s  speed-up %5.2f  (%.2f of N)"
                    % (n, seconds, spills / seconds, base / seconds, base / seconds / n))
            if judged:
                line += "  target >= 0.8 N: %s" % verdict(base / seconds >= 0.8 * n)
                if n > 1:
                    speed_up = base_whole / whole
                    line += ("\n             whole process: speed-up %.2f, %d independent -j 1 runs side by side "
                             "%.2f (the machine's ceiling); %.2f of it, target >= 0.9: %s"
                             % (speed_up, n, ceiling[n], speed_up / ceiling[n],
                                verdict(speed_up >= 0.9 * ceiling[n])))
                    line += ("\n             the run split by hand into %d runs side by side: speed-up %.2f; -j %d is "
                             "%.2f of it" % (n, by_hand[n], n, speed_up / by_hand[n]))
                    line += ("\n             the same work took %.2f times -j 1's CPU time (the machine); "
                             "CPU time / (N x the whole wall) %.2f (the pipeline)"
                             % (cpu / base_cpu, cpu / (n * whole)))
            print(line)


def own_peak(env, path):
    """(peak resident memory in MiB, wall seconds) of the pipeline -j 1 on ``path``, output to /dev/null: the
    child's own peak (VmHWM), since ru_maxrss of a child starts from this process's size at the fork."""
    command = pipeline_command(path, os.devnull)
    # The pipeline ends without the interpreter's teardown, but runs its exit functions.
    code = ("import atexit, runpy, sys\nsys.argv = ['pipeline'] + sys.argv[1:]\n"
            "atexit.register(lambda: sys.stderr.write([l for l in open('/proc/self/status')\n"
            "                                           if l.startswith('VmHWM')][0]))\n"
            "runpy.run_module('KORA.pipeline', run_name='__main__')\n")
    seconds, _, stderr = run_child([PYTHON, "-c", code] + command[3:], env)
    return int(re.search(r"^VmHWM:\s+([0-9]+) kB", stderr, re.MULTILINE).group(1)) / 1024.0, seconds


def bench_memory(env, run, spills, long_run, long_spills):
    print("Peak memory of the pipeline -j 1 (the child's own peak, VmHWM, output to /dev/null):")
    peaks = []
    for path, count in ((run, spills), (long_run, long_spills)):
        peak, seconds = own_peak(env, path)
        peaks.append(peak)
        print("  %6d spills (%5.1f MB of JSON)  %7.1f MiB  (%.2f s)"
              % (count, path.stat().st_size / 1e6, peak, seconds))
    print("  ten times as long / short run  %6.3f   target within 10%%: %s"
          % (peaks[1] / peaks[0], verdict(abs(peaks[1] / peaks[0] - 1.0) <= 0.10)))
    # One large spill: the recon events of the run's physics spills in one, references renumbered.
    import json
    events = []
    with open(run, "rb") as stream:
        for line in stream:
            if not line.strip():
                continue
            spill = json.loads(line)
            if spill.get("daq_event_type") != "physics_event" or not spill.get("recon_events"):
                continue
            text = re.sub(r'"#/recon_events/([0-9]+)/',
                          lambda m, base=len(events): '"#/recon_events/%d/' % (base + int(m.group(1))),
                          json.dumps(spill["recon_events"]))
            events.extend(json.loads(text))
    large = run.parent / "large_spill.jsonl"
    with open(large, "w") as stream:
        stream.write(json.dumps({"daq_event_type": "physics_event", "run_number": 1, "spill_number": 1,
                                 "recon_events": events}) + "\n")
    one = run.parent / "one_spill.jsonl"
    with open(run, "rb") as stream, open(one, "wb") as single:
        single.write(next(line for line in stream if line.strip()))
    small_peak, large_peak = own_peak(env, one)[0], own_peak(env, large)[0]
    size = large.stat().st_size / 2 ** 20
    print("  one spill of %.1f MiB (%d recon events): peak %.1f MiB, %.1f MiB over a run of one small spill:"
          " %.1f times its text" % (size, len(events), large_peak, large_peak - small_peak,
                                     (large_peak - small_peak) / size))


def bench_seeding(build, run, repeat):
    """The native seeding on Data in memory against the read of the same spills from JSON, on one core."""
    tool = build / "bin" / "seeding_bench"
    if not tool.exists():
        raise SystemExit("%s is missing: build the project first (make build)" % tool)
    result = subprocess.run([str(tool), str(run), str(max(repeat, 3))], check=True, capture_output=True,
                            text=True)
    fields = result.stdout.split()
    figures = dict(zip(fields[::2], fields[1::2]))
    spills, seeds = int(figures["spills"]), int(figures["seeds"])
    seeding, reading = float(figures["seed_seconds"]), float(figures["read_seconds"])
    print("Native seeding (MapCppTrackerPRSeed.process on Data in memory, one core, best of %d):"
          % max(repeat, 3))
    print("  seeding                        %8.2f us/spill  %10.0f seeds/s  (%d seeds)"
          % (1e6 * seeding / spills, seeds / seeding if seeding > 0 else float("inf"), seeds))
    print("  read from JSON (StringToJson + JsonCppSpillConverter) %8.1f us/spill" % (1e6 * reading / spills))
    print("  seeding / read                 %8.3f" % (seeding / reading))


def bench_cluster(env, run, spills, repeat, max_jobs, workdir):
    """The run on a Dask cluster of N one-thread worker processes on this machine against -j N, for a few
    batch sizes (KORA.cluster)."""
    try:
        import distributed
    except ImportError:
        print("Dask cluster: skipped, Dask's distributed is not installed (python3-distributed)")
        return
    from KORA import cluster

    workers = max(1, min(os.cpu_count() or 1, max_jobs))
    out = workdir / "out.jsonl"
    _, jobs_stderr = best_of(repeat, pipeline_command(run, out, workers), env)
    jobs = summary_wall_time(jobs_stderr)
    print("Dask cluster of %d workers (1 thread each) on this machine against -j %d, %d spills "
          "(the pipeline's own wall time, connection and probe included, best of %d):"
          % (workers, workers, spills, repeat))
    print("  -j %-3d                          %8.3f s  %7.0f spills/s" % (workers, jobs, spills / jobs))
    # The workers inherit this environment, so they import the build's KORA, and this process's file
    # descriptors: their standard output (the mapper's "No recon events found") goes to /dev/null. Their logs
    # keep only the critical: a worker whose heartbeat meets the scheduler closing logs a traceback as an error.
    saved_stdout = os.dup(1)
    with open(os.devnull, "wb") as devnull:
        sys.stdout.flush()
        os.dup2(devnull.fileno(), 1)
        try:
            local = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                             host="127.0.0.1", dashboard_address=":0", memory_limit=0,
                                             local_directory=str(workdir), silence_logs=logging.CRITICAL)
        finally:
            os.dup2(saved_stdout, 1)
            os.close(saved_stdout)
    with local:
        sizes = sorted({20, 50, cluster.DEFAULT_BATCH_SIZE, 1000})
        for size in sizes:
            command = pipeline_command(run, out) + ["--scheduler", local.scheduler_address,
                                                    "--batch-size", str(size)]
            _, stderr = best_of(repeat, command, env)
            seconds = summary_wall_time(stderr)
            print("  --batch-size %-5d %s %6d batches %8.3f s  %7.0f spills/s  %5.2f of -j %d"
                  % (size, "(default)" if size == cluster.DEFAULT_BATCH_SIZE else "         ",
                     -(-spills // size), seconds, spills / seconds, jobs / seconds, workers))


# The start-up tricks weighed against the standard library's form, each one a change made in the timed process
# before the pipeline is imported: (what is timed, the change). A trick stays only where it saves more than 2 ms a
# run. The pipeline keeps all three: errors.exit_process (the end without the interpreter's teardown), its own
# temporary file (tempfile.mkstemp's work done by hand, to spare the import of tempfile, which imports shutil and
# random) and its own help width (shutil.get_terminal_size's, to spare argparse's import of shutil, with bz2,
# lzma and fnmatch). On a short run (13 cores of a loaded machine, --only startup --repeat 40), each standard
# form in the place of its trick, the others kept: sys.exit +11.2 M instructions (+6.4 ms best of 40), mkstemp
# +10.5 M (+5.0 ms), argparse's width +5.6 M (+3.3 ms); without the last two the peak memory is 0.6 MiB higher.
STARTUP_CHANGES = [
    ("sys.exit in the place of errors.exit_process", "import KORA.errors\nKORA.errors.exit_process = sys.exit\n"),
    ("tempfile.mkstemp in the place of the temporary file by hand", """\
import KORA.whole_files as whole_files
def create_temporary(directory, name):
    import tempfile
    pid = os.getpid()
    prefix = ".%s.%d-%d-%s." % (whole_files._temporary_stem(directory, name), pid,
                                whole_files._start_time(pid) or 0, whole_files._host())
    return tempfile.mkstemp(suffix=".tmp", prefix=prefix, dir=directory)
whole_files.create_temporary = create_temporary
"""),
    ("argparse's own help width in the place of the one by hand", """\
import argparse
import KORA.arguments
KORA.arguments._HelpFormatter = argparse.HelpFormatter
"""),
]
# The last two standard forms at once: the imports of shutil and tempfile, which the two tricks spare together.
STARTUP_CHANGES.append(("mkstemp and argparse's own width together", STARTUP_CHANGES[1][1] + STARTUP_CHANGES[2][1]))


def startup_command(change, arguments):
    """The pipeline as build/bin/kora-seed starts it, ``change`` (code) made first."""
    code = ("import _signal\nimport os\nimport sys\n" + change +
            "from KORA.errors import exit_process\nfrom KORA.pipeline import main\n"
            "exit_process(main(prog='kora-seed'))\n")
    return [PYTHON, "-c", code] + arguments


def instructions(command, env):
    """The instructions that callgrind counts in the process of ``command`` (not its children)."""
    completed = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + command,
                               env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    match = re.search(r"Collected\s*:\s*([0-9]+)", completed.stderr)
    return int(match.group(1)) if completed.returncode == 0 and match else None


def bench_startup(env, workdir, repeat):
    """A short run (a spill to a file) and --help with each start-up trick and with the standard library's form,
    taking turns: the best wall time of each, its difference from the pipeline as it is, and the instructions
    that callgrind counts (a close call's figure, steady on a loaded machine)."""
    import shutil
    tiny = workdir / "tiny_run.jsonl"
    tiny.write_text('{"daq_event_type": "physics_event", "run_number": 1, "spill_number": 1}\n')
    out = workdir / "tiny_out.jsonl"
    cases = [("short run", [str(tiny), "-o", str(out), "--no-progress"]), ("--help", ["--help"])]
    variants = [("the pipeline as it is", "")] + STARTUP_CHANGES
    best = {}
    for _ in range(repeat):
        for case, arguments in cases:
            for name, change in variants:
                seconds, _, _ = run_child(startup_command(change, arguments), env, outputs=[out])
                best[case, name] = min(best.get((case, name), float("inf")), seconds)
    counted = shutil.which("valgrind") is not None
    print("Start-up: the pipeline (kora-seed's start) with each start-up trick and with the standard library's form "
          "(best of %d, taking turns%s):" % (repeat, "; instructions by callgrind" if counted else ""))
    for case, arguments in cases:
        print("  %s:" % case)
        base_seconds = best[case, variants[0][0]]
        base_count = instructions(startup_command("", arguments), env) if counted else None
        for name, change in variants:
            seconds = best[case, name]
            line = "    %-62s %7.2f ms  %+6.2f ms" % (name, 1e3 * seconds, 1e3 * (seconds - base_seconds))
            count = instructions(startup_command(change, arguments), env) if counted and change else base_count
            if count is not None and base_count is not None:
                line += "  %7.1f M instructions  %+6.1f M" % (count / 1e6, (count - base_count) / 1e6)
            print(line)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(ROOT / "build"), help="the build directory (default build/)")
    parser.add_argument("--spills", type=int, default=1500, help="spills of the benchmark run (default 1500)")
    parser.add_argument("--repeat", type=int, default=3, help="runs of each timing, the best is kept")
    parser.add_argument("--max-jobs", type=int, default=os.cpu_count() or 1,
                        help="largest -j N measured (default the number of cores)")
    parser.add_argument("--only", choices=["startup"], help="only this section")
    args = parser.parse_args(argv)
    build = Path(args.build).resolve()
    env = environment(build)
    sys.path.insert(0, str(build / "python"))

    with tempfile.TemporaryDirectory(prefix="kora-bench-") as tmp:
        workdir = Path(tmp)
        if args.only == "startup":
            bench_startup(env, workdir, max(args.repeat, 40))
            return 0
        run = workdir / ("run_%d.jsonl" % args.spills)
        long_run = workdir / ("run_%d.jsonl" % (10 * args.spills))
        generate(run, args.spills)
        generate(long_run, 10 * args.spills)
        spills, long_spills = count_spills(run), count_spills(long_run)
        print("Machine: %d cores (os.cpu_count), %s" % (os.cpu_count() or 1, os.uname().machine))
        print("Run: %d spills, %.1f MB of JSON lines (data/generate_run.py --spills %d); the long run %d spills, "
              "%.1f MB" % (spills, run.stat().st_size / 1e6, args.spills, long_spills, long_run.stat().st_size / 1e6))
        print()
        # The serial targets are judged on the long run, where the interpreter's start weighs little.
        bench_serial(build, env, long_run, long_spills, max(args.repeat, 5), workdir)
        print()
        bench_process_against_copy(run, args.repeat)
        print()
        bench_jobs(env, [("short run", run, spills), ("long run", long_run, long_spills)],
                   args.repeat, args.max_jobs, workdir)
        print()
        bench_memory(env, run, spills, long_run, 10 * args.spills)
        print()
        bench_seeding(build, run, args.repeat)
        print()
        bench_cluster(env, long_run, long_spills, args.repeat, args.max_jobs, workdir)
        print()
        bench_startup(env, workdir, max(args.repeat, 40))
    return 0


if __name__ == "__main__":
    sys.exit(main())
