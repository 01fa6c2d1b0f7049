"""What the sections of make bench share: the runs they time (generated once, on first need), timing side by side
and the printed verdicts.

    from sections.common import paired, verdict
    rounds = paired(context, {"gz": (gz_command, [gz_out]), "plain": (plain_command, [plain_out])})
    ratio = rounds.ratio("gz", "plain")  # the median of the rounds' own ratios
    print("  .gz / plain %5.2f  target <= 1.3: %s" % (ratio, verdict(ratio <= 1.3)))

Every figure is printed with its target and never asserted: a shared machine's timings swing by tens of
percent, and commands compared take turns in one run so that a swing weighs on all of them alike.
"""

import gzip
import itertools
import json
import math
import os
import re
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
GENERATOR = ROOT / "data" / "generate_run.py"
PLAIN_PYTHON = ROOT / "bench" / "plain_python_seeding.py"
PYTHON = sys.executable
# The generator's default seed: the runs of the benchmarks are the sample's kind of run, made longer.
FIRST_SEED = 7417
# Spills of one generated part: longer runs are parts of this length with consecutive seeds, made side by side.
PART_SPILLS = 15000


def verdict(met):
    return "met" if met else "NOT met"


def bound(value):
    """A target's bound as it is printed: 1.0, 1.25, 7.0."""
    text = "%g" % value
    return text if "." in text else text + ".0"


def cores():
    """The processors this process may run on (what -j 0 takes), and the machine's count."""
    return len(os.sched_getaffinity(0)), os.cpu_count() or 1


def remove_outputs(*paths):
    """Removes the files a timed run is about to write. Every timed run writes a new file: replacing one makes
    the kernel drop the replaced file's pages as the rename (or the truncating open) returns, 10 to 25 ms for a
    long run's output, which is the file system's work and not the program's."""
    for path in paths:
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass


def run_child(command, env, outputs=()):
    """(wall seconds, CPU seconds of the child and of the processes it waited for, standard error) of one
    child process that writes the files ``outputs`` anew (removed first). A failed command ends the bench."""
    remove_outputs(*outputs)
    started = time.perf_counter()
    child = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    # The child's stderr is small (a summary); read it before waiting so that the child never blocks on it.
    stderr = child.stderr.read().decode("utf-8", "replace")
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - started
    child.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise SystemExit("benchmark command failed (%d): %s\n%s" % (code, " ".join(map(str, command)), stderr))
    return seconds, usage.ru_utime + usage.ru_stime, stderr


def side_by_side(commands, env):
    """Wall seconds of ``commands`` ((command, output) pairs) started together, until the last one ends."""
    remove_outputs(*(output for _, output in commands))
    started = time.perf_counter()
    children = [subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                for command, _ in commands]
    codes = [child.wait() for child in children]
    seconds = time.perf_counter() - started
    if any(codes):
        raise SystemExit("a side-by-side run failed (%s): %s" % (codes, " ".join(map(str, commands[0][0]))))
    return seconds


class Rounds:
    """The wall seconds of commands that took turns, round by round: ``seconds[name]`` lists one figure a round.
    A ratio is the median of the rounds' own ratios (each round's commands saw the same minutes)."""

    def __init__(self, names):
        self.seconds = {name: [] for name in names}
        self.stderr = {}  # name -> the standard error of its last run
        self.own = {name: [] for name in names}  # name -> the pipeline's own wall time of each round, if any

    def median(self, name, own=False):
        """The median wall seconds of ``name``'s rounds (``own``: the pipeline's own wall time, from its summary:
        the run without the interpreter's start)."""
        return statistics.median((self.own if own else self.seconds)[name])

    def ratio(self, name, base, own=False):
        figures = self.own if own else self.seconds
        return statistics.median(a / b for a, b in zip(figures[name], figures[base]))

    def spread(self, name, base):
        """The smallest and the largest of the rounds' ratios."""
        ratios = [a / b for a, b in zip(self.seconds[name], self.seconds[base])]
        return min(ratios), max(ratios)


