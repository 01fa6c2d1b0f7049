"""The worker processes of -j N: a pool of processes forked from this one, each with its own module object, born
once, that seed the blocks of a run and hand them back in input order.

    with WorkerPool(count, datacards_text, with_seed_values) as pool:
        pool.run(reader, emit_block, on_ready)

The parent sends a worker blocks of input lines through one pipe and reads back, through another, each block's
counts and output, in the frames of KORA.worker_process (the worker's side; KORA.worker_pipes is the parent's;
KORA.worker_results keeps the blocks' results in input order).

When OUTPUT is a file (of lines, or of gzip members: a compressed OUTPUT's blocks are cut at the members' ends,
KORA.gzip_members, and each worker makes its blocks' members), the output of all blocks but the first does not come
back through the parent: the worker answers such a block (REQUEST_BLOCK_HELD) with its size and counts only
(RESULT_HELD) and keeps it until the parent, which gives the blocks their places in the file in input order
(OutputPlaces), sends where it goes (REQUEST_WRITE); the worker writes it there itself (pwrite on the descriptor it
shares with the parent) and says so (RESULT_WRITTEN, or RESULT_WRITE_FAILED with the errno). The parent then moves
no output bytes: with many workers it was the run's bottleneck, copying every byte of output twice (out of a pipe,
into the file) while the workers waited for their next blocks. The first block's output the parent writes itself,
and no other is placed before it is written: the file then never holds lines beyond a gap while the run has written
none.

The pipes and their frames are written here (KORA.worker_pipes) rather than taken from concurrent.futures or
multiprocessing.connection: the parent keeps every pipe non-blocking and never waits on one while another has work
for it (poll), sends a block as the parts it was read in and takes a result as the chunks it arrives in, without
copying either into one. An executor pickles every block and result through queues and a feeder thread;
multiprocessing.connection blocks on a full pipe. On the same run (bench/pool_bench.py: 15000 generated spills,
-j 4, best of 5, taking turns) this pool took 0.91 s, a ProcessPoolExecutor doing the same work with the same blocks
1.05 s (a sixth more).
"""

import collections
import itertools
import os
import select
import signal
import sys

from KORA.counts import SEEDING_ALONE
from KORA.errors import InputBroken, ModuleFailure, program_name
from KORA.linenames import ONE_INPUT
from KORA.interrupts import STOPPING_SIGNALS
from KORA.seeding import flush_c_stdio
from KORA.worker_waits import Waits
from KORA.worker_pipes import PipeClosed, WorkerPipes
from KORA.worker_results import BlocksToEmit, OutputPlaces
from KORA.worker_process import (REQUEST_BLOCK, REQUEST_BLOCK_HELD, RESULT_FAILED, RESULT_HELD, RESULT_INPUT_BROKEN,
                                 RESULT_WRITE_FAILED, RESULT_WRITTEN, fork_worker)

__all__ = ["OutputWriteError", "WorkerPool", "block_bytes"]

# A block goes to one worker at a time. The parent's work is per block (a read, two pipe transfers, a write), so
# blocks should be large; but a short run must still make several blocks a worker, so that all of them get work,
# and the last blocks of a run leave little imbalance: the block is a 32nd of a worker's share of the input, within
# these bounds (for a stream, whose size is not known, the largest).
BLOCK_BYTES_MIN = 32 << 10
BLOCK_BYTES_MAX = 1 << 20
BLOCKS_PER_WORKER = 32
TAIL_BLOCKS_PER_WORKER = 4

# Blocks in flight per worker (sent, their result not yet read back): one being seeded, the next one waiting in the
# worker's pipe, and one more. A block read back leaves the count, also while its output waits for an earlier
# block's: the results held waiting are those the other workers make while the slowest one seeds its block, so
# memory follows how far the workers drift apart, not the run's length. (Counting the waiting ones too would make
# the others idle behind any worker the machine holds up, as a loaded machine often does.)
BLOCKS_IN_FLIGHT_PER_WORKER = 3


