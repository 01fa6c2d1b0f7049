"""A worker process of the -j pool (KORA.workers): its fork, its loop, and the frames it and the parent exchange.

A request is a header (kind, a number, bytes of the block, where in an input file the block is, and the number of
its lines too long to be read), for a block that is not in a file the worker can read its bytes, then a record of
each line too long; a result is a header (kind, bytes of output, bytes of the rest) and the two parts: the output
lines, then the pickled Counts (RESULT_DONE); or, for a failure (RESULT_FAILED), the line of the spill it failed on
in the place of the output's size, and the failure's one-line message. A block's output
may instead stay with the worker (RESULT_HELD) until the parent sends where in OUTPUT it goes (REQUEST_WRITE); the
worker writes it there and says so. A block the worker reads from the input file itself and finds cut short (the
file shrank or was rewritten since the parent read it) or cannot read is the input's fault, not the module's
(RESULT_INPUT_BROKEN); so is a marked gzip member (REQUEST_MEMBER) that the worker finds corrupt when it inflates
it.
"""

import collections
import os
import pickle
import signal
import select
import struct
import sys

from KORA._converter import MemberCompressor
from KORA.counts import SEEDING_ALONE
from KORA.errors import ModuleFailure
from KORA.gzip_input import MemberAt, member_text
from KORA.interrupts import ignore_in_worker
from KORA.messages import Capture
from KORA.seeding import Seeder, flush_c_stdio

__all__ = ["fork_worker", "worker_loop"]

REQUEST_HEADER = "<QqQqQQ"
# Kinds, with the number of the block's first line and the block's bytes, then the descriptor and the offset of
# the block in an input (inherited from the parent), or -1 and 0: then the block follows; last, the number of
# LONG_LINE records that follow.
REQUEST_BLOCK = 0
REQUEST_BLOCK_HELD = 1   # as REQUEST_BLOCK, its output to be held (RESULT_HELD)
REQUEST_WRITE = 2        # the offset in OUTPUT for the oldest output the worker holds; nothing else
REQUEST_MEMBER = 3       # as REQUEST_BLOCK, the block a marked gzip member in the input (its bytes, compressed):
REQUEST_MEMBER_HELD = 4  # no LONG_LINE records, a MEMBER record follows; HELD: its output held
_HELD_REQUESTS = (REQUEST_BLOCK_HELD, REQUEST_MEMBER_HELD)
_MEMBER_REQUESTS = (REQUEST_MEMBER, REQUEST_MEMBER_HELD)

# A marked member's line count and the longest line read (--max-spill-bytes).
MEMBER = "<QQ"

# A line too long to be read (KORA.blocklines.LongLine): its index in the block, its length and the limit.
LONG_LINE = "<QQQ"

RESULT_HEADER = "<QQQ"
RESULT_DONE = 0           # the output and the pickled Counts follow
RESULT_FAILED = 1         # in the place of the output's size its spill's line (0: none); its message follows
RESULT_HELD = 2           # the output's size; the pickled Counts follow, the output stays with the worker
RESULT_WRITTEN = 3        # the oldest output held is written where it was sent
RESULT_WRITE_FAILED = 4   # in the place of the output's size the errno; the error's text follows
RESULT_INPUT_BROKEN = 5   # in the place of the output's size the block's first line; why it was not read follows


def _read_exactly(stream, size):
    """``size`` bytes of ``stream``, or None at its end (the parent closed the pipe)."""
    data = stream.read(size)
    return data if len(data) == size else None


def _read_at(fd, size, offset):
    """``size`` bytes of the file ``fd`` from ``offset``; None when it ends before."""
    parts = []
    while size > 0:
        data = os.pread(fd, min(size, 1 << 30), offset)
        if not data:
            return None
        parts.append(data)
        size, offset = size - len(data), offset + len(data)
    return parts[0] if len(parts) == 1 else b"".join(parts)


def _write_at(fd, data, offset):
    """All of ``data`` into the file ``fd`` at ``offset`` (a write to a file may take part of it)."""
    view = memoryview(data)
    while view:
        written = os.pwrite(fd, view, offset)
        view, offset = view[written:], offset + written


