"""The start of a run's text: the byte-order mark some editors put there, and the check that the first line is a
spill (a JSON object), made before any output exists."""

from KORA import _converter

__all__ = ["BYTE_ORDER_MARK", "first_line_problem", "text_after_byte_order_mark"]

# The UTF-8 byte-order mark, which some editors put at the start of a text file: not the run's.
BYTE_ORDER_MARK = b"\xef\xbb\xbf"


def first_line_problem(line):
    """What makes ``line`` (bytes, the run's first non-blank line) no spill ("not a JSON object", "not JSON
    (...)"), or None for a JSON object."""
    # A spill that the direct reader reads is a JSON object that json reads too (the reader is the stricter:
    # UTF-8 only, no Inf). So the usual first line costs neither json's import nor json's objects, several
    # times the line's size.
    if _converter.reads_as_spill(line):
        return None
    if not line.lstrip().startswith(b"{"):
        return "not a JSON object"
    from KORA import _depth
    try:
        if not isinstance(_depth.loads(line), dict):
            return "not a JSON object"
    except ValueError as error:  # UnicodeDecodeError and NestingError among them
        return "not JSON (%s)" % " ".join(str(error).split())
    return None


def text_after_byte_order_mark(read):
    """The text read at the start of a run (``read(size)``, b"" at its end) up to a byte-order mark's length and
    more, without the byte-order mark it starts with: to be read again as the start of the text."""
    start = b""
    while len(start) < len(BYTE_ORDER_MARK) and BYTE_ORDER_MARK.startswith(start):
        data = read(1 << 16)
        if not data:
            break
        start += data
    return start[len(BYTE_ORDER_MARK):] if start.startswith(BYTE_ORDER_MARK) else start
