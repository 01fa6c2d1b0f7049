"""Reading runs: the input's lines in blocks, and the datacards."""

import os
import sys
import zlib

from KORA import _converter
from KORA.errors import InputBroken, UsageError
from KORA.wholefiles import DATACARDS_BYTES, read_text

__all__ = ["SERIAL_BLOCK_BYTES", "DEFAULT_MAX_SPILL_BYTES", "LONG_LINE_MARK", "RunReader", "lines_of",
           "long_line_bytes", "read_datacards"]

# The input is read, and handed to the module, in blocks of whole lines of about this many bytes (a line longer
# than a block makes a block of its own): the costs of reading, writing and of the loop are then per block, not per
# spill. A serial run's block is a few dozen spills, which also sets how often the progress bar moves.
SERIAL_BLOCK_BYTES = 256 << 10

# Lines longer than this (--max-spill-bytes) are neither held in memory nor parsed: their spill is an error record.
DEFAULT_MAX_SPILL_BYTES = 64 << 20

# The two first bytes of every gzip stream.
GZIP_MAGIC = b"\x1f\x8b"

# What stands in a block for a line longer than the limit: a NUL byte never starts a line of JSON, and the block
# travels to a worker or the cluster as it is. KORA.seeding writes the line's error record.
LONG_LINE_MARK = b"\x00long line:"


def lines_of(reader):
    """(line number, line) of every non-blank line of ``reader``'s blocks, without its line end."""
    for first, parts, _ in reader.blocks(SERIAL_BLOCK_BYTES):
        line_number = first - 1
        for line in b"".join(parts).split(b"\n"):
            line_number += 1
            if line.strip():
                yield line_number, line.rstrip(b"\r")


def long_line_bytes(line):
    """(the length of the line that ``line`` stands for, the limit) when it is a LONG_LINE_MARK, else None."""
    if not line.startswith(LONG_LINE_MARK):
        return None
    length, _, limit = line[len(LONG_LINE_MARK):].partition(b":")
    return int(length), int(limit)


def _count_line_ends(block):
    """The newlines in ``block``: found one by one with memchr (bytes.find), many times faster on lines of a few
    kilobytes than bytes.count, which compares byte by byte."""
    count, find = 0, block.find
    end = find(b"\n")
    while end >= 0:
        count += 1
        end = find(b"\n", end + 1)
    return count


def _mark(length, limit):
    return LONG_LINE_MARK + b"%d:%d" % (length, limit)


