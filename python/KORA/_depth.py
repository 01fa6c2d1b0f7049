"""Reading JSON text in Python as deep as the module reads it.

The module reads documents nested up to ``NESTING_LIMIT`` levels (counted in values from the root to the
innermost one, both included). Python's ``json`` counts every level against the interpreter's recursion limit
(1000 by default, with the caller's own frames already counted), so by itself it fails with ``RecursionError``
on documents that the module reads and writes. ``loads`` reads every document within the module's limit and
refuses a deeper one with ``NestingError``, a ``ValueError``; also one nested deeper than the stack left to the
calling thread holds (json's C code recurses a level for each level of the text, which Python counts against
the recursion limit only), as the module's own readers refuse it.
"""

import itertools
import json
import re
import sys
import threading

from KORA._converter import NESTING_LIMIT, STACK_MARGIN, stack_left

__all__ = ["NESTING_LIMIT", "NestingError", "loads"]

# Levels added to the recursion limit while json reads a deep text: the module's limit and a few for json's own
# calls.
HEADROOM = NESTING_LIMIT + 64

# Taken for each change of the recursion limit: a change is a read and a write, and another thread must not
# come between them.
_limit_lock = threading.Lock()


class NestingError(ValueError):
    """A JSON text nested deeper than the module reads."""

    def __init__(self):
        super().__init__("nested deeper than the %d levels the module reads" % NESTING_LIMIT)


def loads(text):
    """``json.loads(text)``, also for a text nested as deep as the module reads.

    A text that ``json`` reads within the interpreter's recursion limit is read by it as it is, at no extra
    cost. Otherwise it is read again with the limit raised by HEADROOM, and refused with NestingError if it is
    nested deeper than NESTING_LIMIT, or than the stack left holds. Every other failure is ``json``'s own
    ``ValueError``.
    """
    _check_stack(text)
    try:
        return json.loads(text)
    except RecursionError:
        pass
    _raise_limit(HEADROOM)
    try:
        value = json.loads(text)
    except RecursionError:
        raise NestingError() from None
    finally:
        _raise_limit(-HEADROOM)
    if _deeper_than(value, NESTING_LIMIT):
        raise NestingError()
    return value


# The stack one level of json.loads takes, measured once (_level_bytes).
_level = None


def _level_bytes():
    """The stack one level of json.loads takes: json calls ``parse_constant`` for the NaN inside lists nested
    two depths apart."""
    global _level
    if _level is None:
        lefts = []

        def probe(_):
            lefts.append(stack_left())
            return 0.0

        for depth in (8, 72):
            json.loads("[" * depth + "NaN" + "]" * depth, parse_constant=probe)
        measured = None not in lefts and lefts[0] > lefts[1]
        _level = -(-(lefts[0] - lefts[1]) // 64) if measured else 4096
    return _level


def _check_stack(text):
    """Raises NestingError for a text that json, as deep as the raised recursion limit lets it go, would read
    deeper than the stack left holds."""
    left = stack_left()
    if left is None:
        return
    levels = max(0, left - STACK_MARGIN) // _level_bytes()
    if levels < sys.getrecursionlimit() + HEADROOM and _nesting(text) > levels:
        raise NestingError()


_STRING = re.compile(r'"(?:[^"\\]|\\.)*"')
_BRACKET = re.compile(r"[\[\]{}]")


def _nesting(text):
    """The deepest nesting of brackets in ``text`` outside its strings: as deep as json goes at most."""
    if isinstance(text, (bytes, bytearray)):
        text = bytes(text).decode(json.detect_encoding(text), "replace")
    steps = (1 if bracket in "[{" else -1 for bracket in _BRACKET.findall(_STRING.sub("", text)))
    return max(itertools.accumulate(steps, initial=0))


def _raise_limit(levels):
    """Adds ``levels`` (may be negative) to the recursion limit. A raise is undone by taking the same amount
    off again, so that raises that overlap (in other threads, or in the C++ converter of a dict) undo each
    other in any order. A limit that someone else has lowered meanwhile is left as it is."""
    with _limit_lock:
        limit = sys.getrecursionlimit() + levels
        if limit >= 1:
            try:
                sys.setrecursionlimit(limit)
            except RecursionError:  # lower than this thread's depth: lowered by someone else meanwhile
                pass


def _deeper_than(value, limit):
    """Whether ``value`` (made by json.loads) is nested deeper than ``limit`` levels, counted as the module
    counts them (a value inside ``limit`` nested lists or objects is at level ``limit + 1``). Iterative."""
    pending = [(value, 1)]
    while pending:
        value, level = pending.pop()
        if level > limit:
            return True
        if isinstance(value, dict):
            pending.extend((item, level + 1) for item in value.values())
        elif isinstance(value, list):
            pending.extend((item, level + 1) for item in value)
    return False
