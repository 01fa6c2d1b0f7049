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
import array
import collections
import ctypes
import math
import os
import sys
import time
import zlib

# KORA.cluster (and Dask), tqdm, matplotlib, gzip, json and the worker processes' modules are imported where they
# are used:
# a run without them does without their start-up time.

__all__ = ["main"]

MODULE_NAME = "MapCppTrackerPRSeed"
PROG = "python3 -m KORA.pipeline"

# The C library's allocator keeps, for each thread, a cache of freed small blocks: 7 of each size by default. A
# spill's document is hundreds of small blocks of a few sizes, made and freed spill after spill; with room for all
# of them in the cache they are reused straight from it instead of going back through the allocator's bins, about
# a tenth of a long run's time (make bench). The size is read only when a process starts, so a run long enough to
# pay for one more interpreter start starts itself again with the larger cache (see _restart_with_allocator_cache).
ALLOCATOR_CACHE_TUNABLE = "glibc.malloc.tcache_count"
ALLOCATOR_CACHE_COUNT = 2000
# The start costs about as much as the gain on 2000 spills (9 MB) of one process: a file restarts the run from this
# many bytes on, whatever -j N (every run of the same input then does the same work a spill).
RESTART_MIN_INPUT_BYTES = 16 << 20

# The input is read, and handed to the module, in blocks of whole lines of about this many bytes (a line longer
# than a block makes a block of its own): the costs of reading, writing and of the loop are then per block, not per
# spill. A serial run's block is a few dozen spills, which also sets how often the progress bar moves.
SERIAL_BLOCK_BYTES = 256 << 10

# With -j N a block goes to one worker at a time. The parent's work is per block (a read, two pipe transfers, a
# write), so blocks should be large; but a short run must still make several blocks a worker, so that all of them
# get work, and the last blocks of a run leave little imbalance: the block is a 32nd of a worker's share of the
# input, within these bounds (for a stream, whose size is not known, the largest).
PARALLEL_BLOCK_BYTES_MIN = 32 << 10
PARALLEL_BLOCK_BYTES_MAX = 1 << 20
PARALLEL_BLOCKS_PER_WORKER = 32
PARALLEL_TAIL_BLOCKS_PER_WORKER = 4

# Blocks in flight per worker (sent, their result not yet read back): one being seeded, the next one waiting in the
# worker's pipe, and one more. A block read back leaves the count, also while its output waits for an earlier
# block's: the results held waiting are those the other workers make while the slowest one seeds its block, so
# memory follows how far the workers drift apart, not the run's length. (Counting the waiting ones too would make
# the others idle behind any worker the machine holds up, as a loaded machine often does.)
BLOCKS_IN_FLIGHT_PER_WORKER = 3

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
    from KORA import _depth
    spill = _depth.loads(text)  # json.loads, also as deep as the module writes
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

    def seed_block(self, first_line_number, block, with_seed_values):
        """(output bytes, BlockCounts) for a block of whole lines (bytes), the first of them line
        ``first_line_number`` of the input; blank lines are skipped but counted in the line numbers."""
        process, spill_line = self._module.process, self._spill_line
        pieces = []
        append = pieces.append
        counts = BlockCounts(with_seed_values)
        spills = physics = recon_events = scifi_events = helical = straight = seeds = 0
        seed_values = counts.seed_values
        line_number = first_line_number - 1
        for line in block.split(b"\n"):
            line_number += 1
            if not line.strip():
                continue
            try:
                # The text of KORA.converter.to_json and the summary's counts, in one native call.
                output, spill = spill_line(process(line.rstrip(b"\r")), with_seed_values)
            except Exception as error:  # the module's recovery failed: nothing sound to write for this spill
                raise ModuleFailure("line %d: %s: %s" % (line_number, type(error).__name__, error)) from None
            append(output)
            spills += 1
            if spill is None:  # the spill holds error records: read them from its text
                counts.add(line_number, spill_stats(output[:-1].decode("utf-8"), with_seed_values))
            elif spill[0]:
                physics += 1
                recon_events += spill[1]
                scifi_events += spill[2]
                helical += spill[3]
                straight += spill[4]
                seeds += spill[5]
                if seed_values is not None:
                    seed_values.extend(spill[6])
        counts.add_totals(spills, physics, recon_events, scifi_events, helical, straight, seeds)
        return b"".join(pieces), counts

    def death(self):
        self._module.death()


