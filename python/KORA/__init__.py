"""The framework's Python package.

``from KORA import MapCppTrackerPRSeed`` gives the tracker seeding map module
(the type of the extension ``_MapCppTrackerPRSeed``); ``KORA.converter``
converts a spill between its representations.

Importing the package loads nothing native: the extension is imported the
first time ``MapCppTrackerPRSeed`` is asked for.
"""

import importlib

__all__ = ["MapCppTrackerPRSeed"]

# Names the package offers from its extension modules: name -> module.
_NATIVE_NAMES = {"MapCppTrackerPRSeed": "_MapCppTrackerPRSeed"}


def __getattr__(name):
    module_name = _NATIVE_NAMES.get(name)
    if module_name is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    value = getattr(importlib.import_module(module_name), name)
    globals()[name] = value  # looked up once
    return value


def __dir__():
    return sorted(set(globals()) | set(_NATIVE_NAMES))
