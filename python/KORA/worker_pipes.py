"""The parent's ends of a -j worker's two pipes (KORA.workers), both non-blocking: the requests due to the worker,
sent as far as its pipe takes them, and its results, read back as they arrive, in the frames of
KORA.worker_process.

    pipes = WorkerPipes(requests_fd, results_fd, pipe_bytes)
    pipes.queue_block(REQUEST_BLOCK, first_line_number, parts, long_lines, None)
    pipes.send()                                # what the pipe takes now; BrokenPipeError when the worker is gone
    for kind, output, rest in pipes.results():  # the results whole in what the pipe holds now
        ...
    pipes.close()

A request goes out as the parts its block was read in and a result comes in as the chunks it arrives in, neither
copied into one.
"""

import collections
import fcntl
import itertools
import os
import pickle
import struct

from KORA.gzip_input import MemberAt
from KORA.worker_process import (LONG_LINE, MEMBER, REQUEST_BLOCK_HELD, REQUEST_HEADER, REQUEST_MEMBER,
                                 REQUEST_MEMBER_HELD, REQUEST_WRITE, RESULT_DONE, RESULT_HEADER, RESULT_HELD,
                                 RESULT_WRITTEN)

__all__ = ["PipeClosed", "WorkerPipes"]

# Frames handed to one writev: well below any system's IOV_MAX (1024 on Linux).
WRITEV_FRAMES = 256

_REQUEST_HEADER = struct.Struct(REQUEST_HEADER)
_LONG_LINE = struct.Struct(LONG_LINE)
_MEMBER = struct.Struct(MEMBER)
_RESULT_HEADER = struct.Struct(RESULT_HEADER)


class PipeClosed(Exception):
    """The worker's end of the results' pipe closed before a result was whole: the worker is gone."""