class BlockCounts:
    """The summary's counts of a block of spills: compact to send from a worker (an array of totals, the first
    few error records, the seeds' values for the plot or None)."""

    __slots__ = ("totals", "errors", "seed_values")

    # Fields of ``totals``.
    FIELDS = ("spills", "physics", "recon_events", "scifi_events", "helical_tracks", "straight_tracks", "seeds",
              "error_count")

    def __init__(self, with_seed_values):
        self.totals = array.array("q", bytes(8 * len(self.FIELDS)))
        self.errors = []  # (line number, message), the first ERRORS_IN_FULL of the block
        self.seed_values = [] if with_seed_values else None

    def add_totals(self, *values):
        totals = self.totals
        for index, value in enumerate(values):
            totals[index] += value

    def add(self, line_number, stats):
        """Adds the Stats of a spill counted from its text (its own "spills read" is counted by the caller)."""
        self.add_totals(0, stats.physics, stats.recon_events, stats.scifi_events, stats.helical_tracks,
                        stats.straight_tracks, stats.seeds)
        if stats.error is not None:
            self.totals[7] += 1
            if len(self.errors) < ERRORS_IN_FULL:
                self.errors.append((line_number, stats.error))
        if self.seed_values is not None and stats.seed_values:
            self.seed_values.extend(stats.seed_values)

    def __getstate__(self):
        return self.totals.tobytes(), self.errors, self.seed_values

    def __setstate__(self, state):
        totals, self.errors, self.seed_values = state
        self.totals = array.array("q")
        self.totals.frombytes(totals)


# --------------------------------------------------------------------------------------------------------------
# Worker processes (-j N): each forked from this process, with its own module object, born once. The parent sends
# it blocks of input lines through one pipe and reads back, through another, each block's output and counts.
# Frames: a request is a header (number of the block's first line, bytes of the block) and the block; a result
# is a header (kind, bytes of output, bytes of the rest) and the two parts: the output lines, then the pickled
# BlockCounts (kind RESULT_DONE) or the one-line message of a failure (kind RESULT_FAILED).

REQUEST_HEADER = "<qQ"
RESULT_HEADER = "<QQQ"
RESULT_DONE = 0
RESULT_FAILED = 1


def _read_exactly(stream, size):
    """``size`` bytes of ``stream``, or None at its end (the parent closed the pipe)."""
    data = stream.read(size)
    return data if len(data) == size else None


def _worker_loop(datacards_text, requests, results, with_seed_values):
    """A worker process's work: a result for every request until the parent closes the requests' pipe. A module
    that cannot be born answers every request with the failure, which the parent reports."""
    import pickle
    import struct

    request_header = struct.Struct(REQUEST_HEADER)
    result_header = struct.Struct(RESULT_HEADER)
    try:
        seeder, failure = Seeder(datacards_text), None
    except Exception as error:
        seeder, failure = None, "a worker could not start the module: %s" % error
    while True:
        header = _read_exactly(requests, request_header.size)
        if header is None:
            break
        first_line_number, size = request_header.unpack(header)
        block = _read_exactly(requests, size)
        if block is None:
            break
        output = b""
        if failure is None:
            try:
                output, counts = seeder.seed_block(first_line_number, block, with_seed_values)
                kind, rest = RESULT_DONE, pickle.dumps(counts, protocol=pickle.HIGHEST_PROTOCOL)
            except ModuleFailure as error:
                kind, rest = RESULT_FAILED, str(error).encode("utf-8", "replace")
            _flush_c_stdio()
        else:
            kind, rest = RESULT_FAILED, failure.encode("utf-8", "replace")
        results.write(result_header.pack(kind, len(output), len(rest)))
        results.write(output)
        results.write(rest)
        results.flush()
    if seeder is not None:
        seeder.death()


class _Worker:
    """The parent's side of a worker process: its pipes (non-blocking), what is still to be sent to it, the
    result being read from it, and the blocks it holds."""

    def __init__(self, pid, requests_fd, results_fd):
        self.pid = pid
        self.requests_fd = requests_fd
        self.results_fd = results_fd
        self.to_send = collections.deque()  # memoryviews of frames, the first maybe partly sent
        self.blocks = collections.deque()   # indices of the blocks sent to it, oldest first
        # The result being read: its header so far; then its kind, the bytes still due of the output (while
        # rest_size is not None) or of the rest, the output's chunks and the rest's.
        self.header = bytearray()
        self.kind = self.due = self.rest_size = self.output = self.rest = None


