"""Reading and writing runs: the input's lines in blocks, the output stream, the datacards."""

import os
import sys
import zlib

from KORA.errors import UsageError

__all__ = ["SERIAL_BLOCK_BYTES", "RunReader", "open_output", "read_datacards"]

# The input is read, and handed to the module, in blocks of whole lines of about this many bytes (a line longer
# than a block makes a block of its own): the costs of reading, writing and of the loop are then per block, not per
# spill. A serial run's block is a few dozen spills, which also sets how often the progress bar moves.
SERIAL_BLOCK_BYTES = 256 << 10


def _count_line_ends(block):
    """The newlines in ``block``: found one by one with memchr (bytes.find), many times faster on lines of a few
    kilobytes than bytes.count, which compares byte by byte."""
    count, find = 0, block.find
    end = find(b"\n")
    while end >= 0:
        count += 1
        end = find(b"\n", end + 1)
    return count


class RunReader:
    """The non-blank lines of a run, numbered from 1 as in the file, read as bytes (the module takes bytes)."""

    def __init__(self, path):
        self.path = path
        self.size = None  # bytes of the file, for the progress bar's estimate; None for a stream
        try:
            if path == "-":
                self._raw = sys.stdin.buffer
            else:
                self._raw = open(path, "rb")
                if os.path.isfile(path):
                    self.size = os.fstat(self._raw.fileno()).st_size
        except OSError as error:
            raise UsageError("cannot read %s: %s" % (path, error.strerror or error)) from None
        self._stream = self._raw
        if path.endswith(".gz"):
            import gzip
            self._stream = gzip.GzipFile(fileobj=self._raw, mode="rb")
        self.line_number = 0  # lines handed out in blocks so far
        self._eof = False
        # Read the start now, so that an input that cannot be read at all fails before the output is made.
        self._carry = self._read(1 << 16)

    def position(self):
        """Bytes of the file read so far (of the compressed file for a .gz)."""
        try:
            return self._raw.tell()
        except (OSError, ValueError):
            return None

    def _read(self, size):
        """At most ``size`` bytes, at least one unless at the end, without waiting for more than a stream has."""
        try:
            data = self._stream.read1(size)
        except (OSError, EOFError, zlib.error) as error:  # gzip.BadGzipFile is an OSError
            raise UsageError("cannot read %s at line %d: %s"
                             % (self.path, self.line_number + 1, error)) from None
        if not data:
            self._eof = True
        return data

    def blocks(self, block_bytes):
        """(number of the block's first line, the block as a list of parts, input position after it): the input
        in blocks of whole lines of about ``block_bytes`` bytes (a number, or a function giving the size of the next
        block). The parts (bytes or memoryviews, not copied into one) make a block that ends with a newline, but for
        the input's last line maybe; a line longer than the size makes a block of its own. Blank lines are in the
        blocks."""
        carry, self._carry = self._carry, b""  # carry: the start of a line, without a newline
        while carry or not self._eof:
            size = block_bytes() if callable(block_bytes) else block_bytes
            parts, held, line_ends = [carry] if carry else [], len(carry), 0
            while not self._eof and (held < size or not line_ends):
                data = self._read(max(size - held, 1 << 16))
                if data:
                    parts.append(data)
                    held += len(data)
                    line_ends += _count_line_ends(data)
            if self._eof:  # all of it
                carry = b""
                if not parts:
                    return
                ends_with_line_end = parts[-1][-1:] == b"\n"
            else:  # up to the last line end; the rest starts the next block
                last = len(parts) - 1
                while parts[last].rfind(b"\n") < 0:
                    last -= 1
                cut = parts[last].rfind(b"\n") + 1
                carry = b"".join([parts[last][cut:]] + parts[last + 1:])
                parts[last:] = [memoryview(parts[last])[:cut]] if cut < len(parts[last]) else [parts[last]]
                ends_with_line_end = True
            first = self.line_number + 1
            self.line_number += line_ends + (0 if ends_with_line_end else 1)
            yield first, parts, self.position()

    def __iter__(self):
        """(line number, line) of every non-blank line, without its line end."""
        for first, parts, _ in self.blocks(SERIAL_BLOCK_BYTES):
            line_number = first - 1
            for line in b"".join(parts).split(b"\n"):
                line_number += 1
                if line.strip():
                    yield line_number, line.rstrip(b"\r")

    def close(self):
        if self._raw is not sys.stdin.buffer:
            self._raw.close()


def open_output(path):
    """A binary stream for OUTPUT: a file, its gzip compression, or the process's standard output.

    For standard output the process's file descriptor 1 is moved aside first and replaced by standard error, so
    that what the module prints (it writes to C++'s standard output) cannot mix with the spills.
    """
    if path == "-":
        sys.stdout.flush()
        spill_fd = os.dup(1)
        os.dup2(2, 1)
        return os.fdopen(spill_fd, "wb", buffering=1 << 20)
    try:
        raw = open(path, "wb")
    except OSError as error:
        raise UsageError("cannot write %s: %s" % (path, error.strerror or error)) from None
    if path.endswith(".gz"):
        import gzip
        # Level 6: most of the size of level 9 at a fraction of its time; no name or time in the header.
        return gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=6, mtime=0)
    return raw


def read_datacards(path):
    """The datacards text: the file's content, or "{}" without a file. Refused unless it is a JSON object."""
    if path is None:
        return "{}"
    try:
        with open(path, "r", encoding="utf-8") as stream:
            text = stream.read()
    except (OSError, UnicodeDecodeError) as error:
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
