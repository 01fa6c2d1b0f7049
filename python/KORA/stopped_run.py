"""The end of a run that a signal stopped or whose input broke off: its lines kept as OUTPUT.partial with the
record of the run beside it (KORA.resume), a line saying where they are and the command that goes on, then the
summary marked partial.

    status = end_stopped_run(run_state, signal_name, status, reason, broken_path)

``run_state`` is the command's state of the run (KORA.pipeline): its ``args``, ``output`` (a KORA.outputs.Output,
or None), ``summary``, ``datacards_text``, ``finished`` (when the spills were all written) and ``print_summary``.
"""

import sys

from KORA.errors import program_name
from KORA.partial_output import PartialNotKept

__all__ = ["end_stopped_run"]


def end_stopped_run(run_state, signal_name, status, reason, broken_path=None):
    """The end of a run stopped by the signal ``signal_name``, or whose INPUT ``broken_path`` broke off
    (``signal_name`` None): its lines kept as OUTPUT.partial with the record of the run, where they are and the
    command that goes on, then the summary marked partial (``reason``); returns ``status``."""
    args, output, summary = run_state.args, run_state.output, run_state.summary
    stopped = "stopped by %s" % signal_name if signal_name is not None else None
    if stopped is not None and run_state.finished is not None:
        # Every spill was written and the plot was being drawn: the plot and OUTPUT are as they were.
        stopped += " while the plot %s was made" % args.plot
    if output is None or summary is None:
        if stopped is not None:
            print("%s: %s before the run started" % (program_name(), stopped), file=sys.stderr)
        return status
    spills = summary.counts.spills  # those of the partial output this run went on with among them
    try:
        kept = output.keep_partial()
    except OSError as error:
        where = ": its lines are in %s" % error.temporary if isinstance(error, PartialNotKept) else ""
        print("%s: %scannot write %s: %s%s" % (program_name(), stopped + ", and " if stopped else "",
                                                output.partial_path, error.strerror or error, where),
              file=sys.stderr)
        run_state.print_summary("stopped by %s" % reason)
        return status
    resumable = False
    if kept is not None and kept == output.partial_path:  # with the record of the run, for --resume
        from KORA.resume import keep_record
        try:
            resumable = keep_record(kept, args, run_state.datacards_text, summary, broken_path)
        except OSError as error:
            print("%s: cannot write the record of %s: %s" % (program_name(), kept, error.strerror or error),
                  file=sys.stderr)
    if kept is not None:
        what = "%s holds %d spills" % (kept, spills)
        what = "%s: %s" % (stopped, what) if stopped else what
    else:
        what = "after %d spills on %s" % (spills, "standard output" if args.output == "-" else args.output)
        what = "%s %s" % (stopped, what) if stopped else "stopped " + what
    if broken_path is not None:
        go_on = "to go on once %s is whole again" % ("standard input" if broken_path == "-" else broken_path)
    else:
        go_on = "to go on"
    from KORA.resume import advice
    print("%s: %s; %s, %s" % (program_name(), what, go_on, advice(program_name(), args, spills, kept, resumable)),
          file=sys.stderr)
    run_state.print_summary("stopped by %s" % reason)
    return status