def _start_worker(workers, datacards_text, with_seed_values):
    """Fork one more worker process beside ``workers`` (the _Worker of those already running); returns its
    _Worker. Call before any thread of this process exists."""
    _flush_c_stdio()  # what this process has buffered would be written again by the worker
    sys.stderr.flush()
    requests_read, requests_write = os.pipe()
    try:
        results_read, results_write = os.pipe()
    except BaseException:
        os.close(requests_read)
        os.close(requests_write)
        raise
    try:
        pid = os.fork()
    except BaseException:
        for fd in (requests_read, requests_write, results_read, results_write):
            os.close(fd)
        raise
    if pid == 0:  # the worker: never returns
        status = 1
        try:
            # Only its own ends of its own pipes: another worker's end kept open here would hide the end of that
            # worker's input from it.
            for worker in workers:
                os.close(worker.requests_fd)
                os.close(worker.results_fd)
            os.close(requests_write)
            os.close(results_read)
            with open(requests_read, "rb", buffering=1 << 16) as requests, \
                    open(results_write, "wb", buffering=1 << 16) as results:
                _worker_loop(datacards_text, requests, results, with_seed_values)
            status = 0
        except (KeyboardInterrupt, BrokenPipeError):
            pass  # the parent is going away; it reports
        except BaseException:  # a fault of this code: shown, and the parent reports the dead worker
            import traceback
            traceback.print_exc()
        finally:
            try:
                _flush_c_stdio()
                sys.stderr.flush()
            finally:
                os._exit(status)
    os.close(requests_read)
    os.close(results_write)
    os.set_blocking(requests_write, False)
    os.set_blocking(results_read, False)
    return _Worker(pid, requests_write, results_read)


def _stop_workers(workers):
    """Close the pipes of ``workers`` (a worker then ends after its current block) and wait for them."""
    for worker in workers:
        for fd in (worker.requests_fd, worker.results_fd):
            if fd is not None:
                os.close(fd)
        worker.requests_fd = worker.results_fd = None
    for worker in workers:
        try:
            os.waitpid(worker.pid, 0)
        except ChildProcessError:
            pass


# --------------------------------------------------------------------------------------------------------------
# Input and output.

def _count_line_ends(block):
    """The newlines in ``block``: found one by one with memchr (bytes.find), many times faster on lines of a few
    kilobytes than bytes.count, which compares byte by byte."""
    count, find = 0, block.find
    end = find(b"\n")
    while end >= 0:
        count += 1
        end = find(b"\n", end + 1)
    return count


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
        self._stream = self._raw
        if path.endswith(".gz"):
            import gzip
            self._stream = gzip.GzipFile(fileobj=self._raw, mode="rb")
        self.line_number = 0  # lines handed out in blocks so far
        self._eof = False
        # Read the start now, so that an input that cannot be read at all fails before the output is made.
        self._carry = self._read(1 << 16)

    def position(self):
        """Bytes of the file read so far (of the compressed file for a .gz)."""
        try:
            return self._raw.tell()
        except (OSError, ValueError):
            return None

    def _read(self, size):
        """At most ``size`` bytes, at least one unless at the end, without waiting for more than a stream has."""
        try:
            data = self._stream.read1(size)
        except (OSError, EOFError, zlib.error) as error:  # gzip.BadGzipFile is an OSError
            raise UsageError("cannot read %s at line %d: %s"
                             % (self.path, self.line_number + 1, error)) from None
        if not data:
            self._eof = True
        return data

    def blocks(self, block_bytes):
        """(number of the block's first line, the block as a list of parts, input position after it): the input
        in blocks of whole lines of about ``block_bytes`` bytes (a number, or a function giving the size of the next
        block). The parts (bytes or memoryviews, not copied into one) make a block that ends with a newline, but for
        the input's last line maybe; a line longer than the size makes a block of its own. Blank lines are in the
        blocks."""
        carry, self._carry = self._carry, b""  # carry: the start of a line, without a newline
        while carry or not self._eof:
            size = block_bytes() if callable(block_bytes) else block_bytes
            parts, held, line_ends = [carry] if carry else [], len(carry), 0
            while not self._eof and (held < size or not line_ends):
                data = self._read(max(size - held, 1 << 16))
                if data:
                    parts.append(data)
                    held += len(data)
                    line_ends += _count_line_ends(data)
            if self._eof:  # all of it
                carry = b""
                if not parts:
                    return
                ends_with_line_end = parts[-1][-1:] == b"\n"
            else:  # up to the last line end; the rest starts the next block
                last = len(parts) - 1
                while parts[last].rfind(b"\n") < 0:
                    last -= 1
                cut = parts[last].rfind(b"\n") + 1
                carry = b"".join([parts[last][cut:]] + parts[last + 1:])
                parts[last:] = [memoryview(parts[last])[:cut]] if cut < len(parts[last]) else [parts[last]]
                ends_with_line_end = True
            first = self.line_number + 1
            self.line_number += line_ends + (0 if ends_with_line_end else 1)
            yield first, parts, self.position()

    def __iter__(self):
        """(line number, line) of every non-blank line, without its line end."""
        for first, parts, _ in self.blocks(SERIAL_BLOCK_BYTES):
            line_number = first - 1
            for line in b"".join(parts).split(b"\n"):
                line_number += 1
                if line.strip():
                    yield line_number, line.rstrip(b"\r")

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
        import gzip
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
    from KORA import _depth
    try:
        value = _depth.loads(text)  # json.loads, as deep as the module reads and no deeper
    except ValueError as error:
        raise UsageError("datacards %s are not JSON: %s" % (path, error)) from None
    if not isinstance(value, dict):
        raise UsageError("datacards %s are not a JSON object" % path)
    return text


