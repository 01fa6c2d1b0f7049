"""How a run that has read its options ends: the summary first, then the line that says what went wrong (so
that it is the last line on standard error), then the summary JSON (--summary-json); and the exit status.

    status = end_run(run_state, lambda: run(run_state))

``run_state`` is the command's state of the run (KORA.pipeline): its ``args``, ``summary`` (None until the run
started), ``plot_time`` and ``print_summary(partial)``, which notes the wall time it shows in ``seconds`` and the
reason in ``partial``; its ``ending`` is the last line shown (KORA.stopped_run.say).
"""

import signal

from KORA._version import __version__
from KORA.errors import (EXIT_BROKEN_PIPE, EXIT_MODULE_FAILURE, EXIT_PROCESSED, EXIT_USAGE, InputBroken,
                         ModuleFailure, UsageError, signal_status)
from KORA.interrupts import Interrupted
from KORA.stopped_run import end_stopped_run, say

__all__ = ["BrokenPipe", "end_run"]


class BrokenPipe(Exception):
    """Standard output's reader went away."""


def end_run(run_state, run):
    """Calls ``run()`` and ends the run as it ended: returns the exit status."""
    status = _run(run_state, run)
    if run_state.args.summary_json is not None and run_state.seconds is not None:
        status = _write_json(run_state, status)
    return status


def _run(run_state, run):
    try:
        run()
    except InputBroken as error:
        message = "error: %s" % error
        return end_stopped_run(run_state, None, EXIT_USAGE, "the error below", error.path,
                               lambda: say(run_state, message))
    except UsageError as error:
        run_state.print_summary("stopped by the error below")
        say(run_state, "error: %s" % error)
        return EXIT_USAGE
    except ModuleFailure as error:
        run_state.print_summary("stopped by the module's failure below")
        say(run_state, "the module failed: %s" % error)
        return EXIT_MODULE_FAILURE
    except BrokenPipe:
        return EXIT_BROKEN_PIPE  # quietly, as shell tools end
    except Interrupted as stop:
        return end_stopped_run(run_state, stop.name, signal_status(stop.signal_number), stop.name)
    except KeyboardInterrupt:  # raised by code of the module's, not by a signal
        run_state.print_summary("stopped by an interrupt")
        say(run_state, "interrupted")
        return signal_status(signal.SIGINT)
    run_state.print_summary()
    return EXIT_PROCESSED


def _write_json(run_state, status):
    """Writes the summary JSON of the run that ended with ``status``; the status, or EXIT_USAGE (with the line
    that says so) for a run that was processed but whose JSON cannot be written."""
    from KORA.summary_json import summary_object, write_summary_json
    path = run_state.args.summary_json
    value = summary_object(run_state.summary, run_state.args, __version__, status, run_state.seconds,
                           run_state.partial, run_state.ending, run_state.plot_time)
    try:
        write_summary_json(path, value)
    except OSError as error:
        say(run_state, "error: cannot write summary JSON %s: %s" % (path, error.strerror or error))
        return EXIT_USAGE if status == EXIT_PROCESSED else status
    return status
