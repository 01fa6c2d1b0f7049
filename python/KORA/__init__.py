"""The framework's Python package.

``from KORA import MapCppTrackerPRSeed`` (or ``import KORA.MapCppTrackerPRSeed``)
gives the tracker seeding map module (the type of the extension
``_MapCppTrackerPRSeed``); ``KORA.converter`` converts a spill between its
representations; ``KORA.__version__`` is the project's version, as
``kora-seed --version`` prints it.

Importing the package loads nothing native: the extension is imported the
first time ``MapCppTrackerPRSeed`` is asked for.
"""

import _signal  # signal's own core, loaded with the interpreter
import importlib
import sys


def _found_as_the_command():
    """Whether python3 -m KORA.pipeline imports the package as it finds its module (sys.argv[0] is "-m" then)."""
    argv = getattr(sys, "orig_argv", [])
    return sys.argv[:1] == ["-m"] and ("-mKORA.pipeline" in argv or any(
        (flag, name) == ("-m", "KORA.pipeline") for flag, name in zip(argv, argv[1:])))


if _found_as_the_command() and _signal.getsignal(_signal.SIGINT) is _signal.default_int_handler:
    # Until the run's handlers are in (KORA.pipeline.main), Ctrl-C ends the command at once, as it ends kora-seed:
    # nothing has started. (KORA.pipeline's own start would be too late: its module is found and loaded first.)
    _signal.signal(_signal.SIGINT, _signal.SIG_DFL)

from KORA._version import __version__  # noqa: E402 (after the signal set-up above)

__all__ = ["MapCppTrackerPRSeed"]

# Names the package offers from its extension modules, each through a submodule of that name that stands for it
# (KORA/MapCppTrackerPRSeed.py): ``from KORA import X`` and ``import KORA.X`` give the same object.
_NATIVE_NAMES = ("MapCppTrackerPRSeed",)


def __getattr__(name):
    if name not in _NATIVE_NAMES:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    return importlib.import_module(f"{__name__}.{name}")  # binds the package's attribute: looked up once


def __dir__():
    return sorted(set(globals()) | set(_NATIVE_NAMES))