# --------------------------------------------------------------------------------------------------------------
# Summary and plot.

class Summary:
    """The run's counts, added up block by block."""

    def __init__(self):
        self.spills = self.physics = self.recon_events = self.scifi_events = 0
        self.helical_tracks = self.straight_tracks = self.seeds = 0
        self.errors_in_full = []  # (line number, message), the first few
        self.error_count = 0

    def add_block(self, counts):
        """Adds the BlockCounts of a block of spills, in input order."""
        (spills, physics, recon_events, scifi_events, helical_tracks, straight_tracks, seeds,
         error_count) = counts.totals
        self.spills += spills
        self.physics += physics
        self.recon_events += recon_events
        self.scifi_events += scifi_events
        self.helical_tracks += helical_tracks
        self.straight_tracks += straight_tracks
        self.seeds += seeds
        self.error_count += error_count
        room = ERRORS_IN_FULL - len(self.errors_in_full)
        if room > 0:
            self.errors_in_full.extend(counts.errors[:room])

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
            ("wall time", "%.3f s (%.1f spills/s)" % (seconds, rate)),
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
        import random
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

def _run_serial(seeder, reader, emit_block, with_seed_values):
    for first_line_number, parts, position in reader.blocks(SERIAL_BLOCK_BYTES):
        output, counts = seeder.seed_block(first_line_number, b"".join(parts), with_seed_values)
        emit_block(output, counts, position)


def _parallel_block_bytes(workers, input_size, position):
    """Bytes of the next block for ``workers`` workers on an input of ``input_size`` bytes (None for a stream),
    ``position`` bytes of it read so far: a PARALLEL_BLOCKS_PER_WORKER-th of a worker's share of the input, and
    towards the end at most a PARALLEL_TAIL_BLOCKS_PER_WORKER-th of its share of what is left, so that the last
    blocks are small and the workers finish together."""
    if not input_size:
        return PARALLEL_BLOCK_BYTES_MAX
    share = input_size // (workers * PARALLEL_BLOCKS_PER_WORKER)
    left = max(0, input_size - (position or 0)) // (workers * PARALLEL_TAIL_BLOCKS_PER_WORKER)
    return max(PARALLEL_BLOCK_BYTES_MIN, min(PARALLEL_BLOCK_BYTES_MAX, share, left))