class OutputWriteError(OSError):
    """A worker could not write a block's output into OUTPUT (errno and strerror as the write gave them)."""


def block_bytes(workers, input_size, position):
    """Bytes of the next block for ``workers`` workers on an input of ``input_size`` bytes (None for a stream),
    ``position`` bytes of it read so far: a BLOCKS_PER_WORKER-th of a worker's share of the input, and towards the
    end at most a TAIL_BLOCKS_PER_WORKER-th of its share of what is left, so that the last blocks are small and
    the workers finish together."""
    if not input_size:
        return BLOCK_BYTES_MAX
    share = input_size // (workers * BLOCKS_PER_WORKER)
    left = max(0, input_size - (position or 0)) // (workers * TAIL_BLOCKS_PER_WORKER)
    return max(BLOCK_BYTES_MIN, min(BLOCK_BYTES_MAX, share, left))


# --------------------------------------------------------------------------------------------------------------
# In the parent.

class _Worker:
    """The parent's side of a worker process: its pipes (KORA.worker_pipes), the blocks sent to it and those
    whose output it holds."""

    def __init__(self, pid, requests_fd, results_fd):
        self.pid = pid
        self.pipes = WorkerPipes(requests_fd, results_fd, BLOCK_BYTES_MAX)
        self.blocks = collections.deque()   # indices of the blocks sent to it, oldest first
        self.held = collections.deque()     # indices of the blocks whose output it holds, oldest first


def _say_on_stderr(text):
    print("%s: %s" % (program_name(), text), file=sys.stderr)


def _start_workers(workers, count, datacards_text, with_seed_values, output_fd, modules, compressed):
    """Fork ``count`` more worker processes beside ``workers`` (the _Worker of those already running), appending
    their _Worker to it (``compressed``: they answer with gzip members). Call before any thread of this process
    exists."""
    flush_c_stdio()  # what this process has buffered would be written again by the workers
    sys.stderr.flush()
    # The stopping signals wait while the workers are made: the parent's handlers are not the workers'.
    blocked = signal.pthread_sigmask(signal.SIG_BLOCK, STOPPING_SIGNALS)
    try:
        for _ in range(count):
            # Another worker's pipe kept open in the new one would hide the end of that worker's input from it.
            others = [fd for worker in workers for fd in (worker.pipes.requests_fd, worker.pipes.results_fd)]
            workers.append(_Worker(*fork_worker(blocked, others, datacards_text, with_seed_values, output_fd,
                                                modules, compressed)))
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, blocked)


def _read_ahead(reader, blocks, count):
    """The first of ``blocks`` (as _blocks_in_files gives them) of a run on ``count`` workers, read before the
    workers are forked: of a file up to one a worker, of a stream the first one only (the rest may not be there
    yet). Returns (those blocks, the InputBroken that ended the reading or None, whether they are all of the
    run)."""
    in_file = reader.size is not None
    ahead, broken = [], None
    while len(ahead) < (count if in_file else 1) and not (ahead and getattr(reader, "exhausted", False)):
        try:
            item = next(blocks, None)
        except InputBroken as error:
            broken, item = error, None
        if item is None:
            break
        ahead.append(item)
    all_read = (broken is not None or not ahead or getattr(reader, "exhausted", False)
                or (in_file and len(ahead) < count))
    return ahead, broken, all_read


def _blocks_in_files(reader, block_bytes):
    """``reader``'s blocks (reader.blocks(block_bytes)), each with its block_range (where it lies in the input
    file, or None) taken as it is read."""
    for first_line_number, parts, long_lines, position in reader.blocks(block_bytes):
        yield first_line_number, parts, long_lines, position, getattr(reader, "block_range", None)


