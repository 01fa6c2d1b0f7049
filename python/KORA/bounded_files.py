"""Files read whole, the datacards and a scheduler file, each within a bound: a file past it (/dev/zero, or a run
given in its place) is refused before it fills the memory."""

import errno

from KORA.errors import UsageError

__all__ = ["DATACARDS_BYTES", "SCHEDULER_FILE_BYTES", "FileTooLarge", "read_datacards", "read_text"]

# Datacards may hold a detector's geometry or field maps: tens of megabytes are seen.
DATACARDS_BYTES = 256 << 20

# A scheduler file, as dask-scheduler writes it, is a JSON object of a few hundred bytes.
SCHEDULER_FILE_BYTES = 1 << 20

# Bytes read at a time.
CHUNK_BYTES = 1 << 20


class FileTooLarge(OSError):
    """The file holds more bytes than its bound; its strerror says the bound."""


def read_text(path, limit, what):
    """The UTF-8 text of the file ``path`` (line ends as a text-mode read gives them: "\\r\\n" and "\\r" read as
    "\\n"), at most ``limit`` bytes of it; ``what`` names such a file in the message past the bound. Raises
    OSError (FileTooLarge past the bound) and UnicodeDecodeError."""
    chunks, held = [], 0
    with open(path, "rb") as stream:
        while True:
            chunk = stream.read(min(CHUNK_BYTES, limit + 1 - held))
            if not chunk:
                break
            chunks.append(chunk)
            held += len(chunk)
            if held > limit:
                raise FileTooLarge(errno.EFBIG, "more than %d MiB, the most %s may hold" % (limit >> 20, what))
    text = b"".join(chunks).decode("utf-8")
    return text.replace("\r\n", "\n").replace("\r", "\n") if "\r" in text else text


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
