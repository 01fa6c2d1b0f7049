"""Reading JSON text in Python as deep as the module reads it.

The module reads documents nested up to ``NESTING_LIMIT`` levels (counted in values from the root to the
innermost one, both included). Python's ``json`` counts every level against the interpreter's recursion limit
(1000 by default, with the caller's own frames already counted), so by itself it fails with ``RecursionError``
on documents that the module reads and writes. ``loads`` reads every document within the module's limit and
refuses a deeper one with ``NestingError``, a ``ValueError``.
"""

import json
import sys
import threading

from KORA._converter import NESTING_LIMIT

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
    nested deeper than NESTING_LIMIT. Every other failure is ``json``'s own ``ValueError``.
    """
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
