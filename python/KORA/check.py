"""``--check``: every spill of the INPUTs read with the module's own reader (``KORA._converter.to_data``), the
refused ones reported with their line and the reader's message on standard output, and nothing seeded or
written. Exit status 0 when every spill was read, EXIT_SPILLS_REFUSED when some were refused, 2 when an INPUT
cannot be read or is not a run, EXIT_BROKEN_PIPE (quietly) when the reader of its output went away."""

import os
import sys

from KORA.blocklines import LongLine
from KORA.errors import EXIT_BROKEN_PIPE, EXIT_PROCESSED, EXIT_SPILLS_REFUSED, EXIT_USAGE, UsageError, program_name
from KORA.inputs import RunInputs
from KORA.linenames import input_name

__all__ = ["check", "refusal"]


def refusal(line, to_data):
    """The message of the module's reader refusing ``line`` (bytes, or the LongLine of a line not read), or None
    when it reads it."""
    if isinstance(line, LongLine):
        return line.message
    try:
        to_data(line)
    except ValueError as error:
        return " ".join(str(error).split())
    except MemoryError:
        return "out of memory while reading the spill"
    return None


def _report(lines, names, to_data):
    """Every (line number, line) of ``lines`` read, each refusal printed as it is found: (spills, refused)."""
    spills = refused = 0
    for number, line in lines:
        spills += 1
        message = refusal(line, to_data)
        if message is not None:
            refused += 1
            print("%s: %s" % (names.line(number), message), flush=True)
    return spills, refused


def check(args):
    """Checks the run of ``args.input`` (with --skip, -n and --max-spill-bytes); the exit status."""
    try:
        return _check(args)
    except BrokenPipeError:
        # The report's reader went away (``--check ... | head``): the end of a shell tool killed by SIGPIPE. What
        # is still buffered goes nowhere, so that the interpreter's last flush does not fail again.
        nowhere = os.open(os.devnull, os.O_WRONLY)
        for stream in (sys.stdout, sys.stderr):
            try:
                os.dup2(nowhere, stream.fileno())
            except (AttributeError, OSError, ValueError):  # a stream that is not there or has no descriptor
                pass
        os.close(nowhere)
        return EXIT_BROKEN_PIPE


def _check(args):
    try:
        from KORA import _converter
        reader = RunInputs(args.input, args.max_spill_bytes, args.skip, args.max_spills)
    except UsageError as error:
        print("%s: error: %s" % (program_name(), error), file=sys.stderr)
        return EXIT_USAGE
    try:
        spills, refused = _report(reader, reader.names, _converter.to_data)
    except UsageError as error:
        print("%s: error: %s" % (program_name(), error), file=sys.stderr)
        return EXIT_USAGE
    finally:
        reader.close()
    print("%s: checked %d spill%s of %s: %d read, %d refused"
          % (program_name(), spills, "" if spills == 1 else "s", ", ".join(map(input_name, args.input)), spills - refused, refused),
          file=sys.stderr)
    return EXIT_SPILLS_REFUSED if refused else EXIT_PROCESSED
