"""Run the tracker seeding over a whole run of spills.

    python3 -m KORA.pipeline INPUT [-o OUTPUT] [--datacards FILE] [-j N] [--plot PNG] [--no-progress]
                             [--scheduler ADDRESS | --scheduler-file FILE] [--batch-size N]

INPUT is a run: one spill document a line (JSON lines), plain or gzip-compressed (".gz"), or "-" for standard
input; blank lines are skipped. Every spill goes through ``MapCppTrackerPRSeed.process`` as its JSON text and
comes out as one JSON line of OUTPUT (default standard output; ".gz" compresses it), in input order, also with
``-j``. Reading and writing stream: memory does not grow with the length of the run. With ``--scheduler`` the
spills are seeded on the workers of a Dask cluster instead (KORA.cluster), with the same output.

A summary goes to standard error at the end. A spill that comes back with an error record is data, not a failure
of the run: it is written out and listed in the summary. The exit status is 0 when the run was processed, 2 (with
a one-line message) when the input cannot be read, the output cannot be written or the datacards are not a JSON
object, and 1 when the module itself fails outside its error recovery.
"""

import argparse
import collections
import ctypes
import gzip
import json
import math
import os
import random
import sys
import time
import zlib

from KORA import cluster

__all__ = ["main"]

MODULE_NAME = "MapCppTrackerPRSeed"
PROG = "python3 -m KORA.pipeline"

# Spills handed to a worker at a time, and chunks in flight per worker: chunks large enough that the parent's cost
# per chunk (pickling, the pool's queues) does not cap the speed-up, and few enough in flight that every worker
# stays busy while memory stays bounded by 128 spills a worker whatever the run's length.
CHUNK_SPILLS = 64
CHUNKS_IN_FLIGHT_PER_WORKER = 2

# Error records listed in full in the summary; the rest are counted.
ERRORS_IN_FULL = 5

# Seeds kept for the plot, per tracker and quantity (reservoir sampling): the plot's memory does not grow with
# the run, and histograms of the sample are scaled to the number of seeds seen.
PLOT_SAMPLE_SIZE = 50000


class UsageError(Exception):
    """A bad invocation, an unreadable input or an unwritable output: exit status 2, one line on stderr."""


class ModuleFailure(Exception):
    """The module failed outside its own error recovery: exit status 1."""


# --------------------------------------------------------------------------------------------------------------
# Per-spill statistics, computed from the output document where it is made (in the worker with -j).

# Fields of the tuple spill_stats returns.
Stats = collections.namedtuple(
    "Stats", "physics recon_events scifi_events helical_tracks straight_tracks seeds error seed_values")


def _error_message(errors):
    """The last record this module wrote into a spill's errors object, as one line, or None."""
    if not isinstance(errors, dict):
        return None
    records = errors.get(MODULE_NAME)
    if not records or not isinstance(records, list):
        return None
    record = records[-1]
    if isinstance(record, dict):
        message = str(record.get("message", record))
    else:
        message = str(record)
    return " ".join(message.split())


_NO_STATS = Stats(0, 0, 0, 0, 0, 0, None, None)


def spill_stats(text, with_seed_values):
    """Counts of one output document (a str) for the summary, and the seeds' values for the plot.

    Only physics spills and spills that carry this module's error record are parsed: the others count for
    nothing but "spills read". ``seed_values`` is None or a list of (tracker, algorithm, state vector) tuples.
    """
    if '"physics_event"' not in text and MODULE_NAME not in text:
        return _NO_STATS
    spill = json.loads(text)
    if not isinstance(spill, dict):
        return _NO_STATS
    error = _error_message(spill.get("errors"))
    if spill.get("daq_event_type") != "physics_event":
        return _NO_STATS._replace(error=error)
    recon_events = spill.get("recon_events") or ()
    scifi_events = helical = straight = seeds = 0
    seed_values = [] if with_seed_values else None
    for event in recon_events:
        scifi = event.get("scifi_event") if isinstance(event, dict) else None
        if not isinstance(scifi, dict):
            continue
        scifi_events += 1
        helical += len(scifi.get("helical_tracks", ()))
        straight += len(scifi.get("straight_tracks", ()))
        event_seeds = scifi.get("seeds", ())
        seeds += len(event_seeds)
        if seed_values is not None:
            seed_values.extend((seed.get("tracker"), seed.get("algorithm"), seed.get("state_vector"))
                               for seed in event_seeds)
    return Stats(1, len(recon_events), scifi_events, helical, straight, seeds, error, seed_values)


