"""The compressed forms an INPUT may take, known by their first bytes whatever the file's name: gzip (inflated
natively, KORA.gzip_input: the usual compressed run), bzip2 and xz (Python's bz2 and lzma), and zstd where Debian's
python3-zstd can be imported. Each member (stream) follows the one before it; after the last only zero bytes may
follow, as tape and block-device copies pad a file: any other bytes there are refused."""

from KORA.gzip_input import GzipSource

__all__ = ["MAGIC_BYTES", "GZIP_MAGIC", "format_of", "unpacker"]

GZIP_MAGIC = b"\x1f\x8b"

# (first bytes, name) of the other forms.
_FORMATS = ((b"BZh", "bzip2"), (b"\xfd7zXZ\x00", "xz"), (b"\x28\xb5\x2f\xfd", "zstd"))

# Bytes of the input's start that tell its form.
MAGIC_BYTES = max(len(magic) for magic, _ in _FORMATS)


def format_of(head):
    """The name of the compressed form that the input starting with ``head`` is in, "gzip" included; None for
    plain text."""
    if head.startswith(GZIP_MAGIC):
        return "gzip"
    for magic, name in _FORMATS:
        if head.startswith(magic):
            return name
    return None


def unpacker(kind, path, read_raw, fail):
    """The function ``read(size)`` giving at most ``size`` bytes of the text of an input in the compressed form
    ``kind`` (b"" at its end), its compressed bytes read by ``read_raw(size)`` (b"" at their end); ``fail(message)``
    raises where the stream is cut short or is not of that form. A form that cannot be read here is refused
    (UsageError)."""
    if kind == "gzip":
        return GzipSource(read_raw, fail).read
    return _Unpacker(kind, path, read_raw, fail).read


def read_zero_padding(data, read_raw):
    """(zero bytes passed over, the bytes after them): ``data`` and what ``read_raw(size)`` reads after it, up to
    the first byte that is not zero (b"" where the input ends first). Memory stays within a read."""
    zeros = 0
    while data:
        rest = data.lstrip(b"\x00")
        zeros += len(data) - len(rest)
        if rest:
            return zeros, rest
        data = read_raw(1 << 16)
    return zeros, b""


class _WholeZstd:
    """A zstd member as python3-zstd reads it: its reader takes a whole stream at once, so the input is held up
    to its end, then unpacked, and handed out in pieces (memory: the whole run)."""

    def __init__(self, zstd):
        self._zstd = zstd
        self._parts = []
        self._text = None
        self._at = 0
        self.unused_data = b""

    @property
    def needs_input(self):
        return self._text is None

    @property
    def eof(self):
        return self._text is not None and self._at >= len(self._text)

    def decompress(self, data, max_length):
        if data:
            self._parts.append(data)
            return b""
        piece = self._text[self._at:self._at + max_length]
        self._at += len(piece)
        return bytes(piece)

    def finish(self):
        """The input ended: the member is unpacked (zstd.Error where it is not whole)."""
        data, self._parts = b"".join(self._parts), []
        self._text = memoryview(self._zstd.decompress(data))


def _decompressor_factory(kind, path):
    """(a function making a decompressor of one member, the errors it raises on a bad stream)."""
    if kind == "bzip2":
        import bz2
        return bz2.BZ2Decompressor, (OSError, EOFError, ValueError)
    if kind == "xz":
        import lzma
        return (lambda: lzma.LZMADecompressor(lzma.FORMAT_XZ)), (lzma.LZMAError, EOFError, ValueError)
    try:
        import zstd
    except ImportError:
        from KORA.errors import UsageError
        raise UsageError("%s is zstd-compressed: reading it needs Python's zstd module (Debian's python3-zstd), "
                         "which is not installed; unpack it with zstd -d first" % path) from None
    return (lambda: _WholeZstd(zstd)), (zstd.Error, ValueError)


class _Unpacker:
    """An input of bzip2, xz or zstd (as unpacker)."""

    def __init__(self, kind, path, read_raw, fail):
        self.kind = kind
        self._new, self._errors = _decompressor_factory(kind, path)
        self._read_raw = read_raw
        self._fail = fail
        self._member = None   # the decompressor of the member being read, None between members
        self._rest = b""      # bytes read past a member's end

    def read(self, size):
        """At most ``size`` bytes of the text, b"" at its end."""
        while True:
            member = self._member
            if member is None:
                data, self._rest = self._rest or self._read_raw(1 << 16), b""
                if not data:
                    return b""
                if not data[0]:  # zeros after the last member (xz allows them between its streams too)
                    zeros, data = read_zero_padding(data, self._read_raw)
                    if not data:
                        return b""
                    if self.kind != "xz" or zeros % 4:
                        self._fail("bytes other than zeros after the end of the %s stream" % self.kind)
                member = self._member = self._new()
            elif member.needs_input:
                data = self._read_raw(1 << 16)
                if not data:
                    if not hasattr(member, "finish"):
                        self._fail("the %s stream ends before its end (a truncated file)" % self.kind)
                    try:
                        member.finish()
                    except self._errors as error:
                        self._fail("not a valid %s stream (%s)" % (self.kind, error))
                    continue
            else:
                data = b""
            try:
                text = member.decompress(data, size)
            except self._errors as error:
                self._fail("not a valid %s stream (%s)" % (self.kind, error))
            if member.eof:  # another member may follow
                self._rest, self._member = member.unused_data, None
            if text:
                return text
