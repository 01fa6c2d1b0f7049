"""Reading runs: the input's lines in blocks.

    reader = RunReader("run.jsonl.gz", skip=10, max_spills=100)
    try:
        for first_line_number, parts, long_lines, position in reader.blocks(SERIAL_BLOCK_BYTES):
            ...  # b"".join(parts): whole lines, the first of them line first_line_number
    finally:
        reader.close()
"""

import collections
import os
import sys

from KORA.bounded_files import read_datacards  # offered here too: a run's other input
from KORA.blocklines import (LONG_LINE_STAND_IN, LongLine, NOT_BLANK, block_spills, count_line_ends,
                             stand_in_for_long_lines, trim)
from KORA.decompressors import MAGIC_BYTES, format_of, unpacker
from KORA.gzip_input import GzipSource
from KORA.run_start import first_line_problem, text_after_byte_order_mark
from KORA.errors import InputBroken, UsageError
from KORA.linenames import input_name

__all__ = ["SERIAL_BLOCK_BYTES", "DEFAULT_MAX_SPILL_BYTES", "RunReader", "lines_of", "read_datacards"]

# The input is read, and handed to the module, in blocks of whole lines of about this many bytes (a line longer
# than a block makes a block of its own): the costs of reading, writing and of the loop are then per block, not per
# spill. A serial run's block is a few dozen spills, which also sets how often the progress bar moves.
SERIAL_BLOCK_BYTES = 256 << 10

# Lines longer than this (--max-spill-bytes) are neither held in memory nor parsed: their spill is an error record.
DEFAULT_MAX_SPILL_BYTES = 64 << 20

def lines_of(reader):
    """(line number, line) of every non-blank line of ``reader``'s blocks, without its line end; a line too long
    as its LongLine."""
    for first, parts, long_lines, _ in reader.blocks(SERIAL_BLOCK_BYTES):
        yield from block_spills(first, b"".join(parts), long_lines)