def _request_waiting(requests):
    """Whether some of a request can be read from ``requests`` (a buffered pipe) now, without waiting."""
    fd = requests.fileno()
    if select.select([fd], [], [], 0)[0]:
        return True
    os.set_blocking(fd, False)  # what the buffer holds, without a read that waits
    try:
        return bool(requests.peek(1))
    except BlockingIOError:
        return False
    finally:
        os.set_blocking(fd, True)


class _Answers:
    """The results' pipe of a worker, the blocks' results in input order. With ``compressed`` a block's output is
    its gzip member, made by a thread (MemberCompressor) while the worker seeds the next block: a block is
    answered once the next is seeded, or before the worker waits for a request."""

    def __init__(self, results, held, compressed):
        self._results, self._held = results, held
        self._header = struct.Struct(RESULT_HEADER).pack
        self._compressor = MemberCompressor() if compressed else None
        self._compressing = collections.deque()  # (counts, hold) of the blocks put to it, oldest first

    @property
    def waiting(self):
        """Whether a block's answer waits for its member."""
        return bool(self._compressing)

    def send(self, *frames):
        for frame in frames:
            self._results.write(frame)
        self._results.flush()

    def block(self, kind, field, output, rest, hold):
        """A block's result: ``kind`` and its number ``field`` (a failure's line, a broken block's first line),
        ``output`` (RESULT_DONE), ``rest``; ``hold``: a done block's output stays here (RESULT_HELD)."""
        if kind == RESULT_DONE and self._compressor is not None:
            self._compressor.put(output)
            self._compressing.append((rest, hold))
            if len(self._compressing) > 1:  # the block before: compressed while this one was seeded
                self._answer_compressed()
            return
        self.answer_all()
        self._answer(kind, field, output, rest, hold)

    def answer_all(self):
        """Answers the blocks whose members are being made (waits for them)."""
        while self._compressing:
            self._answer_compressed()

    def _answer_compressed(self):
        rest, hold = self._compressing.popleft()
        try:
            self._answer(RESULT_DONE, 0, self._compressor.take(), rest, hold)
        except (MemoryError, ValueError) as error:
            text = "cannot compress a block's output: %s" % (str(error) or "out of memory")
            self._answer(RESULT_FAILED, 0, b"", text.encode("utf-8", "replace"), False)

    def _answer(self, kind, field, output, rest, hold):
        header = self._header
        if kind == RESULT_DONE and hold:
            self._held.append(output)
            self.send(header(RESULT_HELD, len(output), len(rest)), rest)
        elif kind == RESULT_DONE:
            self.send(header(kind, len(output), len(rest)), output, rest)
        else:
            self.send(header(kind, field, len(rest)), rest)