# --------------------------------------------------------------------------------------------------------------
# The module, in this process or in a worker.

def _flush_c_stdio():
    """Flush C's stdio buffers: the mapper writes its messages to C++'s standard output, which a worker's
    os._exit would otherwise drop."""
    ctypes.CDLL(None).fflush(None)


class Seeder:
    """One module object, born with the datacards; turns lines of text into output lines and their stats."""

    def __init__(self, datacards_text):
        from KORA import MapCppTrackerPRSeed
        from KORA import _converter
        self._spill_line = _converter.spill_line
        self._module = MapCppTrackerPRSeed()
        try:
            self._module.birth(datacards_text)
        except ValueError as error:
            raise UsageError("the module refused the datacards: %s" % " ".join(str(error).split())) from None

    def seed(self, line_number, line, with_seed_values):
        """(output bytes with a newline, Stats) for one input line (bytes, not blank)."""
        try:
            result = self._module.process(line)
            # The text of KORA.converter.to_json and the summary's counts, in one native call.
            output, counts = self._spill_line(result, with_seed_values)
        except Exception as error:  # the module's recovery failed: nothing sound to write for this spill
            raise ModuleFailure("line %d: %s: %s" % (line_number, type(error).__name__, error)) from None
        if counts is None:  # the spill holds error records: read them from its text
            return output, spill_stats(output[:-1].decode("utf-8"), with_seed_values)
        physics, recon_events, scifi_events, helical, straight, seeds, seed_values = counts
        if not physics:
            return output, _NO_STATS
        return output, Stats(1, recon_events, scifi_events, helical, straight, seeds, None, seed_values)

    def death(self):
        self._module.death()


# A worker's module object, made by the pool's initializer. A failure there is kept and reported by the first
# task: an initializer that raises would only make the pool start a new worker, over and over.
_worker_seeder = None
_worker_failure = None


def _worker_init(datacards_text):
    global _worker_seeder, _worker_failure
    try:
        _worker_seeder = Seeder(datacards_text)
    except BaseException as error:  # reported by the tasks, see above
        _worker_failure = "a worker could not start the module: %s" % error


def _worker_ready():
    if _worker_failure is not None:
        raise ModuleFailure(_worker_failure)
    return os.getpid()


def _worker_seed_chunk(chunk, with_seed_values):
    """Output bytes of a chunk of (line number, line) pairs, in order, and the list of their Stats."""
    if _worker_failure is not None:
        raise ModuleFailure(_worker_failure)
    pieces, stats = [], []
    for line_number, line in chunk:
        output, spill = _worker_seeder.seed(line_number, line, with_seed_values)
        pieces.append(output)
        stats.append(spill)
    _flush_c_stdio()
    return b"".join(pieces), stats


# --------------------------------------------------------------------------------------------------------------
# Input and output.

class RunReader:
    """The non-blank lines of a run, numbered from 1 as in the file, read as bytes (the module takes bytes)."""

    def __init__(self, path):
        self.path = path
        self.size = None  # bytes of the file, for the progress bar's estimate; None for a stream
        try:
            if path == "-":
                self._raw = sys.stdin.buffer
            else:
                self._raw = open(path, "rb")
                if os.path.isfile(path):
                    self.size = os.fstat(self._raw.fileno()).st_size
        except OSError as error:
            raise UsageError("cannot read %s: %s" % (path, error.strerror or error)) from None
        self._stream = gzip.GzipFile(fileobj=self._raw, mode="rb") if path.endswith(".gz") else self._raw
        self.line_number = 0
        # Read the first line now, so that an input that cannot be read at all fails before the output is made.
        self._pending = self._next_line()

    def position(self):
        """Bytes of the file read so far (of the compressed file for a .gz)."""
        try:
            return self._raw.tell()
        except (OSError, ValueError):
            return None

    def _next_line(self):
        while True:
            try:
                line = self._stream.readline()
            except (OSError, EOFError, zlib.error) as error:  # gzip.BadGzipFile is an OSError
                raise UsageError("cannot read %s at line %d: %s"
                                 % (self.path, self.line_number + 1, error)) from None
            if not line:
                return None
            self.line_number += 1
            line = line.rstrip(b"\r\n")
            if line.strip():
                return self.line_number, line

    def __iter__(self):
        while self._pending is not None:
            item, self._pending = self._pending, None
            yield item
            self._pending = self._next_line()

    def close(self):
        if self._raw is not sys.stdin.buffer:
            self._raw.close()