class WorkerPool:
    """Up to ``size`` worker processes, each with a module object born with ``datacards_text``, forked once the
    run's first block is read; ``close`` (or the end of a ``with``) ends them and waits for them. With ``output``
    (a KORA.outputs.Output) whose file the workers can write, they write their outputs into it themselves.
    ``say(text)`` shows a line of the run's on standard error (default: printed there, with the program's name)."""

    def __init__(self, size, datacards_text, with_seed_values, output=None, say=None, modules=SEEDING_ALONE):
        self.size = size
        self._datacards_text = datacards_text
        self._modules = modules  # the dotted names of the chain each worker runs (KORA.chain)
        self._with_seed_values = with_seed_values
        self._output = output
        self._output_fd = output.descriptor_for_workers() if output is not None else None
        self._compressed = output is not None and output.compressed  # each block's output is its gzip member
        self._workers = []
        self._by_fd = {}
        self._reader = None
        self._waits = Waits(say or _say_on_stderr)

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()

    def run(self, reader, emit_block, on_ready):
        """Seed the blocks of ``reader``, handing each block's output (a list of chunks; or its size, when a
        worker wrote it into the output already) and Counts to ``emit_block(output, counts, input position after
        the block)`` in input order; ``on_ready()`` is called once the workers are forked, before the first
        ``emit_block``; when it returns, the workers are ending. A block goes to the worker with the fewest blocks
        in flight; the parent never waits on one pipe while another has work for it (poll), so no worker waits
        on the parent for long. Raises ModuleFailure when a worker fails or dies, OutputWriteError when a worker
        cannot write the output; an input that breaks off (InputBroken), or that a worker finds cut short when it
        reads a block from the file, is raised once the blocks before the break are all emitted, so that the
        output holds them, as a serial run's does."""
        workers = self._workers
        self._reader = reader
        if hasattr(reader, "hand_out_members"):  # marked gzip members go to the workers whole, compressed
            reader.hand_out_members()
        count = self.size
        blocks = _blocks_in_files(reader, lambda: block_bytes(count, reader.size, reader.position()))
        if self._compressed:
            from KORA.gzip_members import member_blocks
            blocks = member_blocks(blocks)
        # The workers are forked together once the first blocks are read, no more of them than blocks when that
        # is all of the run. Every fork makes this process's pages copy-on-write again, and what it does between
        # two forks touches them (-j 15: 28,000 page faults of this process forked a round apart, 10,000
        # together); a first worker given its blocks before the others were forked started 5 to 8 ms before them,
        # which cost the others more than it gained. on_ready may start a thread (the progress bar's): after the
        # forks.
        ahead, broken, all_read = _read_ahead(reader, blocks, count)  # broken: raised once the blocks are emitted
        self._add_workers(max(1, len(ahead)) if all_read else count)
        if hasattr(reader, "read_ahead_in_thread"):  # no fork follows: a gzip input may be inflated ahead
            reader.read_ahead_in_thread()
        on_ready()
        blocks = itertools.chain(ahead, blocks)
        order = BlocksToEmit()
        places = OutputPlaces(self._output) if self._output_fd is not None else None
        more = True  # the blocks read ahead go out first; a reading that broke off has ended
        while True:
            for output, counts, position in order.ready():
                emit_block(output, counts, position)
            if places is not None and order.emitted:  # the held outputs' places, in input order
                for worker, offset in places.place():
                    worker.pipes.queue_write(offset)
            while more and not order.cut:  # every worker with room gets a block, the least busy first
                worker = min(workers, key=lambda w: len(w.blocks))
                if len(worker.blocks) >= BLOCKS_IN_FLIGHT_PER_WORKER:
                    break
                try:
                    item = next(blocks, None)
                except InputBroken as error:
                    broken, item = error, None
                if item is None:
                    more = False
                    break
                first_line_number, parts, long_lines, position, in_file = item
                index = order.send(position)
                request = REQUEST_BLOCK_HELD if index and places is not None else REQUEST_BLOCK
                worker.pipes.queue_block(request, first_line_number, parts, long_lines, in_file)
                worker.blocks.append(index)
                self._send(worker)  # at once: the next block read may be another worker's
            if not more and order.all_emitted:
                for worker in workers:  # they end (the module's death) while the caller goes on; close waits
                    worker.pipes.close_requests()
                if broken is not None:
                    raise broken
                return
            for worker in workers:  # the places of those that got no block
                if worker.pipes.sending:
                    self._send(worker)
            # poll, not select, which takes no descriptor above 1023: hundreds of workers reach that.
            waiting = select.poll()
            for worker in workers:
                if worker.blocks or worker.held:
                    waiting.register(worker.pipes.results_fd, select.POLLIN)
                if worker.pipes.sending:
                    waiting.register(worker.pipes.requests_fd, select.POLLOUT)
            ready = waiting.poll(self._waits.poll_timeout(order.emitted, order.sent))
            self._waits.look(workers)
            for fd, _ in ready:  # the sends first: a worker waits for its blocks
                if fd == self._by_fd[fd].pipes.requests_fd:
                    self._send(self._by_fd[fd])
            for fd, _ in ready:  # readable, or the worker's end closed
                if fd == self._by_fd[fd].pipes.results_fd:
                    self._receive(self._by_fd[fd], order, places)

    def close(self):
        """Close the workers' pipes (a worker then ends after its current block) and wait for them."""
        workers, self._workers, self._by_fd = self._workers, [], {}
        for worker in workers:
            worker.pipes.close()
        for worker in workers:
            try:
                os.waitpid(worker.pid, 0)
            except ChildProcessError:
                pass

    def kill(self):
        """End the workers now (SIGKILL), whatever they are doing, and wait for them."""
        for worker in self._workers:
            try:
                os.kill(worker.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.close()

    def _add_workers(self, count):
        started = len(self._workers)
        try:
            _start_workers(self._workers, count, self._datacards_text, self._with_seed_values, self._output_fd,
                           self._modules, self._compressed)
        finally:
            for worker in self._workers[started:]:
                self._by_fd[worker.pipes.requests_fd] = self._by_fd[worker.pipes.results_fd] = worker

    def _died(self):
        names = getattr(self._reader, "names", ONE_INPUT)
        return ModuleFailure("a worker process died (at most %s had been read)" % names.line(self._reader.line_number))

    def _input_broken(self, first_line_number, why):
        """The InputBroken of a block, from line ``first_line_number`` on, that could not be read from the input
        (``why``)."""
        where = getattr(self._reader, "where", None)
        path, line = where(first_line_number) if where else (self._reader.path, first_line_number)
        return InputBroken("cannot read %s at line %d: %s" % (path, line, why), path)

    def _send(self, worker):
        """Sends the worker what its pipe takes now of the frames it is due."""
        try:
            worker.pipes.send()
        except BrokenPipeError:
            raise self._died() from None

    def _receive(self, worker, order, places):
        """Reads what the worker's pipe holds. A block's complete result goes to ``order`` (BlocksToEmit), or to
        ``places`` (OutputPlaces) when the worker keeps its output; the output of a block placed that the worker
        has written goes on to ``order`` as its size. The output is kept as the chunks read (no copy into one)."""
        try:
            for kind, output, rest in worker.pipes.results():
                if kind == RESULT_WRITTEN:
                    index = worker.held.popleft()
                    order.arrive(index, *places.written(index))  # its size, its counts
                    continue
                if kind == RESULT_WRITE_FAILED:
                    raise OutputWriteError(output, rest)
                index = worker.blocks.popleft()
                if kind == RESULT_FAILED:
                    raise ModuleFailure(rest, output or None)
                if kind == RESULT_INPUT_BROKEN:
                    order.cut_out(index, self._input_broken(output, rest))
                elif kind == RESULT_HELD:
                    worker.held.append(index)
                    places.hold(index, output, rest, worker)
                else:
                    order.arrive(index, output, rest)
        except PipeClosed:
            raise self._died() from None
