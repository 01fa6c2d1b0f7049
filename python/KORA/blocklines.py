"""The lines of a block of a run's text (bytes of whole lines): its spills (non-blank lines), its line ends and its
lines too long, each found by a search in C, so that a blank line costs no step of Python's; and LongLine, what
a line too long to be read is. A block's long lines are (index of the line in the block, from 0; its LongLine),
in order: what is too long is said beside a block's bytes, never by them."""

import collections
import re

__all__ = ["LONG_LINE_STAND_IN", "NOT_BLANK", "LongLine", "block_spills", "count_line_ends", "spill_lines",
           "stand_in_for_long_lines", "trim"]

# What stands in a block for a line too long to be read, whose bytes are not held: a line of one byte, never
# read (a block's long lines say which lines they are).
LONG_LINE_STAND_IN = b"-"

# The first byte of a line that is not blank (white space as bytes.strip() strips it).
NOT_BLANK = re.compile(rb"[^ \t\n\r\x0b\x0c]")


class LongLine(collections.namedtuple("LongLine", "length limit")):
    """A line not read: ``length`` bytes, more than the limit ``limit`` (--max-spill-bytes); or, with ``limit``
    0, a line that could not be held in memory, of ``length`` bytes and more. Its spill is the error record of
    ``message``."""

    __slots__ = ()

    @property
    def message(self):
        if self.limit:
            return "the spill's line is %d bytes long, more than --max-spill-bytes %d: not read" % self
        return "the spill's line (%d bytes and more) could not be held in memory: not read" % self.length


def spill_lines(block):
    """(start, end) of every non-blank line of ``block``, its line end not included, in order."""
    search, find = NOT_BLANK.search, block.find
    position = 0
    while True:
        found = search(block, position)
        if found is None:
            return
        start = block.rfind(b"\n", 0, found.start()) + 1
        end = find(b"\n", found.start())
        if end < 0:
            end = len(block)
        yield start, end
        position = end + 1


def block_spills(first_line_number, block, long_lines):
    """(line number, line) of every spill of ``block``, whose first line is ``first_line_number``: a non-blank
    line without its line end, a line too long as its LongLine."""
    long_at = dict(long_lines)
    line_number, counted = first_line_number, 0  # the line at offset ``counted`` is line ``line_number``
    for start, end in spill_lines(block):
        line_number += block.count(b"\n", counted, start)
        counted = start
        yield line_number, long_at.get(line_number - first_line_number) or block[start:end].rstrip(b"\r")


def count_line_ends(block):
    """The newlines in ``block``: found one by one with memchr (bytes.find), many times faster on lines of a few
    kilobytes than bytes.count, which compares byte by byte; but where the lines are short (blank lines), a step
    of Python's a line costs more than bytes.count's compare a byte, which then counts the rest."""
    count, find = 0, block.find
    end = find(b"\n")
    checked = 0  # where the last look at the lines' length was
    while end >= 0:
        count += 1
        if count & 1023 == 0:  # every 1024 lines: shorter than 256 bytes on average?
            if end - checked < 1024 * 256:
                return count + block.count(b"\n", end + 1)
            checked = end
        end = find(b"\n", end + 1)
    return count


def stand_in_for_long_lines(text, limit):
    """(``text`` with LONG_LINE_STAND_IN in the place of each of its lines longer than ``limit`` bytes, their
    long lines). A look back from ``limit`` bytes ahead (memrchr) passes over all the lines that end before,
    however short."""
    pieces, long_lines, kept, index = [], [], 0, 0
    position, size = 0, len(text)
    while size - position > limit:
        last = text.rfind(b"\n", position, position + limit + 1)
        if last >= 0:
            position = last + 1
            continue
        end = text.find(b"\n", position + limit + 1)
        if end < 0:
            end = size
        index += text.count(b"\n", kept, position)
        long_lines.append((index, LongLine(end - position, limit)))
        pieces += (memoryview(text)[kept:position], LONG_LINE_STAND_IN)
        kept = position = end
    if not pieces:
        return text, long_lines
    pieces.append(memoryview(text)[kept:])
    return b"".join(pieces), long_lines


def trim(first_line_number, block, long_lines, skip, spills_left):
    """The lines of ``block`` (its long lines ``long_lines``) from the first spill past ``skip`` ones up to the
    last of ``spills_left`` (None: all): ((first line's number, block, its long lines, bytes of the block before
    them) or None when no spill is left, the spills still to skip, the spills still allowed)."""
    begin, finish, kept = 0, len(block), 0
    for start, end in spill_lines(block):
        if skip:
            skip -= 1
            begin = end + 1
            continue
        kept += 1
        if spills_left is not None:
            spills_left -= 1
            if spills_left == 0:
                finish = min(end + 1, len(block))
                break
    if not kept:
        return None, skip, spills_left
    dropped_lines = block.count(b"\n", 0, begin)
    block = block[begin:finish]
    lines = block.count(b"\n") + (block[-1:] != b"\n")
    long_lines = tuple((index - dropped_lines, line) for index, line in long_lines
                       if 0 <= index - dropped_lines < lines)
    return (first_line_number + dropped_lines, block, long_lines, begin), skip, spills_left
