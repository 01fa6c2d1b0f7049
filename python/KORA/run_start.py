"""The start of a run's text: the byte-order mark some editors put there, and the check that the first line is a
spill (a JSON object), made before any output exists."""

from KORA import _converter

__all__ = ["BYTE_ORDER_MARK", "first_line_problem"]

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
