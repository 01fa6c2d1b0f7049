"""Run the tracker seeding of the pipeline on the workers of a Dask cluster.

    python3 -m KORA.pipeline INPUT --scheduler tcp://HOST:8786 [--batch-size N] ...
    python3 -m KORA.pipeline INPUT --scheduler-file scheduler.json ...

The client (this process) reads the input itself and sends the spills to the scheduler in batches of
``--batch-size`` lines, with at most a few batches per worker thread in flight, so that its memory does not grow
with the run. The datacards travel once: they are the result of a task of their own, which every batch takes as
an argument, so that each worker fetches them once from a worker that has them (and the scheduler runs that task
again should every copy be lost with its workers). Each worker process keeps one module object per datacards
text, born the first time a batch with those datacards arrives, and sends back the output lines as bytes with the
batch's counts for the summary, never a proxy. The client writes the results in batch order: the output is
exactly that of ``-j 1``.

A worker that dies is Dask's business: the scheduler runs its batches again on another worker (up to the
scheduler's ``distributed.scheduler.allowed-failures`` deaths per batch), and every batch's result is written once.
A batch that raises is retried a few times (``retries``) before the run fails.

The scheduler runs whatever its clients send. It and its workers belong on a trusted network, or behind Dask's
TLS security settings (the ``distributed.comm.tls`` configuration and ``tls://`` addresses).

The functions the workers run are in KORA.cluster_tasks; reaching the scheduler and probing its workers, in
KORA.cluster_scheduler. Nothing here imports ``distributed`` at import time: the pipeline without a scheduler
never loads it.
"""

import collections
import concurrent.futures
import itertools
import logging
import sys
import time
import uuid
import warnings

from KORA.blocklines import spill_lines
from KORA.cluster_scheduler import (CANCELLED, EXTENSION_MODULE, STOP_CHECK_INTERVAL, ClusterError, cluster_threads,
                                    connect_client, lost_scheduler, one_line, other_build, probe, scheduler_address,
                                    start_gather)
from KORA.counts import SEEDING_ALONE
from KORA.cluster_tasks import OtherBuild, build_identity, seed_batch
from KORA.errors import ModuleFailure, program_name
from KORA.linenames import ONE_INPUT
from KORA.runio import SERIAL_BLOCK_BYTES

__all__ = ["DEFAULT_BATCH_SIZE", "ClusterError", "BatchFailure", "connect"]

# Spills a batch. Every batch costs the client, the scheduler and a worker some milliseconds of messages and
# latency whatever its size; at a few tenths of a millisecond a spill, a couple of hundred spills a batch keep that
# overhead small (make bench shows the effect) while a batch stays about a megabyte and a batch run again after a
# worker died costs little.
DEFAULT_BATCH_SIZE = 200

# Blank lines a batch holds between two of its spills at most: a longer stretch ends the batch, the next one
# starts after it (a batch's blank lines are its own bytes, a stretch of them need not travel).
BATCH_BLANK_LINES = 1 << 16

# Batches in flight per worker thread: enough to hide the latency of a batch's round trip through the scheduler.
BATCHES_IN_FLIGHT_PER_THREAD = 8

# Bytes of input in flight at most, whatever the cluster's size: the scheduler holds each batch until it is done.
MAX_BYTES_IN_FLIGHT = 256 << 20

# Finished batches fetched from the workers at once.
GATHER_AT_ONCE = 64

# Seconds between two looks at the cluster's size, which sets the number of batches in flight.
CLUSTER_SIZE_INTERVAL = 2.0

# Times Dask runs a batch again after it raised (a worker that dies is counted by the scheduler instead).
BATCH_RETRIES = 2

# Seconds between two looks at whether the cluster still has a worker, while the client waits for a batch.
WORKER_CHECK_INTERVAL = 1.0


class BatchFailure(ModuleFailure):
    """A batch failed on the workers for good (the module failed, or it killed every worker it ran on)."""


# --------------------------------------------------------------------------------------------------------------
# On the client.