def open_output(path):
    """A binary stream for OUTPUT: a file, its gzip compression, or the process's standard output.

    For standard output the process's file descriptor 1 is moved aside first and replaced by standard error, so
    that what the module prints (it writes to C++'s standard output) cannot mix with the spills.
    """
    if path == "-":
        sys.stdout.flush()
        spill_fd = os.dup(1)
        os.dup2(2, 1)
        return os.fdopen(spill_fd, "wb", buffering=1 << 20)
    try:
        raw = open(path, "wb")
    except OSError as error:
        raise UsageError("cannot write %s: %s" % (path, error.strerror or error)) from None
    if path.endswith(".gz"):
        # Level 6: most of the size of level 9 at a fraction of its time; no name or time in the header.
        return gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=6, mtime=0)
    return raw


def read_datacards(path):
    """The datacards text: the file's content, or "{}" without a file. Refused unless it is a JSON object."""
    if path is None:
        return "{}"
    try:
        with open(path, "r", encoding="utf-8") as stream:
            text = stream.read()
    except (OSError, UnicodeDecodeError) as error:
        raise UsageError("cannot read datacards %s: %s"
                         % (path, getattr(error, "strerror", None) or error)) from None
    try:
        value = json.loads(text)
    except ValueError as error:
        raise UsageError("datacards %s are not JSON: %s" % (path, error)) from None
    if not isinstance(value, dict):
        raise UsageError("datacards %s are not a JSON object" % path)
    return text


# --------------------------------------------------------------------------------------------------------------
# Summary and plot.

class Summary:
    """The run's counts, added up spill by spill."""

    def __init__(self):
        self.spills = self.physics = self.recon_events = self.scifi_events = 0
        self.helical_tracks = self.straight_tracks = self.seeds = 0
        self.errors_in_full = []  # (line number, message), the first few
        self.error_count = 0

    def add(self, line_number, stats):
        self.spills += 1
        if stats is _NO_STATS:
            return
        self.physics += stats.physics
        self.recon_events += stats.recon_events
        self.scifi_events += stats.scifi_events
        self.helical_tracks += stats.helical_tracks
        self.straight_tracks += stats.straight_tracks
        self.seeds += stats.seeds
        if stats.error is not None:
            self.error_count += 1
            if len(self.errors_in_full) < ERRORS_IN_FULL:
                self.errors_in_full.append((line_number, stats.error))

    def lines(self, seconds):
        rate = self.spills / seconds if seconds > 0 else float("inf")
        rows = [
            ("spills read", self.spills),
            ("physics spills", self.physics),
            ("recon events", "%d (in physics spills)" % self.recon_events),
            ("SciFi events", self.scifi_events),
            ("helical tracks", self.helical_tracks),
            ("straight tracks", self.straight_tracks),
            ("seeds written", self.seeds),
            ("wall time", "%.2f s (%.1f spills/s)" % (seconds, rate)),
            ("error records", "%d spill%s" % (self.error_count, "" if self.error_count == 1 else "s")),
        ]
        out = ["%-16s %s" % (name, value) for name, value in rows]
        for line_number, message in self.errors_in_full:
            out.append("  line %d: %s" % (line_number, message))
        if self.error_count > len(self.errors_in_full):
            out.append("  ... and %d more" % (self.error_count - len(self.errors_in_full)))
        return out


class Reservoir:
    """A uniform sample of at most ``capacity`` of the finite values offered, with the counts of all of them."""

    def __init__(self, capacity, rng):
        self.capacity = capacity
        self.rng = rng
        self.values = []
        self.seen = 0       # finite values offered
        self.nonfinite = 0  # values left out because a component is NaN or infinite

    def offer(self, value):
        if not all(math.isfinite(v) for v in value):
            self.nonfinite += 1
            return
        self.seen += 1
        if len(self.values) < self.capacity:
            self.values.append(value)
        else:
            slot = self.rng.randrange(self.seen)
            if slot < self.capacity:
                self.values[slot] = value

    def weight(self):
        """Seeds each kept value stands for."""
        return self.seen / len(self.values) if self.values else 1.0