def _run_parallel(count, datacards_text, reader, emit_block, with_seed_values, on_ready):
    """Seed the blocks of ``reader`` on ``count`` worker processes, handing each block's output and counts to
    ``emit_block`` in input order. A block goes to the worker with the fewest blocks in flight; the parent never
    waits on one pipe while another has work for it (select), so no worker waits on the parent for long."""
    # Imported here: a serial run does without them and their start-up time.
    import fcntl
    import pickle
    import select
    import struct

    request_header = struct.Struct(REQUEST_HEADER)
    result_header = struct.Struct(RESULT_HEADER)

    def died():
        return ModuleFailure("a worker process died (at most line %d had been read)" % reader.line_number)

    def send(worker):
        """Writes what the worker's pipe takes of the frames it is due."""
        while worker.to_send:
            frame = worker.to_send[0]
            try:
                written = os.write(worker.requests_fd, frame)
            except BlockingIOError:
                return
            except BrokenPipeError:
                raise died() from None
            if written == len(frame):
                worker.to_send.popleft()
            else:
                worker.to_send[0] = frame[written:]

    def receive(worker, done):
        """Reads what the worker's pipe holds; a complete result goes into ``done`` under its block's index. The
        output is kept as the chunks read (no copy into one), the rest read up to its end apart."""
        fd = worker.results_fd
        while True:
            try:
                if worker.due is None:  # a header
                    data = os.read(fd, result_header.size - len(worker.header))
                    if not data:
                        raise died()
                    worker.header += data
                    if len(worker.header) < result_header.size:
                        continue
                    worker.kind, output_size, rest_size = result_header.unpack(worker.header)
                    worker.header = bytearray()
                    worker.due, worker.rest_size = output_size, rest_size
                    worker.output, worker.rest = [], []
                while worker.due > 0:  # the output's chunks, then the rest's
                    data = os.read(fd, min(worker.due, 1 << 20))
                    if not data:
                        raise died()
                    worker.due -= len(data)
                    (worker.output if worker.rest_size is not None else worker.rest).append(data)
                    if worker.due == 0 and worker.rest_size is not None:
                        worker.due, worker.rest_size = worker.rest_size, None
                if worker.rest_size is not None:  # an empty output
                    worker.due, worker.rest_size = worker.rest_size, None
                    continue
            except BlockingIOError:
                return
            index = worker.blocks.popleft()
            output, rest = worker.output, b"".join(worker.rest)
            worker.due = worker.output = worker.rest = None
            if worker.kind == RESULT_FAILED:
                raise ModuleFailure(rest.decode("utf-8", "replace"))
            done[index] = (output, pickle.loads(rest))

    workers = []
    by_fd = {}

    def add_worker():
        worker = _start_worker(workers, datacards_text, with_seed_values)
        workers.append(worker)
        by_fd[worker.requests_fd] = by_fd[worker.results_fd] = worker
        for fd in (worker.requests_fd, worker.results_fd):  # fewer trips through select with larger pipes
            try:
                fcntl.fcntl(fd, fcntl.F_SETPIPE_SZ, PARALLEL_BLOCK_BYTES_MAX)
            except (AttributeError, OSError):  # not Linux, or above the system's limit
                pass

    try:
        add_worker()
        blocks = reader.blocks(lambda: _parallel_block_bytes(count, reader.size, reader.position()))
        positions = {}  # block index -> input position after it, for the blocks in flight
        done = {}       # block index -> (output, counts), for the blocks seeded and not yet written
        sent = written = 0
        more = True
        # The workers are forked one a round, so that the first ones work while the others are made (a fork of
        # this process takes about a millisecond). Until the last fork nothing is written: on_ready may start a
        # thread (the progress bar's), and the output waits for it.
        ready = False
        while True:
            if not ready:
                if more and len(workers) < count:
                    add_worker()
                if not more or len(workers) == count:  # all forked, or no more needed: the input is all sent
                    ready = True
                    on_ready()
            while more:  # every worker with room gets a block, the least busy first
                worker = min(workers, key=lambda w: len(w.blocks))
                if len(worker.blocks) >= BLOCKS_IN_FLIGHT_PER_WORKER:
                    break
                item = next(blocks, None)
                if item is None:
                    more = False
                    break
                first_line_number, parts, positions[sent] = item
                size = sum(len(part) for part in parts)
                worker.to_send.append(memoryview(request_header.pack(first_line_number, size)))
                worker.to_send.extend(memoryview(part) for part in parts)
                worker.blocks.append(sent)
                sent += 1
                send(worker)
            while ready and written in done:  # in input order
                output, counts = done.pop(written)
                emit_block(output, counts, positions.pop(written))
                written += 1
            if ready and not more and written == sent:
                return
            readable, writable, _ = select.select(
                [w.results_fd for w in workers if w.blocks], [w.requests_fd for w in workers if w.to_send], [],
                None if ready else 0)
            for fd in writable:
                send(by_fd[fd])
            for fd in readable:
                receive(by_fd[fd], done)
    finally:
        _stop_workers(workers)


