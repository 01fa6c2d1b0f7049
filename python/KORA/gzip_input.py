"""A gzip INPUT, inflated natively (ISA-L, KORA._converter.GzipStream): an ordinary member as a stream, a marked
member (its size and line count in its header, as the pipeline's own .gz outputs carry them) whole, or handed to
the -j workers to inflate where they seed it.

    source = GzipSource(read_raw, fail)       # read_raw(size) -> compressed bytes; fail(message) raises
    source.at_line_start = lambda: ...         # whether the text handed out so far ends with a whole line
    source.members_apart = lambda: ...         # whether marked members go to the workers now
    text = source.read(size)                   # b"" at the end (or where it pauses: source.paused)
    for member in source.marked_members(fd, file_size, limit, seek):
        ...                                    # once paused: each marked member's MemberAt; then it reads on
    source.read_ahead()                        # from now on a thread inflates ordinary members ahead
    source.close()                             # that thread ends
    text, long_lines = member_text(fd, member) # in a worker: the member's text, its lines too long stood in

A marked member starts where the text before it ends with a whole line (the pipeline's outputs are cut so), so
its lines are numbered from the line counts alone. A marked member that is corrupt (its CRC, ISIZE or line count
wrong, its size past the file's end) is reported at its first line, whoever reads it: every -j gives the same
message and keeps the same spills.
"""

import collections
import os

from KORA import _converter
from KORA.blocklines import stand_in_for_long_lines

__all__ = ["GzipSource", "MemberAt", "member_text"]

# Where the text ends before its end: the same words as every compressed form's.
TRUNCATED = "the gzip stream ends before its end (a truncated file)"

# The read-ahead thread's pieces of text, and how many of them wait at most: memory stays within a megabyte.
AHEAD_BYTES = 256 << 10
AHEAD_PIECES = 4


# What the reading thread's step gives where the read-ahead thread may inflate for it.
_STREAM = object()


class _Fault(Exception):
    """The input is cut short or corrupt here (its message), raised where the text before it is all handed out."""


class MemberAt(collections.namedtuple("MemberAt", "fd offset size lines limit")):
    """A marked member to be read from the input file (descriptor ``fd``) at ``offset``, ``size`` bytes long, of
    ``lines`` lines; lines longer than ``limit`` (--max-spill-bytes) are not read."""

    __slots__ = ()


def member_text(fd, member):
    """(text, its long lines as KORA.runio's blocks give them) of ``member`` (a MemberAt), read from its file and
    inflated; raises ValueError with the message where it cannot be read or is corrupt."""
    data = os.pread(fd, member.size, member.offset)
    while 0 < len(data) < member.size:  # a read may give less
        more = os.pread(fd, member.size - len(data), member.offset + len(data))
        if not more:
            break
        data += more
    if len(data) < member.size:
        raise ValueError("the file became shorter while the run read it")
    try:
        text = _converter.inflate_marked_member(data)
    except MemoryError:
        raise ValueError("a gzip member too large to be held in memory") from None
    if len(text) > member.limit + 1:
        return stand_in_for_long_lines(text, member.limit)
    return text, ()