class SeedPlot:
    """The seeds' values of a run, kept per tracker as bounded samples, and their page of plots."""

    QUANTITIES = ("helical_position", "straight_position", "helical_pt", "helical_q_over_pz", "straight_gradient")

    def __init__(self, capacity=PLOT_SAMPLE_SIZE):
        self.capacity = capacity
        self.rng = random.Random(20240917)  # the same run gives the same picture
        self.trackers = {}

    def _tracker(self, tracker):
        samples = self.trackers.get(tracker)
        if samples is None:
            samples = {name: Reservoir(self.capacity, self.rng) for name in self.QUANTITIES}
            self.trackers[tracker] = samples
        return samples

    def add(self, seed_values):
        for tracker, algorithm, state in seed_values:
            if not isinstance(state, list) or not all(isinstance(v, (int, float)) for v in state):
                continue
            if algorithm == 1 and len(state) == 5:  # (x, px, y, py, q/pz)
                samples = self._tracker(tracker)
                samples["helical_position"].offer((state[0], state[2]))
                samples["helical_pt"].offer((math.hypot(state[1], state[3]),))
                samples["helical_q_over_pz"].offer((state[4],))
            elif algorithm == 0 and len(state) == 4:  # (x, dx/dz, y, dy/dz)
                samples = self._tracker(tracker)
                samples["straight_position"].offer((state[0], state[2]))
                samples["straight_gradient"].offer((state[1], state[3]))

    def write(self, path, title):
        import matplotlib
        matplotlib.use("Agg")
        from matplotlib.figure import Figure

        trackers = sorted(self.trackers, key=lambda t: (not isinstance(t, int), str(t)))
        rows = max(1, len(trackers))
        figure = Figure(figsize=(18, 4.2 * rows + 0.8), layout="constrained")
        figure.suptitle(title)
        axes = figure.subplots(rows, 4, squeeze=False)
        if not trackers:
            for ax in axes[0]:
                ax.text(0.5, 0.5, "no seeds", ha="center", va="center", transform=ax.transAxes)
                ax.set_axis_off()
        for row, tracker in zip(axes, trackers):
            samples = self.trackers[tracker]
            self._positions(row[0], tracker, samples)
            self._histogram(row[1], "tracker %s: helical seeds' transverse momentum" % tracker,
                            "transverse momentum $p_T$ [MeV/c]", samples["helical_pt"])
            self._histogram(row[2], "tracker %s: helical seeds' charge / $p_z$" % tracker,
                            "charge / $p_z$ [c/MeV]", samples["helical_q_over_pz"])
            self._gradients(row[3], tracker, samples["straight_gradient"])
        try:
            figure.savefig(path, dpi=90)
        except OSError as error:
            raise UsageError("cannot write plot %s: %s" % (path, error.strerror or error)) from None

    @staticmethod
    def _note(sample):
        note = "%d seeds" % sample.seen
        if len(sample.values) < sample.seen:
            note += ", %d sampled" % len(sample.values)
        if sample.nonfinite:
            note += ", %d non-finite not shown" % sample.nonfinite
        return note

    def _positions(self, ax, tracker, samples):
        ax.set_title("tracker %s: seeds' transverse position" % tracker)
        for name, label, colour in (("helical_position", "helical", "tab:blue"),
                                    ("straight_position", "straight", "tab:orange")):
            sample = samples[name]
            if sample.values:
                xs, ys = zip(*sample.values)
                ax.scatter(xs, ys, s=3, alpha=0.5, color=colour, linewidths=0,
                           label="%s (%s)" % (label, self._note(sample)))
        ax.set_xlabel("x [mm]")
        ax.set_ylabel("y [mm]")
        ax.set_aspect("equal", adjustable="datalim")
        if ax.has_data():
            ax.legend(loc="upper right", fontsize="small", markerscale=4)
        else:
            self._empty(ax)

    def _histogram(self, ax, title, xlabel, sample):
        ax.set_title(title)
        ax.set_xlabel(xlabel)
        ax.set_ylabel("seeds")
        if not sample.values:
            self._empty(ax, sample)
            return
        values = [v[0] for v in sample.values]
        ax.hist(values, bins=60, weights=[sample.weight()] * len(values), color="tab:blue",
                label=self._note(sample))
        ax.legend(loc="upper right", fontsize="small")

    def _gradients(self, ax, tracker, sample):
        ax.set_title("tracker %s: straight seeds' gradients" % tracker)
        ax.set_xlabel("gradient dx/dz, dy/dz [mm/mm]")
        ax.set_ylabel("seeds")
        if not sample.values:
            self._empty(ax, sample)
            return
        dx, dy = zip(*sample.values)
        weights = [sample.weight()] * len(dx)
        low, high = min(min(dx), min(dy)), max(max(dx), max(dy))
        bins = 60 if high > low else 1
        ax.hist(dx, bins=bins, range=(low, high) if high > low else None, weights=weights, histtype="step",
                linewidth=1.5, color="tab:orange", label="dx/dz (%s)" % self._note(sample))
        ax.hist(dy, bins=bins, range=(low, high) if high > low else None, weights=weights, histtype="step",
                linewidth=1.5, color="tab:green", label="dy/dz")
        ax.legend(loc="upper right", fontsize="small")

    @staticmethod
    def _empty(ax, sample=None):
        text = "no seeds"
        if sample is not None and sample.nonfinite:
            text += " with finite values (%d non-finite)" % sample.nonfinite
        ax.text(0.5, 0.5, text, ha="center", va="center", transform=ax.transAxes, color="grey")


