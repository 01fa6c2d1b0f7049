"""Conversions of a spill between its representations.

A spill may be given as a ``dict``, a JSON text (``str`` or ``bytes``), a
"JsonCpp" capsule or a proxy of "KORA::Data", exactly as the map modules
accept it. Every function reads it into a new native ``Data`` through the
framework's own unwrapping and converters, then writes the representation it
names. A spill that cannot be converted raises ``ValueError`` with the
framework's message (for example "Could not parse PyObject as a valid data
type", "Attempt to make disallowed conversion between types", or the JSON
reader's message naming the path of the fault). No error record is written:
these are plain conversions.
"""

from KORA import _converter
from KORA import _depth

__all__ = ["to_dict", "to_json", "to_jsoncpp", "to_data"]


def to_json(spill):
    """The JSON text (a ``str``) of ``spill``, given in any representation.

    Non-finite numbers are written as ``NaN``, ``Infinity`` and
    ``-Infinity``, which Python's ``json`` reads back.
    """
    return _converter.to_json(spill)


def to_dict(spill):
    """A new ``dict`` of ``spill``, given in any representation.

    Every spill that the module reads converts, also one nested as deep as it reads (``json.loads`` alone
    would stop short of that, at the interpreter's recursion limit).
    """
    return _depth.loads(_converter.to_json(spill))


def to_jsoncpp(spill):
    """A new "JsonCpp" capsule of ``spill``, given in any representation.

    The capsule owns its ``Json::Value`` and frees it when it is freed.
    """
    return _converter.to_jsoncpp(spill)


def to_data(spill):
    """A new proxy of "KORA::Data", owned by Python, of ``spill``.

    ``spill`` may be given in any representation; a proxy of ``Data`` gives a
    new proxy of a copy.
    """
    return _converter.to_data(spill)
