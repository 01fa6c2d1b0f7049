"""A gzip INPUT, inflated natively (ISA-L, KORA._converter.GzipStream): an ordinary member as a stream, a marked
member (its size and line count in its header, as the pipeline's own .gz outputs carry them) whole, or handed to
the -j workers to inflate where they seed it.

    source = GzipSource(read_raw, fail)       # read_raw(size) -> compressed bytes; fail(message) raises
    source.at_line_start = lambda: ...         # whether the text handed out so far ends with a whole line
    source.members_apart = lambda: ...         # whether marked members go to the workers now
    text = source.read(size)                   # b"" at the end (or where it pauses: source.paused)
    for member in source.marked_members(fd, file_size, limit, seek):   # once paused: MemberAt of each, then it reads on
        ...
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
    with ``members_apart`` set, the source pauses there instead (``paused``): read returns b"" until the caller
    has taken the marked members (marked_members)."""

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

    def read(self, size):
        """At most about ``size`` bytes of the text (a marked member's whole text), b"" at its end or paused."""
        stream = self._stream
        while True:
            if self.paused:
                return b""
            if stream.between_members and self.at_line_start():
                marks = self._next_marks()
                if marks is not None:
                    if self.members_apart():
                        self.paused, self.position = True, self._read_total - len(self._data)
                        return b""
                    return self._whole_member(*marks)
            if not self._data:
                data = self._read_raw(max(size, 1 << 16))
                if not data:
                    if stream.inside_member:
                        self._inflate(b"", size)  # a fault found with the last text is raised first
                        self._fail(TRUNCATED)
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
            self._fail(str(error))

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
        reads on after them (``seek(offset)`` moves the input's reading there). A member whose size runs past
        the file's end fails (``fail``) as the file's end does."""
        offset = self.position
        want = _converter.MARKED_HEADER_BYTES
        try:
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
        finally:
            seek(offset)
            self._data, self._read_total = memoryview(b""), offset
            self.paused = False