# --------------------------------------------------------------------------------------------------------------
# Progress.

class Progress:
    """A tqdm bar of spills on standard error; its total is estimated from the share of the input file read."""

    def __init__(self, enabled, input_size):
        self._bar = None
        self._input_size = input_size
        if not enabled:
            return
        try:
            from tqdm import tqdm
        except ImportError:
            return
        self._bar = tqdm(unit=" spills", file=sys.stderr, dynamic_ncols=True, smoothing=0.1)

    def update(self, spills, position):
        if self._bar is None:
            return
        if self._input_size and position:
            share = min(1.0, position / self._input_size)
            estimate = max(self._bar.n + spills, int(round((self._bar.n + spills) / share)))
            if self._bar.total is None or abs(estimate - self._bar.total) > 0.01 * self._bar.total:
                self._bar.total = estimate
        self._bar.update(spills)

    def close(self):
        if self._bar is not None:
            if self._bar.total is not None:
                self._bar.total = self._bar.n
                self._bar.refresh()
            self._bar.close()


# --------------------------------------------------------------------------------------------------------------
# The run.

def _chunks(reader):
    """(chunk of (line number, line) pairs, input position after it)."""
    chunk = []
    for item in reader:
        chunk.append(item)
        if len(chunk) == CHUNK_SPILLS:
            yield chunk, reader.position()
            chunk = []
    if chunk:
        yield chunk, reader.position()


def _run_serial(seeder, reader, emit, with_seed_values):
    for line_number, line in reader:
        output, stats = seeder.seed(line_number, line, with_seed_values)
        emit([(line_number, output, stats)], reader.position())


def _run_parallel(workers, datacards_text, reader, emit, with_seed_values, on_ready):
    # Imported here: a serial run does without them and their start-up time.
    import concurrent.futures
    import multiprocessing

    context = multiprocessing.get_context("fork")
    in_flight_limit = workers * CHUNKS_IN_FLIGHT_PER_WORKER
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers, mp_context=context,
                                                initializer=_worker_init,
                                                initargs=(datacards_text,)) as pool:
        try:
            # The first task starts every worker (fork, before any other thread of this process exists).
            pool.submit(_worker_ready).result()
            on_ready()
            pending = collections.deque()
            for chunk, position in _chunks(reader):
                pending.append((pool.submit(_worker_seed_chunk, chunk, with_seed_values), chunk, position))
                if len(pending) >= in_flight_limit:
                    _emit_chunk(pending.popleft(), emit)
            while pending:
                _emit_chunk(pending.popleft(), emit)
        except concurrent.futures.process.BrokenProcessPool:
            raise ModuleFailure("a worker process died (at most line %d had been read)"
                                % reader.line_number) from None
        except BaseException:
            pool.shutdown(wait=True, cancel_futures=True)
            raise


def _emit_chunk(entry, emit):
    future, chunk, position = entry
    output, stats = future.result()
    # One write for the chunk; the per-spill rows carry empty output.
    rows = [(chunk[0][0], output, stats[0])]
    rows += [(line_number, b"", spill) for (line_number, _), spill in zip(chunk[1:], stats[1:])]
    emit(rows, position)