def worker_loop(datacards_text, requests, results, with_seed_values, output_fd, modules=SEEDING_ALONE,
                compressed=False):
    """A worker process's work: a result for every request until the parent closes the requests' pipe. A module
    that cannot be born answers every request with the failure, which the parent reports. What the module
    writes is caught and sent back with each block's counts. With ``output_fd`` (OUTPUT, a plain file) the
    outputs are held until the parent says where in it they go. ``compressed``: each block's output is its gzip
    member (KORA.gzip_members), made here."""
    request_header = struct.Struct(REQUEST_HEADER)
    long_line = struct.Struct(LONG_LINE)
    member_record = struct.Struct(MEMBER)
    result_header = struct.Struct(RESULT_HEADER)
    held = collections.deque()  # outputs answered with RESULT_HELD, oldest first
    answers = _Answers(results, held, compressed)
    capture = Capture()
    capture.start()
    try:
        seeder, failure = Seeder(datacards_text, capture, modules=modules), None
    except Exception as error:
        seeder, failure = None, "a worker could not start the module: %s" % error
    while True:
        if answers.waiting and not _request_waiting(requests):
            answers.answer_all()  # the parent may wait for it before it sends more
        header = _read_exactly(requests, request_header.size)
        if header is None:
            break
        request, number, size, input_fd, input_offset, long_count = request_header.unpack(header)
        if request == REQUEST_WRITE:
            try:
                _write_at(output_fd, held.popleft(), number)
                answers.send(result_header.pack(RESULT_WRITTEN, 0, 0))
            except OSError as error:
                text = (error.strerror or str(error)).encode("utf-8", "replace")
                answers.send(result_header.pack(RESULT_WRITE_FAILED, error.errno or 0, len(text)), text)
            continue
        output, unread = b"", None
        if input_fd < 0:
            block = _read_exactly(requests, size)
            if block is None:
                break
        elif request in _MEMBER_REQUESTS:
            block = None  # read and inflated below, once its record is read
        else:
            try:
                block = _read_at(input_fd, size, input_offset)
            except OSError as error:
                block, unread = None, str(error.strerror or error)
            if block is None and unread is None:
                unread = "the file became shorter while the run read it"
        records = _read_exactly(requests, long_line.size * long_count) if long_count else b""
        if records is None:
            break
        long_lines = [(index, (length, limit)) for index, length, limit in long_line.iter_unpack(records)]
        if request in _MEMBER_REQUESTS:
            record = _read_exactly(requests, member_record.size)
            if record is None:
                break
            try:
                block, long_lines = member_text(input_fd, MemberAt(input_fd, input_offset, size,
                                                                   *member_record.unpack(record)))
            except (OSError, ValueError) as error:  # the input's fault: reported at the member's first line
                unread = str(getattr(error, "strerror", None) or error)
        if unread is not None:
            answers.block(RESULT_INPUT_BROKEN, number, None, unread.encode("utf-8", "replace"), False)
            continue
        failed_line = 0  # the line of the spill the module failed on (RESULT_FAILED), 0 for none
        if failure is None:
            try:
                output, counts = seeder.seed_block(number, block, with_seed_values, long_lines)
                kind, rest = RESULT_DONE, pickle.dumps(counts, protocol=pickle.HIGHEST_PROTOCOL)
            except ModuleFailure as error:
                kind, rest, failed_line = RESULT_FAILED, error.reason.encode("utf-8", "replace"), error.line or 0
            flush_c_stdio()
        else:
            kind, rest = RESULT_FAILED, failure.encode("utf-8", "replace")
        answers.block(kind, failed_line, output, rest, request in _HELD_REQUESTS)
    answers.answer_all()
    if seeder is not None:
        seeder.death()  # its messages, through sys.stderr, to the parent's capture: shown there as -q asks
    capture.stop()  # what is left belongs to no spill: dropped
    # Descriptors 1 and 2 came back to the parent's capture, where later text (C's stdout flushed at the
    # worker's end) would be shown raw: they point at /dev/null instead.
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(null, 1)
        os.dup2(null, 2)
    finally:
        os.close(null)


def fork_worker(blocked, others, datacards_text, with_seed_values, output_fd, modules=SEEDING_ALONE,
                compressed=False):
    """A worker process forked from this one (the parent of the -j pool), with the stopping signals blocked
    (``blocked``: the mask before), which closes the descriptors ``others`` (the other workers' pipes) and runs
    worker_loop; returns its pid and the parent's ends of its pipes, (pid, requests_fd, results_fd), both
    non-blocking."""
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
        stderr = sys.stderr  # the parent's: the real standard error, for a fault's traceback
        try:
            ignore_in_worker()  # the parent stops the workers when it is stopped
            signal.pthread_sigmask(signal.SIG_SETMASK, blocked)
            for fd in others:  # only its own ends of its own pipes
                if fd is not None:
                    os.close(fd)
            os.close(requests_write)
            os.close(results_read)
            with open(requests_read, "rb", buffering=1 << 16) as requests, \
                    open(results_write, "wb", buffering=1 << 16) as results:
                worker_loop(datacards_text, requests, results, with_seed_values, output_fd, modules, compressed)
            status = 0
        except (KeyboardInterrupt, BrokenPipeError):
            pass  # the parent is going away; it reports
        except BaseException:  # a fault of this code: shown, and the parent reports the dead worker
            import traceback
            traceback.print_exc(file=stderr)
        finally:
            try:
                flush_c_stdio()
                sys.stderr.flush()
                stderr.flush()
            finally:
                os._exit(status)
    os.close(requests_read)
    os.close(results_write)
    os.set_blocking(requests_write, False)
    os.set_blocking(results_read, False)
    return pid, requests_write, results_read