def _batches(reader, size):
    """(numbers of the first and the last of at most ``size`` spills, the block of their lines, its long lines
    (KORA.blocklines), input position after them): the reader's blocks cut where a batch ends, its lines as they
    are in the input. A batch starts at a spill and ends after one; it keeps the blank lines between its spills
    (at most BATCH_BLANK_LINES in a row: a longer stretch ends it, and the next starts after it), so that its
    lines are numbered from the first as in the input. Blank lines between two blocks (where one input ends and
    the next starts, its leading blank lines not in its blocks) are empty lines in the batch."""
    pieces, long_lines, spills = [], [], 0  # the batch being made: its bytes of the blocks before, its long lines
    first = last = None                      # and spills; the numbers of its first and last spill
    for block_first, parts, block_long_lines, position in reader.blocks(SERIAL_BLOCK_BYTES):
        block = parts[0] if len(parts) == 1 else b"".join(parts)
        view, long_at = memoryview(block), dict(block_long_lines)
        number, counted = block_first, 0  # line ``number`` starts at ``counted``
        begin = taken = 0                 # the batch's bytes in this block: block[begin:taken]
        for start, end in spill_lines(block):
            number += block.count(b"\n", counted, start)
            counted = start
            if spills and number - last - 1 > BATCH_BLANK_LINES:
                yield first, last, b"".join(pieces + [view[begin:taken]]), tuple(long_lines), position
                spills = 0
            if not spills:
                pieces, long_lines, first, begin = [], [], number, start
            elif not taken:  # its last spill is in a block before: an input's last line may have no line end
                pieces.append(b"\n" * (number - last - (pieces[-1][-1:] == b"\n")))
                begin = start
            taken = min(end + 1, len(block))  # with its line end
            if number - block_first in long_at:
                long_lines.append((number - first, long_at[number - block_first]))
            last, spills = number, spills + 1
            if spills == size:
                yield first, last, b"".join(pieces + [view[begin:taken]]), tuple(long_lines), position
                spills = 0
        if spills and taken:  # the batch may go on in the next block
            pieces.append(view[begin:taken])
    if spills:
        yield first, last, b"".join(pieces), tuple(long_lines), position


def _in_flight_limit(session, lines, check_stop):
    """The batches in flight at most for the cluster's size now (``lines``: those of the last batch sent)."""
    threads = cluster_threads(session.client, session.timeout, check_stop)
    if threads is None:
        raise lost_scheduler(session.address, "at %s" % lines)
    if session.allowed is not None:
        threads = {worker: count for worker, count in threads.items() if worker in session.allowed}
    return max(2, BATCHES_IN_FLIGHT_PER_THREAD * sum(threads.values()))


def _batch_error(error, session, lines):
    """What a batch's fetch raised, as ClusterError or BatchFailure."""
    import distributed
    address = session.address
    if isinstance(error, distributed.KilledWorker):
        return BatchFailure("the batch of %s was running on %d workers that all died"
                            % (lines, error.allowed_failures + 1))
    if isinstance(error, OtherBuild):
        return ClusterError("%s (at %s)" % (other_build(error.worker, error.where, error.build, address), lines))
    if isinstance(error, (CANCELLED, OSError)):  # OSError: Dask's CommClosedError among them
        return lost_scheduler(address, "at %s" % lines)
    if isinstance(error, ModuleFailure):
        return BatchFailure(error.reason, error.line)
    return BatchFailure("the batch of %s failed on a worker: %s" % (lines, one_line(error)))