def paired(context, commands, repeat=None, warmup=True):
    """Runs ``commands`` (name -> (command, outputs) or name -> a callable returning wall seconds) in turns,
    ``repeat`` rounds (default the context's), the order reversed every other round, after one untimed round
    that brings the inputs into the page cache. Returns the Rounds."""
    repeat = repeat or context.repeat
    names = list(commands)
    rounds = Rounds(names)

    def once(name):
        what = commands[name]
        if callable(what):
            return what()
        seconds, _, stderr = run_child(what[0], context.env, what[1])
        rounds.stderr[name] = stderr
        return seconds
    if warmup:
        for name in names:
            once(name)
    for number in range(repeat):
        for name in (names if number % 2 == 0 else names[::-1]):
            rounds.seconds[name].append(once(name))
            own = None if callable(commands[name]) else own_wall_time(rounds.stderr[name])
            if own is not None:
                rounds.own[name].append(own)
    return rounds


def own_wall_time(stderr):
    """The pipeline's own wall time from its summary (the run without the interpreter's start), or None."""
    match = re.search(r"^wall time\s+([0-9.]+) s", stderr, re.MULTILINE)
    return float(match.group(1)) if match else None


def pipeline_command(input_path, output_path, jobs=1):
    return [PYTHON, "-m", "KORA.pipeline", str(input_path), "-o", str(output_path), "-j", str(jobs),
            "--no-progress"]


def tool(context, name):
    """The path of a benchmark program of the build (bin/NAME)."""
    path = context.build / "bin" / name
    if not path.exists():
        raise SystemExit("%s is missing: build it first (make bench builds it)" % path)
    return path


def same_values(first, second):
    """Whether two JSON-lines files hold the same values, line by line, as many lines each
    (NaN equal to NaN; an integer never equal to a float)."""
    def same(a, b):
        if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
            return True
        if isinstance(a, dict) and isinstance(b, dict):
            return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
        if isinstance(a, list) and isinstance(b, list):
            return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
        return type(a) is type(b) and a == b
    with open(first, "rb") as one, open(second, "rb") as two:
        for a, b in itertools.zip_longest(one, two):
            if a is None or b is None or not same(json.loads(a), json.loads(b)):
                return False
    return True


def decompressed_equal(gz_path, plain_path):
    """Whether the gzip file ``gz_path`` (every member) inflates to the bytes of ``plain_path``."""
    with open(plain_path, "rb") as plain:
        return gzip.decompress(Path(gz_path).read_bytes()) == plain.read()


class Context:
    """The build, the environment of the timed commands, the scratch directory and the generated runs: a run of
    ``spills`` spills is made on first need (context.run(spills)) and kept for the other sections."""

    def __init__(self, build, workdir, repeat, quick):
        self.build, self.workdir, self.repeat, self.quick = build, workdir, repeat, quick
        self.env = dict(os.environ, PYTHONPATH=str(build / "python"))
        self._runs = {}

    def run(self, spills):
        """The path of a plain run of ``spills`` spills: parts of PART_SPILLS spills with seeds FIRST_SEED,
        FIRST_SEED + 1, ..., generated side by side and put one after the other; the same bytes every time."""
        if spills not in self._runs:
            path = self.workdir / ("run_%d.jsonl" % spills)
            sizes = [min(PART_SPILLS, spills - start) for start in range(0, spills, PART_SPILLS)]
            parts = [self.workdir / ("part_%d_of_run_%d.jsonl" % (k, spills)) for k in range(len(sizes))]
            children = [subprocess.Popen([PYTHON, str(GENERATOR), str(part), "--spills", str(size),
                                          "--seed", str(FIRST_SEED + k)])
                        for k, (part, size) in enumerate(zip(parts, sizes))]
            if any(child.wait() for child in children):
                raise SystemExit("data/generate_run.py failed")
            with open(path, "wb") as run:
                for part in parts:
                    with open(part, "rb") as stream:
                        while True:
                            chunk = stream.read(1 << 24)
                            if not chunk:
                                break
                            run.write(chunk)
                    part.unlink()
            self._runs[spills] = path
        return self._runs[spills]

    def scratch(self, name):
        return self.workdir / name


def describe_run(path, spills):
    return "%d spills, %.1f MB of JSON lines" % (spills, path.stat().st_size / 1e6)
