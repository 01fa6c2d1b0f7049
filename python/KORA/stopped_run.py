"""The end of a run that a signal stopped or whose input broke off: its lines kept as OUTPUT.partial with the
record of the run beside it (KORA.resume), the summary marked partial, then a line saying where the lines are
and the command that goes on (the last line, unless the input broke off: then its error is).

    status = end_stopped_run(run_state, signal_name, status, reason, broken_path, last_line)

``run_state`` is the command's state of the run (KORA.pipeline): its ``args``, ``output`` (a KORA.outputs.Output,
or None), ``summary``, ``datacards_text``, ``finished`` (when the spills were all written), ``print_summary`` and
``ending`` (the last line shown, see ``say``).
"""

import sys

from KORA.errors import program_name
from KORA.linenames import input_name, output_name
from KORA.partial_output import PartialNotKept

__all__ = ["end_stopped_run", "say"]


def say(run_state, text):
    """``text`` on standard error as a line of the program's, noted as the last line of the run's end."""
    run_state.ending = text
    print("%s: %s" % (program_name(), text), file=sys.stderr)


def end_stopped_run(run_state, signal_name, status, reason, broken_path=None, last_line=None):
    """The end of a run stopped by the signal ``signal_name``, or whose INPUT ``broken_path`` broke off
    (``signal_name`` None): its lines kept as OUTPUT.partial with the record of the run, the summary marked
    partial (``reason``), then where the lines are and the command that goes on, and ``last_line()`` (which
    shows the error, if any); returns ``status``."""
    args, output, summary = run_state.args, run_state.output, run_state.summary
    last_line = last_line or (lambda: None)
    stopped = "stopped by %s" % signal_name if signal_name is not None else None
    if stopped is not None and run_state.finished is not None:
        # Every spill was written and the plot was being drawn: the plot and OUTPUT are as they were.
        stopped += " while the plot %s was made" % args.plot
    if output is None or summary is None:
        run_state.print_summary("stopped by %s" % reason)
        if stopped is not None:
            say(run_state, "%s before the run started" % stopped)
        last_line()
        return status
    spills = summary.counts.spills  # those of the partial output this run went on with among them
    try:
        kept = output.keep_partial()
    except OSError as error:
        where = ": its lines are in %s" % error.temporary if isinstance(error, PartialNotKept) else ""
        run_state.print_summary("stopped by %s" % reason)
        say(run_state, "%scannot write %s: %s%s" % (stopped + ", and " if stopped else "", output.partial_path,
                                                    error.strerror or error, where))
        last_line()
        return status
    resumable, record_failure = False, None
    if kept is not None and kept == output.partial_path:  # with the record of the run, for --resume
        from KORA.resume import keep_record
        try:
            resumable = keep_record(kept, args, run_state.datacards_text, summary, broken_path)
        except OSError as error:
            record_failure = "cannot write the record of %s: %s" % (kept, error.strerror or error)
    if kept is not None:
        what = "%s holds %d spills" % (kept, spills)
        what = "%s: %s" % (stopped, what) if stopped else what
    else:
        what = "after %d spills on %s" % (spills, output_name(args.output))
        what = "%s %s" % (stopped, what) if stopped else "stopped " + what
    if broken_path is not None:
        go_on = "to go on once %s is whole again" % input_name(broken_path)
    else:
        go_on = "to go on"
    from KORA.resume import advice
    run_state.print_summary("stopped by %s" % reason)
    if record_failure is not None:
        say(run_state, record_failure)
    say(run_state, "%s; %s, %s" % (what, go_on, advice(program_name(), args, spills, kept, resumable)))
    last_line()
    return status