class GzipSource:
    """The text of a gzip input whose compressed bytes ``read_raw(size)`` gives (b"" at their end); ``fail(message)``
    raises where it is cut short or corrupt. A marked member met where ``at_line_start()`` is true is read whole;
    where ``members_apart()`` is true too, the source pauses there instead (``paused``): read returns b"" until
    the caller has taken the marked members (marked_members)."""

    def __init__(self, read_raw, fail):
        self._stream = _converter.GzipStream()
        self._read_raw = read_raw
        self._fail = fail
        self._data = memoryview(b"")  # compressed bytes read and not inflated yet
        self._read_total = 0          # compressed bytes read so far
        self.at_line_start = lambda: False
        self.members_apart = lambda: False
        self.paused = False
        self.position = 0             # while paused: the input's bytes up to the end of the last member taken
        self._may_read_ahead = False  # a thread may inflate ordinary members ahead (read_ahead)
        self._ahead = None            # the queue of the read-ahead thread's pieces while it runs
        self._thread = None
        self._stopping = False
        self._ended = False           # the text was read to its end

    def read(self, size):
        """At most about ``size`` bytes of the text (a marked member's whole text), b"" at its end or paused."""
        try:
            while True:
                if self._ahead is not None:
                    piece = self._ahead.get()
                    if piece is not None and not isinstance(piece, BaseException):
                        return piece
                    self._ahead = None
                    self._thread.join()
                    if piece is not None:
                        raise piece
                text = self._next(size, False)
                if text is not _STREAM:
                    return text
                self._start_thread()
        except _Fault as fault:
            self._fail(str(fault))

    def read_ahead(self):
        """From now on a thread inflates the ordinary members ahead of the reading, up to the next marked member
        (GzipStream.inflate lets go of the interpreter's lock). Call once the process will not fork again."""
        self._may_read_ahead = True

    def _start_thread(self):
        import queue
        import threading
        self._ahead = queue.Queue(AHEAD_PIECES)
        self._thread = threading.Thread(target=self._inflate_ahead, args=(self._ahead,), daemon=True,
                                        name="gzip read-ahead")
        self._thread.start()

    def _inflate_ahead(self, pieces):
        """The read-ahead thread: pieces of text into ``pieces``, then b"" at the end, None before a marked
        member, or what ended it (a _Fault, an error of a read)."""
        import queue
        while True:
            try:
                piece = self._next(AHEAD_BYTES, True)
            except BaseException as error:  # handed to the reading thread, which raises it
                piece = error
            while True:
                try:
                    pieces.put(piece, timeout=0.1)
                    break
                except queue.Full:
                    if self._stopping:
                        return
            if piece is None or not piece or isinstance(piece, BaseException):
                return

    def close(self):
        """Ends the read-ahead thread, if one runs: at once, or once its inflating or reading returns. One that
        waits on a pipe (standard input) for bytes that do not come is left: a daemon thread ends with the
        process, and what it reads after this is dropped."""
        if self._thread is not None:
            self._stopping = True
            self._thread.join(0.5)
            self._thread = self._ahead = None

    def _next(self, size, ahead):
        """As read, by the reading thread, or (``ahead``) by the read-ahead thread, which stops (None) before a
        marked member; _STREAM where the reading thread would inflate and may leave it to the read-ahead thread.
        Raises _Fault."""
        stream = self._stream
        while True:
            if self.paused or self._ended:
                return b""
            marks = self._next_marks() if stream.between_members else None
            if marks is not None and (ahead or self.at_line_start()):
                if ahead:
                    return None
                if self.members_apart():
                    self.paused, self.position = True, self._read_total - len(self._data)
                    return b""
                return self._whole_member(*marks)
            if marks is None and self._may_read_ahead and not ahead:
                return _STREAM
            if not self._data:
                data = self._read_raw(max(size, 1 << 16))
                if not data:
                    if stream.inside_member:
                        self._inflate(b"", size)  # a fault found with the last text is raised first
                        raise _Fault(TRUNCATED)
                    self._ended = True
                    return b""
                self._read_total += len(data)
                self._data = memoryview(data)
            text = self._inflate(self._data, size)
            self._data = self._data[stream.consumed:]
            if text:
                return text

    def _inflate(self, data, size):
        try:
            return self._stream.inflate(data, size)
        except ValueError as error:
            raise _Fault(str(error)) from None

    def _next_marks(self):
        """(size, lines) of the marked member that the bytes not inflated yet start with, else None."""
        want = _converter.MARKED_HEADER_BYTES
        while len(self._data) < want:
            data = self._read_raw(1 << 16)
            if not data:
                break
            self._read_total += len(data)
            self._data = memoryview(bytes(self._data) + data)
        return _converter.member_marks(self._data[:want]) if len(self._data) >= want else None

    def _whole_member(self, size, _lines):
        """The text of the marked member of ``size`` bytes that the bytes not inflated yet start with."""
        parts, held = [self._data], len(self._data)
        while held < size:
            data = self._read_raw(max(size - held, 1 << 16))
            if not data:
                self._fail(TRUNCATED)
            self._read_total += len(data)
            parts.append(data)
            held += len(data)
        data = memoryview(parts[0] if len(parts) == 1 else b"".join(parts))
        self._data = data[size:]
        self._stream.pass_member()
        try:
            return _converter.inflate_marked_member(data[:size])
        except ValueError as error:
            self._fail(str(error))
        except MemoryError:
            self._fail("a gzip member too large to be held in memory")

    def marked_members(self, fd, file_size, limit, seek):
        """The MemberAt of each marked member from where the source paused (``fd`` the input file of
        ``file_size`` bytes, ``limit`` its --max-spill-bytes), found by their headers alone; then the source
        reads on after them (``seek(offset)`` moves the input's reading there, once they are all taken). A member
        whose size runs past the file's end fails (``fail``) as the file's end does."""
        offset = self.position
        want = _converter.MARKED_HEADER_BYTES
        while True:
            marks = _converter.member_marks(os.pread(fd, want, offset))
            if marks is None:
                break
            size, lines = marks
            if size < want + 8:
                self._fail("not a valid gzip stream (a member marked as %d bytes long)" % size)
            if offset + size > file_size:
                self._fail(TRUNCATED)
            offset += size
            self.position = offset
            self._stream.pass_member()
            yield MemberAt(fd, offset - size, size, lines, limit)
        # Read on after them (a reading given up here has ended: nothing to move).
        seek(offset)
        self._data, self._read_total = memoryview(b""), offset
        self.paused = False