class RunReader:
    """The non-blank lines of a run, numbered from 1 as in the file, read as bytes (the module takes bytes).

    The input is gzip (or bzip2, xz, zstd: KORA.decompressors) when it starts with that form's magic bytes,
    whatever its name; a byte-order mark at the start of its text is passed over. It is a run only when its first
    non-blank line is a JSON object (refused with UsageError otherwise, before any output exists). ``skip``
    spills (non-blank lines) are left out at the start and at most ``max_spills`` are handed out; a line longer
    than ``max_spill_bytes`` is not held: its block says so beside its bytes (blocks). Memory stays within about
    a block and a line, whatever the lines: blank ones are never gathered."""

    def __init__(self, path, max_spill_bytes=DEFAULT_MAX_SPILL_BYTES, skip=0, max_spills=None):
        self.path = path
        self.size = None  # bytes of the file, for the progress bar's estimate; None for a stream
        self.max_spill_bytes = max_spill_bytes
        self._raw = None
        self._gzip = None         # the GzipSource of a gzip input
        self._apart = False       # marked gzip members are handed out apart (hand_out_members)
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
            self._head = self._raw.read(MAGIC_BYTES)
        except OSError as error:
            self.close()
            raise UsageError("cannot read %s: %s" % (input_name(path), error.strerror or error)) from None
        # The text is read by one of these, chosen once: plain and gzip, the usual runs, cost no step more.
        self.compression = format_of(self._head)
        if self.compression is None:
            self._read_text = self._read_raw
        elif self.compression == "gzip":
            self._gzip = GzipSource(self._read_raw, self._fail)
            self._gzip.at_line_start = lambda: not self._pending and self._long is None
            self._gzip.members_apart = lambda: self._apart and not self.spills_to_skip and self.spills_left is None
            self._read_text = self._gzip.read
        else:
            try:
                self._read_text = unpacker(self.compression, path, self._read_raw, self._fail)
            except BaseException:
                self.close()
                raise
        self._pending = []        # the start of a line (its parts), held back until it ends or is too long
        self._pending_size = 0
        self._long_limit = None
        self._long_lines = collections.deque()  # (line number, LongLine) of lines too long not yet in a block
        self._pushed_back = b""   # text read to look at the input's first character, to be read again
        self._long = None         # bytes so far of the too long line being passed over, or None
        self._raw_eof = False
        self._eof = False
        self.line_number = 0      # lines passed so far: handed out in blocks, or blank before the first line
        # (descriptor, offset) of the last block handed out when its bytes are the file's own from that offset
        # on (a plain file, no line too long in it), else None: other processes may read it there.
        self.block_range = None
        self._lines_read = 0      # complete lines read from the input
        # The spills still to be left out before the first one handed out, and those still to be handed out
        # (None: all): a run of several inputs sets them before it reads a reader's blocks, and reads them back.
        self.spills_to_skip = skip
        self.spills_left = max_spills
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
        return self.spills_left == 0

    def position(self):
        """Bytes of the file read so far (of the compressed file for a compressed one)."""
        if self._paused():
            return self._gzip.position
        try:
            return self._raw.tell()
        except (OSError, ValueError):
            return None

    def _fail(self, error):
        name = input_name(self.path)
        raise InputBroken("cannot read %s at line %d: %s" % (name, self._lines_read + 1, error), self.path)

    def _paused(self):
        """Whether the gzip source stands before marked members to be handed out apart."""
        return self._gzip is not None and self._gzip.paused

    def hand_out_members(self):
        """Lets the blocks be the marked members of a gzip file, without parts, block_range their MemberAt: whoever
        seeds one inflates it. Not while --skip or -n count spills (a member's lines need not all be spills)."""
        self._apart = self._gzip is not None and self.size is not None

    def read_ahead_in_thread(self):
        """Lets a thread inflate a gzip input ahead of the reading (KORA.gzip_input); once no fork follows."""
        if self._gzip is not None:
            self._gzip.read_ahead()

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
        return self._read_text(size)

    def _read(self, size):
        """(whole lines of the run's text, their line ends): the line still being read is held back, a line
        longer than max_spill_bytes is not held: LONG_LINE_STAND_IN takes its place and its LongLine goes to
        _long_lines; (b"", 0) only at the end. The last line of the input may lack its line end."""
        limit = self.max_spill_bytes
        while True:
            data = self._read_bytes(size)
            if not data:
                if self._paused():  # marked members next: the text before them is all handed out
                    return b"", 0
                self._eof = True
                if self._long is not None:
                    self._note_long_line(0, self._long, self._long_limit)
                    self._long = None
                    return LONG_LINE_STAND_IN, 0
                try:
                    text = self._take_pending(b"")
                except MemoryError:
                    self._note_long_line(0, self._pending_size, 0)
                    self._pending, self._pending_size = [], 0
                    return LONG_LINE_STAND_IN, 0
                if len(text) > limit:
                    self._note_long_line(0, len(text), limit)
                    return LONG_LINE_STAND_IN, 0
                return text, 0
            if self._long is not None:  # passing over the rest of a too long line
                end = data.find(b"\n")
                if end < 0:
                    self._long += len(data)
                    continue
                self._note_long_line(0, self._long + end, self._long_limit)
                data = LONG_LINE_STAND_IN + data[end:]
                self._long = None
            end = data.rfind(b"\n") + 1
            if end == 0:
                self._pending.append(data)
                self._pending_size += len(data)
                if self._pending_size > limit:
                    self._pass_over(self._pending_size, limit)
                continue
            text = None
            if self._pending:
                try:
                    # One copy of the lines: a slice of a memoryview is none, the join is the copy.
                    text = self._take_pending(memoryview(data)[:end])
                except MemoryError:  # the line cannot be held: passed over like a line too long
                    line_end = data.find(b"\n")
                    self._note_long_line(0, self._pending_size + line_end, 0)
                    self._pending, self._pending_size = [], 0
                    text = LONG_LINE_STAND_IN + data[line_end:end]
            if text is None:
                text = data[:end]
            if len(data) - end > limit:
                self._pass_over(len(data) - end, limit)
            elif end < len(data):
                self._pending, self._pending_size = [data[end:]], len(data) - end
            if len(text) > limit + 1:  # one of its lines may be too long
                text, long_lines = stand_in_for_long_lines(text, limit)
                for index, line in long_lines:
                    self._note_long_line(index, *line)
            line_ends = count_line_ends(text)
            self._lines_read += line_ends
            return text, line_ends

    def _note_long_line(self, index, length, limit):
        """The line ``index`` (from 0) of the text that _read returns next is too long (LongLine)."""
        self._long_lines.append((self._lines_read + 1 + index, LongLine(length, limit)))

    def _take_pending(self, end):
        """The line held back, with ``end`` (bytes) after it; nothing is held back then (but after a
        MemoryError)."""
        if not self._pending:
            return end
        text = b"".join(self._pending + [end])
        self._pending, self._pending_size = [], 0
        return text

    def _pass_over(self, size, limit):
        """The line held back (``size`` bytes so far) is too long (``limit``; 0: it could not be held in memory):
        it is dropped, and the rest of it read over."""
        self._pending, self._pending_size = [], 0
        self._long, self._long_limit = size, limit

    def _read_first_line(self):
        """The start of the input, from its first non-blank line to the end of that line, the line checked to be a
        JSON object (a line too long is data: its spill is the error record). The blank lines before it are
        counted and dropped as they are read, never gathered. A first line that does not start with "{" is
        refused as soon as its first character is read (a binary file need not be read up to a line end)."""
        self._pushed_back = text_after_byte_order_mark(self._read_bytes)  # no part of the first line
        search = NOT_BLANK.search
        line_start, held = [], 0  # the white space read of the line being read
        while True:
            data = self._read_bytes(1 << 16)
            if not data:
                break
            found = search(data)
            blank_end = data.rfind(b"\n", 0, len(data) if found is None else found.start()) + 1
            if blank_end:  # whole blank lines
                blank_lines = data.count(b"\n", 0, blank_end)
                self._lines_read += blank_lines
                self.line_number += blank_lines
                line_start, held = [], 0
            if blank_end < len(data):
                line_start.append(data[blank_end:])
                held += len(data) - blank_end
            if found is not None:
                if data[found.start()] != ord("{"):
                    raise UsageError("%s is not a run of spills: its first line, line %d, is not a JSON object"
                                     % (input_name(self.path), self._lines_read + 1))
                break
            if held > self.max_spill_bytes:  # a line of white space too long to hold: passed over as any line
                self._pass_over(held, self.max_spill_bytes)
                line_start = []
                break
        self._pushed_back = b"".join(line_start)
        while True:
            text, line_ends = self._read(1 << 16)
            if not text or self._long_lines or search(text) is not None or text[-1:] != b"\n":
                break
            self.line_number += line_ends  # blank lines only (after a long one of white space)
        found = search(text)
        if found is not None:
            start = text.rfind(b"\n", 0, found.start()) + 1
            line_number = self._lines_read - line_ends + 1 + text.count(b"\n", 0, start)
            if not self._long_lines or self._long_lines[0][0] != line_number:
                end = text.find(b"\n", start)
                problem = first_line_problem(text[start:end if end >= 0 else len(text)])
                if problem is not None:
                    raise UsageError("%s is not a run of spills: its first line, line %d, is %s"
                                     % (input_name(self.path), line_number, problem))
        self._lines_read -= line_ends  # counted again when handed out
        return text

    def blocks(self, block_bytes):
        """(number of the block's first line, the block as a list of parts, its long lines, input position after
        it): the input in blocks of whole lines of about ``block_bytes`` bytes (a number, or a function giving the
        size of the next block). The parts (bytes) make a block that ends with a newline, but for the input's last
        line maybe; a line longer than the size makes a block of its own. Blank lines are in the blocks (but those
        before the first line). A line too long to be read is LONG_LINE_STAND_IN in the block, and one of its long
        lines (KORA.blocklines). Where the input breaks off (InputBroken), its whole lines before are handed out,
        then it is raised unless they hold all spills."""
        carry, self._carry, broken = self._carry, b"", None  # the start of the input, read to check it
        carry_ends = count_line_ends(carry)
        self._lines_read += carry_ends
        while (carry or not self._eof) and self.spills_left != 0 and broken is None:
            if self._paused():
                try:
                    yield from self._member_blocks()
                except InputBroken as error:
                    broken = error
                continue
            size = block_bytes() if callable(block_bytes) else block_bytes
            parts, held, line_ends = [carry] if carry else [], len(carry), carry_ends
            carry, carry_ends = b"", 0
            # About the size: one read of it falls short of it by the line it cut, which waits for the next
            # block; reading again for that line would make every block two parts, joined by a copy.
            enough = size - size // 8
            while not self._eof and held < enough and not self._paused():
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
                if self._paused():
                    continue
                break
            ends_with_line_end = parts[-1][-1:] == b"\n"
            first = self.line_number + 1
            self.line_number += line_ends + (0 if ends_with_line_end else 1)
            long_lines = []
            while self._long_lines and self._long_lines[0][0] <= self.line_number:
                number, line = self._long_lines.popleft()
                long_lines.append((number - first, line))
            long_lines = tuple(long_lines)
            start = None if long_lines else self._block_start(parts)
            if self.spills_to_skip or self.spills_left is not None:
                trimmed, self.spills_to_skip, self.spills_left = trim(first, b"".join(parts), long_lines,
                                                                      self.spills_to_skip, self.spills_left)
                if trimmed is None:
                    continue
                first, block, long_lines, dropped = trimmed
                parts = [block]
                if start is not None:
                    start += dropped
            self.block_range = None if start is None else (self._raw.fileno(), start)
            yield first, parts, long_lines, self.position()
        if broken is not None and self.spills_left != 0:
            raise broken

    def _member_blocks(self):
        """The blocks of the marked members where the gzip source paused, found by their headers (no parts)."""
        for member in self._gzip.marked_members(self._raw.fileno(), self.size, self.max_spill_bytes, self._raw.seek):
            first = self.line_number + 1
            self.line_number += member.lines
            self._lines_read += member.lines
            self.block_range = member
            yield first, [], (), self._gzip.position
        self._head, self._raw_eof = b"", False  # read on from where the members end

    def _block_start(self, parts):
        """The offset in the file of the block of ``parts`` just read (no line too long in it), when its bytes are
        the file's own."""
        if self.size is None or self.compression is not None:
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
        if self._gzip is not None:
            self._gzip.close()
        if self._raw is not None and self._owned:
            self._raw.close()