def _wait(session, futures, lines, check_stop):
    """The results of ``futures``, the batches of ``lines``, waited for as long as the cluster works on them and
    their transfer lasts; what Dask raises, as _batch_error gives it. A cluster left without a worker (that may
    run the batches) for longer than the connect timeout ends the wait, and so does what ``check_stop()``
    raises, called while it lasts; the fetch then ends with the run (which cancels the batches in flight)."""
    fetch = start_gather(session.client, futures)
    no_worker_since = None
    checked = time.monotonic()
    while not concurrent.futures.wait([fetch], timeout=STOP_CHECK_INTERVAL).done:
        check_stop()
        if time.monotonic() - checked < WORKER_CHECK_INTERVAL:
            continue
        checked = time.monotonic()
        threads = cluster_threads(session.client, session.timeout, check_stop)
        if threads is None:
            raise lost_scheduler(session.address, "at %s" % lines)
        workers = set(threads)
        if session.allowed is not None:
            workers &= set(session.allowed)
        if workers:
            no_worker_since = None
        elif no_worker_since is None:
            no_worker_since = time.monotonic()
        elif time.monotonic() - no_worker_since > session.timeout:
            raise ClusterError("every worker of the Dask scheduler at %s is gone (none for %g s, at %s)"
                               % (session.address, session.timeout, lines))
    try:
        return fetch.result()
    except (Exception, *CANCELLED) as error:
        raise _batch_error(error, session, lines) from None


def _emit_ready(session, pending, emit_block, check_stop):
    """Wait for the oldest batch of ``pending`` (``check_stop`` as _wait takes it); hand it, and the finished
    ones right after it, to ``emit_block``, and return the bytes of input they held.

    The finished ones are fetched from their workers in one gather: one at a time, the round trips of the
    fetches would limit the whole cluster's pace. Should one of them fail, each is waited for on its own on the
    next calls, its failure told with its own lines.
    """
    names = session.names

    def emit(results):  # the bytes of input of each
        for output, counts in results:
            future, _, _, position, size = pending.popleft()
            future.release()
            emit_block(output, counts, position)
            yield size

    future, first, last = pending[0][:3]
    freed = sum(emit(_wait(session, [future], names.span(first, last), check_stop)))
    ready = list(itertools.takewhile(lambda entry: entry[0].status == "finished",
                                     itertools.islice(pending, GATHER_AT_ONCE)))
    if ready:
        try:
            results = _wait(session, [entry[0] for entry in ready], names.span(ready[0][1], ready[-1][2]),
                            check_stop)
        except BatchFailure:
            return freed
        freed += sum(emit(results))
    return freed


def _silence_dask_logs():
    """The client's own log of a lost connection (tracebacks of some 75 lines) says no more than the pipeline's
    one line: Dask's loggers (the ones its configuration set a level of their own included) keep only the
    critical, and so does asyncio's, under whose name Dask logs the failures of its event loop's tasks."""
    loggers = [name for name in logging.root.manager.loggerDict
               if name == "distributed" or name.startswith(("distributed.", "asyncio"))]
    for name in loggers + ["distributed", "asyncio"]:
        logging.getLogger(name).setLevel(logging.CRITICAL)


def _submit_batch(client, key, workers, *arguments):
    # Short on purpose: Dask keeps the source of the function that calls submit with every task it makes,
    # and reads it again for each one.
    return client.submit(seed_batch, *arguments, key=key, workers=workers, allow_other_workers=False,
                         retries=BATCH_RETRIES, pure=False)


def connect(address, scheduler_file, batch_size, datacards_text, modules=SEEDING_ALONE):
    """A session on the scheduler at ``address`` (or of ``scheduler_file``), its workers probed: ready to
    ``run`` a run's lines in batches of ``batch_size`` (None: DEFAULT_BATCH_SIZE) through the chain of
    ``modules`` (KORA.chain; every worker must import them). Raises ClusterError (exit
    status 2) when the scheduler cannot be reached or has no worker able to run the module."""
    try:
        import dask.utils
        import distributed  # noqa: F401 (also loads the distributed.* configuration)
    except ImportError as error:
        raise ClusterError("cannot run on a Dask cluster without Dask's distributed (Debian: python3-distributed): "
                           "%s" % error) from None
    _silence_dask_logs()
    # Dask advises scattering task arguments over a megabyte once per process; a scattered batch (or datacards)
    # would be lost with its workers, while one inside its task is run again elsewhere.
    warnings.filterwarnings("ignore", message="Large object of size", category=UserWarning)
    timeout = dask.utils.parse_timedelta(dask.config.get("distributed.comm.timeouts.connect"), default="seconds")
    address = scheduler_address(address, scheduler_file)
    client = connect_client(address, timeout)
    try:
        able, unable = probe(client, address, timeout)
    except BaseException:
        client.close()
        raise
    if unable:
        print("%s: warning: %d of %d workers cannot import %s and get no batch (%s)"
              % (program_name(), len(unable), len(able) + len(unable), EXTENSION_MODULE, unable[0]), file=sys.stderr)
    # Batches go only to the workers that passed the probe when some did not.
    return _Session(client, address, timeout, able if unable else None,
                    DEFAULT_BATCH_SIZE if batch_size is None else batch_size, datacards_text, modules)


