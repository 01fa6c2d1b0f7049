"""The gzip members of a run whose OUTPUT is compressed: the blocks of the run cut again, each the lines of one
member, by a rule of the input's text alone, so that the members, and so the compressed output, are the same
bytes whatever cuts the reading made (serial, -j N, the cluster); and the serial run's loop, which compresses a
block's member while it seeds the next.

    for first_line_number, parts, long_lines, position, in_file in member_blocks(blocks):
        member = gzip_member(output_of_the_block)   # where it is seeded (KORA._converter)
    seed_serially(seeder, reader, emit_block, with_seed_values, block_bytes, True, interrupts.deferred)
    for first_spill, last_spill, block, long_lines, position in member_batches(reader, block_bytes): ...

The rule: a member's block closes after the line that brings it to at least MEMBER_INPUT_BYTES bytes of the
reader's text (a line too long to be read counts as its stand-in), at the end of an input's text, and where
the line numbers jump (blank lines that are in no block). Each block's output is then one member
(KORA._converter.gzip_member), wherever it is seeded.
"""

import collections

from KORA._converter import MemberCompressor, gzip_member
from KORA.blocklines import spill_lines

__all__ = ["MEMBER_INPUT_BYTES", "gzip_member", "member_batches", "member_blocks", "seed_serially"]

# Bytes of input text a member holds at least (its output is about a quarter longer): large enough that a
# member costs little in size (1.16 times gzip -6 at this size, 1.20 at a quarter of it, each member starting
# with no history), small enough that a run's members spread over many workers and hold little memory.
MEMBER_INPUT_BYTES = 256 << 10


class _Unit:
    """The lines of a member's block gathered so far: its first line's number, parts, size, lines, long lines
    (index in the block, LongLine), and where its bytes lie in the input file ((descriptor, offset) or None)."""

    __slots__ = ("first", "parts", "size", "lines", "long_lines", "in_file")

    def __init__(self, first, in_file):
        self.first, self.parts, self.size, self.lines, self.long_lines, self.in_file = first, [], 0, 0, [], in_file

    def add(self, piece, lines, long_lines, in_file):
        """Appends ``piece`` (``lines`` lines, ``long_lines`` indexed from its start), which lies at
        ``in_file`` in the input file (or None)."""
        if self.in_file is not None and (in_file is None or in_file != (self.in_file[0],
                                                                         self.in_file[1] + self.size)):
            self.in_file = None  # not one stretch of the file: its bytes go to the worker
        self.long_lines.extend((index + self.lines, line) for index, line in long_lines)
        self.parts.append(piece)
        self.size += len(piece)
        self.lines += lines

    def item(self, position):
        return self.first, self.parts, tuple(self.long_lines), position, self.in_file


def _line_ends(block, start, end):
    """The newlines in block[start:end]: found one by one (memchr), many times faster than bytes.count on lines of
    kilobytes, until they turn out short (KORA.blocklines.count_line_ends)."""
    count, find = 0, block.find
    at = find(b"\n", start, end)
    while at >= 0:
        count += 1
        if count == 256 and at - start < 256 * 256:
            return count + block.count(b"\n", at + 1, end)
        at = find(b"\n", at + 1, end)
    return count


def member_blocks(blocks, member_bytes=MEMBER_INPUT_BYTES):
    """The blocks of ``blocks`` (first line's number, parts, long lines, input position after it, in_file:
    where the block lies in the input file, or None) cut again at the ends of members (see the module). A block
    made of parts of several is given the input position of the last of them."""
    unit = None
    for first, parts, long_lines, position, in_file in blocks:
        block = parts[0] if len(parts) == 1 else b"".join(parts)
        if unit is not None and first != unit.first + unit.lines:
            yield unit.item(position)
            unit = None
        start, start_line = 0, 0  # where the rest of the block starts, and its line there
        while start < len(block):
            if unit is None:
                unit = _Unit(first + start_line, in_file and (in_file[0], in_file[1] + start))
            end = block.find(b"\n", start + max(member_bytes - unit.size, 1) - 1)
            cut = len(block) if end < 0 else end + 1
            lines = _line_ends(block, start, cut)
            if cut == len(block) and block[-1:] != b"\n":
                lines += 1  # the input's last line, without its line end: the member ends with it
            piece = memoryview(block)[start:cut] if start or cut < len(block) else block
            unit.add(piece, lines, [(index - start_line, line) for index, line in long_lines
                                    if start_line <= index < start_line + lines],
                     in_file and (in_file[0], in_file[1] + start))
            if end >= 0 or block[-1:] != b"\n":
                yield unit.item(position)
                unit = None
            start, start_line = cut, start_line + lines
    if unit is not None:
        yield unit.item(position)


def _serial_blocks(reader, block_bytes):
    for first, parts, long_lines, position in reader.blocks(block_bytes):
        yield first, parts, long_lines, position, None


def member_batches(reader, block_bytes):
    """The cluster's batches of ``reader`` (its blocks of about ``block_bytes``) for a compressed OUTPUT: each
    the block of one member, as KORA.cluster's batches are, (numbers of its first and last spill, its bytes, its
    long lines, input position after it); a block of blank lines only, which makes no member, is left out."""
    for first, parts, long_lines, position, _ in member_blocks(_serial_blocks(reader, block_bytes)):
        block = b"".join(parts)
        spills = [start for start, _ in spill_lines(block)]
        if spills:  # the batch starts at its first spill, as the cluster's batches do
            dropped = block.count(b"\n", 0, spills[0])
            yield (first + dropped, first + block.count(b"\n", 0, spills[-1]), block[spills[0]:],
                   tuple((index - dropped, line) for index, line in long_lines), position)


def seed_serially(seeder, reader, emit_block, with_seed_values, block_bytes, compressed, deferred):
    """Seeds ``reader``'s blocks of about ``block_bytes``, handing each block's output and Counts to
    ``emit_block(output, counts, position)`` in order. ``compressed``: the blocks are cut at the members' ends and
    each output is its member, emitted once the next block is seeded (or the run ends, or stops: what was seeded
    before is emitted first); ``deferred()`` (KORA.interrupts) makes a signal wait while a block is handed on, so
    that a stop never drops a block that later ones follow."""
    if not compressed:
        for first, parts, long_lines, position in reader.blocks(block_bytes):
            emit_block(*seeder.seed_block(first, b"".join(parts), with_seed_values, long_lines), position)
        return
    compressor = MemberCompressor()  # its thread compresses a block while the next is seeded
    pending = collections.deque()  # (counts, position) of the blocks put to it
    try:
        for first, parts, long_lines, position, _ in member_blocks(_serial_blocks(reader, block_bytes)):
            output, counts = seeder.seed_block(first, b"".join(parts), with_seed_values, long_lines)
            with deferred():
                compressor.put(output)
                pending.append((counts, position))
            if len(pending) > 1:
                with deferred():
                    emit_block(compressor.take(), *pending.popleft())
    finally:  # a stop or a failure too: the blocks seeded before are emitted first
        while pending:
            with deferred():
                emit_block(compressor.take(), *pending.popleft())