class WorkerPipes:
    """The parent's ends of one worker's pipes: the frames still to be sent to it, and the result being read from
    it. Both pipes are made ``pipe_bytes`` large where the system lets them: fewer trips through poll."""

    def __init__(self, requests_fd, results_fd, pipe_bytes=None):
        self.requests_fd = requests_fd
        self.results_fd = results_fd
        for fd in (requests_fd, results_fd) if pipe_bytes else ():
            try:
                fcntl.fcntl(fd, fcntl.F_SETPIPE_SZ, pipe_bytes)
            except (AttributeError, OSError):  # not Linux, or above the system's limit
                pass
        self._to_send = collections.deque()  # memoryviews of frames, the first maybe partly sent
        # The result being read: its header so far; then its kind, the bytes still due of the output (while
        # rest_size is not None) or of the rest, the output's chunks and the rest's.
        self._header = bytearray()
        self._kind = self._due = self._rest_size = self._output = self._rest = None

    @property
    def sending(self):
        """Whether frames are still due to the worker."""
        return bool(self._to_send)

    def queue_block(self, request, first_line_number, parts, long_lines, in_file):
        """A block's request (REQUEST_BLOCK or REQUEST_BLOCK_HELD), sent by ``send``: its header, the ``parts``
        it was read in unless ``in_file`` ((descriptor, offset) of the block in an input the worker shares) says
        where the worker reads it, then a record of each of its ``long_lines`` ((index, line) pairs). A block
        whose ``in_file`` is a MemberAt is that marked gzip member, which the worker reads and inflates."""
        if isinstance(in_file, MemberAt):
            request = REQUEST_MEMBER_HELD if request == REQUEST_BLOCK_HELD else REQUEST_MEMBER
            self._to_send.append(memoryview(_REQUEST_HEADER.pack(request, first_line_number, in_file.size,
                                                                 in_file.fd, in_file.offset, 0)
                                            + _MEMBER.pack(in_file.lines, in_file.limit)))
            return
        size = sum(len(part) for part in parts)
        fd, offset = in_file if in_file is not None else (-1, 0)  # a block in the input the worker shares
        self._to_send.append(memoryview(_REQUEST_HEADER.pack(request, first_line_number, size, fd, offset,
                                                             len(long_lines))))
        if in_file is None:
            self._to_send.extend(memoryview(part) for part in parts)
        if long_lines:
            self._to_send.append(memoryview(b"".join(_LONG_LINE.pack(index, *line)
                                                     for index, line in long_lines)))

    def queue_write(self, offset):
        """The request that the oldest output the worker holds be written at ``offset`` of OUTPUT, sent by
        ``send``."""
        self._to_send.append(memoryview(_REQUEST_HEADER.pack(REQUEST_WRITE, offset, 0, -1, 0, 0)))

    def send(self):
        """Writes what the worker's pipe takes of the frames it is due, as many as one writev takes at once: every
        write wakes the worker up, a dearer step than the copy on a virtual machine. Raises BrokenPipeError when
        the worker's end is closed."""
        frames = self._to_send
        while frames:
            try:
                written = os.writev(self.requests_fd, list(itertools.islice(frames, WRITEV_FRAMES)))
            except BlockingIOError:
                return
            while written:
                frame = frames[0]
                if written < len(frame):
                    frames[0] = frame[written:]
                    break
                written -= len(frame)
                frames.popleft()

    def results(self):
        """The results whole in what the worker's pipe holds now, each (kind, output, rest): the output as the
        chunks read (its size for RESULT_HELD, the errno for RESULT_WRITE_FAILED, the block's first line for
        RESULT_INPUT_BROKEN, the failed spill's line or 0 for RESULT_FAILED); the rest, read up to its end apart,
        the block's Counts for RESULT_DONE and RESULT_HELD, else the text the worker sent; (RESULT_WRITTEN, None,
        None) for an output written. A result not yet whole stays for the next call. Raises PipeClosed when the
        worker's end is closed."""
        while True:
            try:
                result = self._read_result()
            except BlockingIOError:
                return
            yield result

    def _read_result(self):
        """The next result, read up to its end; BlockingIOError when the pipe holds no more of it yet."""
        fd = self.results_fd
        while True:
            if self._due is None:  # a header
                data = os.read(fd, _RESULT_HEADER.size - len(self._header))
                if not data:
                    raise PipeClosed()
                self._header += data
                if len(self._header) < _RESULT_HEADER.size:
                    continue
                kind, output_size, rest_size = _RESULT_HEADER.unpack(self._header)
                self._header = bytearray()
                if kind == RESULT_WRITTEN:  # nothing follows
                    return kind, None, None
                self._kind, self._output, self._rest = kind, [], []
                if kind != RESULT_DONE:  # no output follows
                    self._output, output_size = output_size, 0
                self._due, self._rest_size = output_size, rest_size
            while self._due > 0:  # the output's chunks, then the rest's
                data = os.read(fd, min(self._due, 1 << 20))
                if not data:
                    raise PipeClosed()
                self._due -= len(data)
                (self._output if self._rest_size is not None else self._rest).append(data)
                if self._due == 0 and self._rest_size is not None:
                    self._due, self._rest_size = self._rest_size, None
            if self._rest_size is not None:  # an empty output
                self._due, self._rest_size = self._rest_size, None
                continue
            kind, output, rest = self._kind, self._output, b"".join(self._rest)
            self._kind = self._due = self._output = self._rest = None
            if kind in (RESULT_DONE, RESULT_HELD):
                return kind, output, pickle.loads(rest)
            return kind, output, rest.decode("utf-8", "replace")

    def close_requests(self):
        """Closes the requests' pipe: the worker ends once it has answered what it was sent."""
        os.close(self.requests_fd)
        self.requests_fd = None

    def close(self):
        """Closes both pipes (those still open)."""
        for fd in (self.requests_fd, self.results_fd):
            if fd is not None:
                os.close(fd)
        self.requests_fd = self.results_fd = None