def _run_on_cluster(args, datacards_text, reader, emit_block, with_seed_values, on_ready):
    from KORA import cluster
    try:
        batch_size = cluster.DEFAULT_BATCH_SIZE if args.batch_size is None else args.batch_size
        cluster.run_on_cluster(args.scheduler, args.scheduler_file, batch_size, datacards_text, reader,
                               emit_block, with_seed_values, on_ready)
    except cluster.ClusterError as error:
        raise UsageError(str(error)) from None
    except cluster.BatchFailure as error:
        raise ModuleFailure(str(error)) from None


class _ArgumentParser(argparse.ArgumentParser):
    """The pipeline's parser: the help shows the cluster's default batch size, read from KORA.cluster only when
    the help is shown (a run without a cluster does without importing it)."""

    batch_size_action = None

    def format_help(self):
        from KORA import cluster
        if self.batch_size_action is not None:
            self.batch_size_action.help = ("spills sent to a worker at a time (default %d)"
                                           % cluster.DEFAULT_BATCH_SIZE)
        return super().format_help()


def parse_arguments(argv):
    parser = _ArgumentParser(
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
    parser.batch_size_action = cluster_group.add_argument("--batch-size", metavar="N", type=int, default=None,
                                                          help="spills sent to a worker at a time")
    args = parser.parse_args(argv)
    if args.jobs < 0:
        parser.error("-j N: N must be 0 or more")
    if args.batch_size is not None and args.batch_size < 1:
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

        def emit_block(output, counts, position):
            if isinstance(output, list):  # the chunks a worker's output came in
                for chunk in output:
                    sink.write(chunk)
            elif output:
                sink.write(output)
            summary.add_block(counts)
            if plot is not None and counts.seed_values:
                plot.add(counts.seed_values)
            progress.update(counts.totals[0], position)

        started = time.monotonic()
        try:
            try:
                if args.scheduler is not None or args.scheduler_file is not None:
                    _run_on_cluster(args, datacards_text, reader, emit_block, plot is not None, start_progress)
                elif args.jobs == 1:
                    start_progress()
                    _run_serial(seeder, reader, emit_block, plot is not None)
                else:
                    _run_parallel(args.jobs, datacards_text, reader, emit_block, plot is not None,
                                  start_progress)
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


def _restart_with_allocator_cache(args):
    """Replace this process (os.execve, same process, same arguments) with the run started again under a
    GLIBC_TUNABLES that enlarges the allocator's cache. Only for ``python3 -m KORA.pipeline`` on glibc, when the
    input is standard input or a file of at least RESTART_MIN_INPUT_BYTES; a GLIBC_TUNABLES that already sets the
    cache's size is kept as it is (also after the restart, so there is one at most). Not for a run on a cluster:
    the gain would be the workers'. Returns when it does not restart, or when the restart fails: the run then goes
    on as it is."""
    if args.scheduler is not None or args.scheduler_file is not None:
        return
    tunables = os.environ.get("GLIBC_TUNABLES", "")
    if ALLOCATOR_CACHE_TUNABLE in tunables:
        return
    try:
        if not os.confstr("CS_GNU_LIBC_VERSION"):
            return  # not glibc
    except (AttributeError, ValueError, OSError):  # not glibc either
        return
    # Only the program as started from the command line: run from another program (runpy, say), the interpreter's
    # arguments are that program's.
    command = getattr(sys, "orig_argv", None) or []
    ours = ["-m", __spec__.name if __spec__ is not None else __name__] + sys.argv[1:]
    if not sys.executable or len(command) <= len(ours) or command[-len(ours):] != ours:
        return
    if args.input != "-":
        try:
            if os.stat(args.input).st_size < RESTART_MIN_INPUT_BYTES:
                return
        except OSError:  # reported by the run itself
            return
    environment = dict(os.environ)
    setting = "%s=%d" % (ALLOCATOR_CACHE_TUNABLE, ALLOCATOR_CACHE_COUNT)
    environment["GLIBC_TUNABLES"] = tunables + ":" + setting if tunables else setting
    sys.stdout.flush()
    sys.stderr.flush()
    try:
        os.execve(sys.executable, command, environment)
    except OSError:
        pass


def main(argv=None):
    args = parse_arguments(argv)
    if argv is None:
        _restart_with_allocator_cache(args)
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