class RunReader:
    """The non-blank lines of a run, numbered from 1 as in the file, read as bytes (the module takes bytes).

    The input is gzip when it starts with gzip's magic bytes, whatever its name; it is a run only when its first
    non-blank line is a JSON object (refused with UsageError otherwise, before any output exists). ``skip``
    spills (non-blank lines) are left out at the start and at most ``max_spills`` are handed out; a line longer
    than ``max_spill_bytes`` is replaced by a LONG_LINE_MARK of its length."""

    def __init__(self, path, max_spill_bytes=DEFAULT_MAX_SPILL_BYTES, skip=0, max_spills=None):
        self.path = path
        self.size = None  # bytes of the file, for the progress bar's estimate; None for a stream
        self.max_spill_bytes = max_spill_bytes
        self._raw = None
        self._owned = path != "-"  # standard input is left open
        try:
            if path == "-":
                if sys.stdin is None:
                    raise UsageError("cannot read standard input: it is closed")
                self._raw = sys.stdin.buffer
            else:
                self._raw = open(path, "rb")
                if os.path.isfile(path):
                    self.size = os.fstat(self._raw.fileno()).st_size
            self._head = self._raw.read(len(GZIP_MAGIC))
        except OSError as error:
            self.close()
            raise UsageError("cannot read %s: %s" % (path, error.strerror or error)) from None
        self._inflate = zlib.decompressobj(wbits=31) if self._head == GZIP_MAGIC else None
        self._inflating = False   # the current gzip member has started
        self._compressed = b""    # compressed bytes not yet inflated
        self._pending = []        # the start of a line (its parts), held back until it ends or is too long
        self._pending_size = 0
        self._long_limit = None
        self._pushed_back = b""   # text read to look at the input's first character, to be read again
        self._long = None         # bytes so far of the too long line being passed over, or None
        self._raw_eof = False
        self._eof = False
        self.line_number = 0      # lines handed out in blocks so far
        # (descriptor, offset) of the last block handed out when its bytes are the file's own from that offset
        # on (a plain file, no line replaced by a LONG_LINE_MARK), else None: other processes may read it there.
        self.block_range = None
        self._lines_read = 0      # complete lines read from the input
        self._skip = skip
        self._spills_left = max_spills
        # Read the start now, so that an input that cannot be read at all, or is not a run, fails before the
        # output is made.
        try:
            self._carry = self._read_first_line()
        except BaseException:
            self.close()
            raise

    @property
    def input_ended(self):
        """Whether the input was read to its end: no block is left after those handed out."""
        return self._eof

    @property
    def spills_ended(self):
        """Whether the last spill allowed (max_spills) was handed out."""
        return self._spills_left == 0

    def position(self):
        """Bytes of the file read so far (of the compressed file for a .gz)."""
        try:
            return self._raw.tell()
        except (OSError, ValueError):
            return None

    def _fail(self, error):
        raise InputBroken("cannot read %s at line %d: %s" % (self.path, self._lines_read + 1, error), self.path)

    def _read_raw(self, size):
        if self._head:
            data, self._head = self._head, b""
            return data
        if self._raw_eof:
            return b""
        try:
            data = self._raw.read1(size)
        except OSError as error:
            self._fail(error.strerror or error)
        if not data:
            self._raw_eof = True
        return data

    def _read_bytes(self, size):
        """At most about ``size`` bytes of the run's text (inflated), b"" at its end."""
        if self._pushed_back:
            data, self._pushed_back = self._pushed_back, b""
            return data
        if self._inflate is None:
            return self._read_raw(size)
        while True:
            data = self._compressed or self._read_raw(max(size, 1 << 16))
            self._compressed = b""
            if not data:
                if self._inflating:
                    self._fail("the gzip stream ends before its end (a truncated file)")
                return b""
            self._inflating = True
            try:
                text = self._inflate.decompress(data, size)
            except zlib.error as error:
                self._fail("not a valid gzip stream (%s)" % error)
            self._compressed = self._inflate.unconsumed_tail
            if self._inflate.eof:  # the end of a member: another may follow
                self._compressed = self._inflate.unused_data
                self._inflate = zlib.decompressobj(wbits=31)
                self._inflating = False
            if text:
                return text

    def _read(self, size):
        """(whole lines of the run's text, their line ends): the line still being read is held back, a line
        longer than max_spill_bytes becomes a LONG_LINE_MARK; (b"", 0) only at the end. The last line of the
        input may lack its line end."""
        limit = self.max_spill_bytes
        while True:
            data = self._read_bytes(size)
            if not data:
                self._eof = True
                if self._long is not None:
                    text, self._long = _mark(self._long, self._long_limit), None
                    return text, 0
                try:
                    text = self._take_pending(b"")
                except MemoryError:
                    return _mark(self._pending_size, 0), 0
                return (_mark(len(text), limit) if len(text) > limit else text), 0
            if self._long is not None:  # passing over the rest of a too long line
                end = data.find(b"\n")
                if end < 0:
                    self._long += len(data)
                    continue
                data = _mark(self._long + end, self._long_limit) + data[end:]
                self._long = None
            end = data.rfind(b"\n") + 1
            try:
                if end == 0:
                    self._pending.append(data)
                    self._pending_size += len(data)
                    if self._pending_size > limit:
                        self._pass_over(self._pending_size, limit)
                    continue
                # One copy of the lines: a slice of a memoryview is none, the join is the copy.
                text = self._take_pending(memoryview(data)[:end] if self._pending else data[:end])
                if len(data) - end > limit:
                    self._pass_over(len(data) - end, limit)
                elif end < len(data):
                    self._pending, self._pending_size = [data[end:]], len(data) - end
            except MemoryError:  # the line cannot be held: passed over like a line too long
                self._pass_over(self._pending_size + len(data), 0)
                continue
            if len(text) > limit + 1:  # one of its lines may be too long
                text = b"\n".join(_mark(len(line), limit) if len(line) > limit else line
                                  for line in text.split(b"\n"))
            line_ends = _count_line_ends(text)
            self._lines_read += line_ends
            return text, line_ends

    def _take_pending(self, end):
        """The line held back, with ``end`` (bytes) after it; nothing is held back then."""
        parts, self._pending, self._pending_size = self._pending, [], 0
        if not parts:
            return end
        parts.append(end)
        return b"".join(parts)

    def _pass_over(self, size, limit):
        """The line held back (``size`` bytes so far) is too long (``limit``; 0: it could not be held in memory):
        it is dropped, and the rest of it read over."""
        self._pending, self._pending_size = [], 0
        self._long, self._long_limit = size, limit

    def _read_first_line(self):
        """The start of the input, up to the end of its first non-blank line, checked to be a JSON object. A
        first line that does not start with "{" is refused as soon as its first character is read (a binary
        file need not be read up to a line end)."""
        looked = []
        while True:
            data = self._read_bytes(1 << 16)
            if not data:
                break
            looked.append(data)
            start = data.lstrip()
            if start:
                if not start.startswith(b"{"):
                    text = b"".join(looked)
                    line_number = text[:len(text) - len(start)].count(b"\n") + 1
                    raise UsageError("%s is not a run of spills: its first line, line %d, is not a JSON object"
                                     % (self.path, line_number))
                break
        self._pushed_back = b"".join(looked)
        parts = []
        while True:
            data, _ = self._read(1 << 16)
            if not data:
                return b"".join(parts)
            parts.append(data)
            if data.strip():
                break
        text = b"".join(parts)
        lines = text.split(b"\n")
        line_number = next(number for number, line in enumerate(lines, 1) if line.strip())
        self._check_first_line(line_number, lines[line_number - 1])
        self._lines_read -= _count_line_ends(text)  # counted again when handed out
        return text

    def _check_first_line(self, line_number, line):
        if long_line_bytes(line) is not None:
            return  # data: its error record says why it was not read
        # A spill that the direct reader reads is a JSON object that json reads too (the reader is the stricter:
        # UTF-8 only, no Inf). So the usual first line costs neither json's import nor json's objects, several
        # times the line's size.
        if _converter.reads_as_spill(line):
            return
        from KORA import _depth
        problem = None
        if not line.lstrip().startswith(b"{"):
            problem = "not a JSON object"
        else:
            try:
                if not isinstance(_depth.loads(line), dict):
                    problem = "not a JSON object"
            except ValueError as error:  # UnicodeDecodeError and NestingError among them
                problem = "not JSON (%s)" % " ".join(str(error).split())
        if problem is not None:
            raise UsageError("%s is not a run of spills: its first line, line %d, is %s"
                             % (self.path, line_number, problem))

    def _trim(self, first, block):
        """The block's lines from the first spill not skipped up to the last one allowed: (first line's number,
        block, bytes of the block before them), or None when none is left."""
        lines = block.split(b"\n")
        start = 0
        while self._skip and start < len(lines):
            if lines[start].strip():
                self._skip -= 1
            start += 1
        end = len(lines)
        if self._spills_left is not None:
            end = start
            while end < len(lines) and self._spills_left > 0:
                if lines[end].strip():
                    self._spills_left -= 1
                end += 1
        if start >= end or not any(line.strip() for line in lines[start:end]):
            return None
        dropped = len(b"\n".join(lines[:start])) + 1 if start else 0
        return first + start, b"\n".join(lines[start:end]) + (b"\n" if end < len(lines) else b""), dropped

    def blocks(self, block_bytes):
        """(number of the block's first line, the block as a list of parts, input position after it): the input
        in blocks of whole lines of about ``block_bytes`` bytes (a number, or a function giving the size of the next
        block). The parts (bytes) make a block that ends with a newline, but for the input's last line maybe; a
        line longer than the size makes a block of its own. Blank lines are in the blocks. Where the input breaks
        off (InputBroken), its whole lines before are handed out, then it is raised unless they hold all spills."""
        carry, self._carry, broken = self._carry, b"", None  # the start of the input, read to check it
        carry_ends = _count_line_ends(carry)
        self._lines_read += carry_ends
        while (carry or not self._eof) and self._spills_left != 0 and broken is None:
            size = block_bytes() if callable(block_bytes) else block_bytes
            parts, held, line_ends = [carry] if carry else [], len(carry), carry_ends
            carry, carry_ends = b"", 0
            # About the size: one read of it falls short of it by the line it cut, which waits for the next
            # block; reading again for that line would make every block two parts, joined by a copy.
            enough = size - size // 8
            while not self._eof and held < enough:
                try:
                    data, ends = self._read(max(size - held, 1 << 16))
                except InputBroken as error:
                    broken = error
                    break
                if data:
                    parts.append(data)
                    held += len(data)
                    line_ends += ends
            if not parts:
                break
            ends_with_line_end = parts[-1][-1:] == b"\n"
            first = self.line_number + 1
            self.line_number += line_ends + (0 if ends_with_line_end else 1)
            start = self._block_start(parts)
            if self._skip or self._spills_left is not None:
                trimmed = self._trim(first, b"".join(parts))
                if trimmed is None:
                    continue
                first, block, dropped = trimmed
                parts = [block]
                if start is not None:
                    start += dropped
            self.block_range = None if start is None else (self._raw.fileno(), start)
            yield first, parts, self.position()
        if broken is not None and self._spills_left != 0:
            raise broken

    def _block_start(self, parts):
        """The offset in the file of the block of ``parts`` just read, when its bytes are the file's own."""
        # A mark starts with a NUL byte, which memchr finds many times faster than the whole mark.
        if self.size is None or self._inflate is not None or \
                any(b"\0" in part and LONG_LINE_MARK in part for part in parts):
            return None
        try:
            end = self._raw.tell()
        except (OSError, ValueError):
            return None
        # What was read from the file and is not in a block yet: the start of the line being read, or of the too
        # long line being passed over.
        end -= len(self._head) + len(self._pushed_back) + self._pending_size + (self._long or 0)
        return end - sum(len(part) for part in parts)

    def __iter__(self):
        """(line number, line) of every non-blank line, without its line end."""
        return lines_of(self)

    def close(self):
        if self._raw is not None and self._owned:
            self._raw.close()


def read_datacards(path):
    """The datacards text: the file's content, or "{}" without a file. Refused unless it is a JSON object."""
    if path is None:
        return "{}"
    try:
        text = read_text(path, DATACARDS_BYTES, "datacards")
    except (OSError, UnicodeDecodeError) as error:  # FileTooLarge among them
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