def _run_on_cluster(args, datacards_text, reader, emit, with_seed_values, on_ready):
    try:
        cluster.run_on_cluster(args.scheduler, args.scheduler_file, args.batch_size, datacards_text, reader,
                               emit, with_seed_values, on_ready)
    except cluster.ClusterError as error:
        raise UsageError(str(error)) from None
    except cluster.BatchFailure as error:
        raise ModuleFailure(str(error)) from None


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog=PROG, description="Run the tracker seeding (MapCppTrackerPRSeed) over a run of spills.")
    parser.add_argument("input", metavar="INPUT",
                        help='the run: one spill a line (JSON lines), plain or ".gz"; "-" is standard input')
    parser.add_argument("-o", "--output", metavar="OUTPUT", default="-",
                        help='the seeded spills, one a line (default standard output; ".gz" compresses)')
    parser.add_argument("--datacards", metavar="FILE",
                        help="a file holding the datacards, a JSON object (default {})")
    parser.add_argument("-j", "--jobs", metavar="N", type=int, default=1,
                        help="worker processes (default 1; 0 means one a core)")
    parser.add_argument("--plot", metavar="PNG", help="write a page of plots of the run's seeds to PNG")
    parser.add_argument("--no-progress", action="store_true", help="no progress bar")
    cluster_group = parser.add_argument_group("on a Dask cluster (instead of -j)")
    scheduler = cluster_group.add_mutually_exclusive_group()
    scheduler.add_argument("--scheduler", metavar="ADDRESS",
                           help="run on the workers of the Dask scheduler at ADDRESS (tcp://HOST:8786)")
    scheduler.add_argument("--scheduler-file", metavar="FILE",
                           help="run on the workers of the Dask scheduler that FILE names "
                                "(as dask-scheduler --scheduler-file writes it)")
    cluster_group.add_argument("--batch-size", metavar="N", type=int, default=cluster.DEFAULT_BATCH_SIZE,
                               help="spills sent to a worker at a time (default %d)" % cluster.DEFAULT_BATCH_SIZE)
    args = parser.parse_args(argv)
    if args.jobs < 0:
        parser.error("-j N: N must be 0 or more")
    if args.batch_size < 1:
        parser.error("--batch-size N: N must be 1 or more")
    if args.jobs == 0:
        args.jobs = os.cpu_count() or 1
    return args


def run(args):
    """Process the run that ``args`` names; raises UsageError or ModuleFailure."""
    datacards_text = read_datacards(args.datacards)
    reader = RunReader(args.input)
    try:
        # The module is born here also with -j: it checks the datacards once, before any output exists.
        seeder = Seeder(datacards_text)
        sink = open_output(args.output)
        summary = Summary()
        plot = SeedPlot() if args.plot else None
        progress = None
        show_progress = not args.no_progress and sys.stderr.isatty()

        def start_progress():
            nonlocal progress
            progress = Progress(show_progress, reader.size)

        def emit(rows, position):
            for line_number, output, stats in rows:
                if output:
                    sink.write(output)
                summary.add(line_number, stats)
                if plot is not None and stats.seed_values:
                    plot.add(stats.seed_values)
            progress.update(len(rows), position)

        started = time.monotonic()
        try:
            try:
                if args.scheduler is not None or args.scheduler_file is not None:
                    _run_on_cluster(args, datacards_text, reader, emit, plot is not None, start_progress)
                elif args.jobs == 1:
                    start_progress()
                    _run_serial(seeder, reader, emit, plot is not None)
                else:
                    _run_parallel(args.jobs, datacards_text, reader, emit, plot is not None, start_progress)
                sink.close()
            finally:
                if progress is not None:
                    progress.close()
        except OSError as error:  # writing the output failed (disk full, closed pipe, ...)
            raise UsageError("cannot write %s: %s" % (args.output, error.strerror or error)) from None
        finally:
            seeder.death()
            _flush_c_stdio()
        seconds = time.monotonic() - started
    finally:
        reader.close()

    if plot is not None:
        plot.write(args.plot, "Seeds of %s (%d spills, %d seeds)" % (args.input, summary.spills, summary.seeds))
    for line in summary.lines(seconds):
        print(line, file=sys.stderr)
    return summary


def main(argv=None):
    args = parse_arguments(argv)
    try:
        run(args)
    except UsageError as error:
        print("%s: error: %s" % (PROG, error), file=sys.stderr)
        return 2
    except ModuleFailure as error:
        print("%s: the module failed: %s" % (PROG, error), file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("%s: interrupted" % PROG, file=sys.stderr)
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