class _Session:
    """A client connected to a scheduler whose workers passed the probe."""

    def __init__(self, client, address, timeout, allowed, batch_size, datacards_text, modules):
        self.client, self.address, self.timeout, self.allowed = client, address, timeout, allowed
        self.names = ONE_INPUT  # how messages name the lines of the run being seeded
        self.batch_size, self.datacards_text, self.modules = batch_size, datacards_text, tuple(modules)
        self._pending = collections.deque()

    def run(self, reader, emit_block, with_seed_values, on_ready, check_stop=lambda: None, compressed=False):
        """Seed the lines of ``reader`` on the workers, handing every batch to ``emit_block(output, counts,
        input position)`` in input order; ``on_ready`` is called before the first batch, ``check_stop()``
        between the steps and while a batch is waited for. Raises ClusterError and BatchFailure; what
        ``emit_block``, ``reader`` and ``check_stop`` raise goes through, and the batches still in flight are
        cancelled then. ``compressed``: a batch is the block of a gzip member (KORA.gzip_members), its output
        that member, made on the worker."""
        client, allowed = self.client, self.allowed
        self.names = getattr(reader, "names", ONE_INPUT)
        on_ready()
        run_id = uuid.uuid4().hex
        # str of the text is the text itself; a builtin, so that any worker may hold it.
        datacards = client.submit(str, self.datacards_text, key="kora-datacards-%s" % run_id, pure=False)
        limit = limit_checked = None  # set after the first batch, whose lines name where a lost scheduler was
        # (future, numbers of the first and last line, input position, bytes of input)
        pending = self._pending
        bytes_in_flight = 0
        if compressed:
            from KORA.gzip_members import member_batches
            batches = member_batches(reader, SERIAL_BLOCK_BYTES)
        else:
            batches = _batches(reader, self.batch_size)
        try:
            for index, (first, last, block, long_lines, position) in enumerate(batches):
                future = _submit_batch(client, "kora-seed-%s-%d" % (run_id, index), allowed, build_identity(),
                                       datacards, first, block, with_seed_values, long_lines, self.modules,
                                       compressed)
                pending.append((future, first, last, position, len(block)))
                bytes_in_flight += len(block)
                del block, future
                check_stop()
                if limit is None or time.monotonic() - limit_checked > CLUSTER_SIZE_INTERVAL:
                    limit = _in_flight_limit(self, self.names.span(first, last), check_stop)
                    limit_checked = time.monotonic()
                while len(pending) >= limit or bytes_in_flight > MAX_BYTES_IN_FLIGHT:
                    bytes_in_flight -= _emit_ready(self, pending, emit_block, check_stop)
                    check_stop()
            while pending:
                _emit_ready(self, pending, emit_block, check_stop)
                check_stop()
        except BaseException:
            self._cancel()
            raise
        finally:
            datacards.release()

    def _cancel(self):
        pending, self._pending = self._pending, collections.deque()
        futures = [entry[0] for entry in pending]
        if futures:
            try:
                self.client.cancel(futures)
            except Exception:
                pass

    def close(self):
        try:
            self.client.close(timeout=self.timeout)
        except Exception:
            pass
