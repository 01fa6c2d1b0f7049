"""How a run of the pipeline ends: its failures and the exit statuses of ``python3 -m KORA.pipeline``."""

import os
import signal
import sys

__all__ = ["PROG", "program_name", "set_program_name", "EXIT_PROCESSED", "EXIT_MODULE_FAILURE", "EXIT_USAGE",
           "EXIT_SPILLS_REFUSED", "EXIT_BROKEN_PIPE", "signal_status", "exit_process", "UsageError",
           "InputBroken", "ModuleFailure"]

# The program's name in its messages under python3 -m; an installed command names itself (set_program_name).
PROG = "python3 -m KORA.pipeline"
_program_name = PROG

# The run was processed (spills with error records included: they are data).
EXIT_PROCESSED = 0
# The module failed outside its own error recovery (ModuleFailure).
EXIT_MODULE_FAILURE = 1
# A bad invocation, an unreadable input or one that is not a run, an unwritable output, datacards that are not a
# JSON object, a closed standard stream that the run needs, a cluster that cannot be reached or was lost
# (UsageError).
EXIT_USAGE = 2
# --check read the run and the module's reader refused some of its spills.
EXIT_SPILLS_REFUSED = 3
# A run ended by signal n exits with 128 + n, as a shell reports it.
EXIT_SIGNAL_BASE = 128
# Standard output is a pipe whose reader went away: the status of a shell tool ended by SIGPIPE, quietly.
EXIT_BROKEN_PIPE = EXIT_SIGNAL_BASE + signal.SIGPIPE


def program_name():
    """The name of the program in its messages: the command the user typed."""
    return _program_name


def set_program_name(name):
    """Names the program in its messages (PROG when ``name`` is None)."""
    global _program_name
    _program_name = name or PROG


def signal_status(signal_number):
    """The exit status of a run ended by the signal ``signal_number``."""
    return EXIT_SIGNAL_BASE + signal_number


# The status the interpreter exits with when it cannot flush standard output at its end.
EXIT_FLUSH_FAILED = 120


def exit_process(status):
    """Ends the command with ``status``: its exit functions (atexit) run and its streams (Python's and C's) are
    flushed, but the interpreter does not tear down every module and object first, which took 4 to 6 ms at the end
    of every run. Where other threads still run, or a leak checker (AddressSanitizer's) looks at the end, it ends
    as sys.exit does."""
    threading = sys.modules.get("threading")
    checked = "asan" in os.environ.get("LD_PRELOAD", "") or "ASAN_OPTIONS" in os.environ or \
        "LSAN_OPTIONS" in os.environ
    if checked or (threading is not None and threading.active_count() > 1):
        sys.exit(status)
    import atexit
    atexit._run_exitfuncs()
    for stream in (sys.stdout, sys.stderr):
        try:
            if stream is not None:
                stream.flush()
        except (OSError, ValueError):
            status = status or EXIT_FLUSH_FAILED
    seeding = sys.modules.get("KORA.seeding")
    if seeding is not None:  # what the module wrote through C's stdio
        seeding.flush_c_stdio()
    os._exit(status)


class UsageError(Exception):
    """A bad invocation, an unreadable input or an unwritable output: exit status 2, one line on stderr."""


class InputBroken(UsageError):
    """An INPUT that cannot be read on, after the run started (a truncated or corrupt gzip stream, a read error):
    exit status 2 as any UsageError, and what was seeded before the break is kept as OUTPUT.partial. ``path``
    names the INPUT."""

    def __init__(self, message, path=None):
        super().__init__(message)
        self.path = path


class ModuleFailure(Exception):
    """The module failed outside its own error recovery: exit status 1. ``line`` is the run-wide number of the
    line of the spill it failed on, or None; the message is then "line N: " and ``reason``.

        raise ModuleFailure("RuntimeError: the recovery failed", line_number)
    """

    def __init__(self, reason, line=None):
        super().__init__(reason if line is None else "line %d: %s" % (line, reason))
        self.reason, self.line = reason, line

    def __reduce__(self):  # pickled whole, as a Dask worker's failure comes back
        return type(self), (self.reason, self.line)
