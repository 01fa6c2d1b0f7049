"""The summary as a JSON object (--summary-json FILE), for a batch system or a notebook to read instead of the
text: every count of the text summary, the seeds by tracker and algorithm, the wall time, the exit status and
whether the run was partial (docs/summary-json.md names the keys).

    check_summary_json_path(args.summary_json, args.output)  # before the run: refused as the plot is
    write_summary_json(path, summary_object(...))        # at its end: whole or not at all

The file is written as the plot is, to a temporary file beside it that takes its name once whole: a failure
leaves an existing file as it was.
"""

import json
import os

from KORA.errors import UsageError
from KORA.linenames import input_name, output_name
from KORA.whole_files import named_descriptor, write_whole

__all__ = ["FORMAT", "check_summary_json_path", "summary_object", "write_summary_json"]

# The object's "format": its name and the version of its keys, raised when a key changes meaning or goes.
FORMAT = "kora-seed summary 1"


def check_summary_json_path(path, output_path):
    """Refuses (UsageError), before the run, a summary JSON file that could not be written at its end: a
    directory, or a directory that is not there or not writable; or a descriptor (standard output: "-",
    /dev/stdout) that OUTPUT is written to."""
    descriptor = named_descriptor(path)
    if descriptor is not None:  # written through the descriptor as it is
        if descriptor == named_descriptor(output_path):
            raise UsageError("the summary JSON %s is written to %s: OUTPUT goes there"
                             % (path, "standard output" if descriptor == 1 else "descriptor %d" % descriptor))
        return
    if os.path.isdir(path):
        raise UsageError("cannot write summary JSON %s: it is a directory" % path)
    directory = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(directory):
        raise UsageError("cannot write summary JSON %s: no directory %s" % (path, directory))
    if not os.access(directory, os.W_OK | os.X_OK):
        raise UsageError("cannot write summary JSON %s: the directory %s is not writable" % (path, directory))
    if os.path.exists(path) and not os.access(path, os.W_OK):
        raise UsageError("cannot write summary JSON %s: the file is not writable" % path)


def _place(names, inputs, number):
    """{"input": ..., "line": ...} of a run-wide line number."""
    path, line = names.place(number)
    return {"input": input_name(inputs[0]) if path is None else path, "line": line}


def summary_object(summary, args, version, status, seconds, partial=None, ending=None, plot=None):
    """The summary of the run as a dict: ``summary`` (a KORA.summary.Summary) of the run of ``args``, that ended
    with exit status ``status`` after ``seconds`` of wall time; ``partial`` the reason why it did not end (None
    for a whole run), ``ending`` the last line it showed when it failed (without the program's name), ``plot``
    None or (path, seconds)."""
    counts, names = summary.counts, summary.names
    totals = counts.totals()
    by_tracker = {str(tracker): {kind: totals["tracker%d_%s" % (tracker, kind)] for kind in ("helical", "straight")}
                  for tracker in (0, 1)}
    kinds = sum(number for tracker in by_tracker.values() for number in tracker.values())
    seeded = counts.spills - summary.spills_before
    messages = summary.messages.by_text if summary.messages is not None else {}
    return {
        "format": FORMAT,
        "version": version,
        "inputs": [input_name(path) for path in args.input],
        "output": output_name(args.output),
        "exit_status": status,
        "partial": partial is not None,
        "partial_reason": partial,
        "ending": ending,
        "counts": totals,
        "seeds_by_tracker": by_tracker,
        "other_seeds": counts.seeds - kinds,
        "nonfinite_lines": [_place(names, args.input, number) for number in counts.nonfinite_lines],
        "wall_seconds": round(seconds, 6),
        "spills_per_second": round(seeded / seconds, 3) if seconds > 0 else None,
        "resumed_after_spills": summary.spills_before,
        "plot": None if plot is None else {"path": plot[0], "seconds": round(plot[1], 6)},
        "error_records": [dict(_place(names, args.input, number), message=message)
                          for number, message in counts.errors],
        "module_messages": [{"text": text, "count": count,
                             "first_lines": [_place(names, args.input, number) for number in lines]}
                            for text, (count, lines) in messages.items()],
        "modules": None if summary.modules is None else [
            {"name": name, "spills": spills, "failures": failures, "seconds": round(seconds, 6)}
            for name, (spills, failures, seconds) in zip(summary.modules.names, summary.modules.state())],
    }


def write_summary_json(path, value):
    """Writes ``value`` as one JSON object (and a line end) to ``path``, whole or not at all; raises OSError."""
    data = (json.dumps(value, indent=2, allow_nan=False) + "\n").encode("ascii")
    write_whole(path, lambda stream: stream.write(data))
