"""Seeding a block of a run's lines: one module object (or a chain of them, KORA.chain), born with the datacards,
in this process, in a worker process of -j N or on a worker of the cluster.

    seeder = Seeder(datacards_text, capture=capture, quiet=False, modules=SEEDING_ALONE)
    try:
        output, counts = seeder.seed_block(first_line_number, block, with_seed_values, long_lines)
    finally:
        seeder.death()
"""

import sys

from KORA import _converter, _process
from KORA.blocklines import LongLine
from KORA.counts import MODULE_NAME, SEEDING_ALONE, Counts
from KORA.errors import ModuleFailure, UsageError

__all__ = ["keep_freed_memory", "Seeder", "flush_c_stdio", "error_line"]

def flush_c_stdio():
    """Flush C's stdio buffers: the mapper writes its messages to C++'s standard output, which a worker's
    os._exit would otherwise drop."""
    _process.flush_c_stdio()


def keep_freed_memory():
    """Let this process's heap (glibc's) keep what a spill frees for the next spills, instead of giving it back to
    the system and faulting it in again: a run of 15,000 spills took 17,900 page faults, 3,000 with this. Blocks
    of up to 4 MiB come from the heap (a run's blocks of lines and their output are smaller); larger ones, a long
    line's, are mapped apart and given back when freed, so that they leave no hole in the heap (a spill of 7 MiB
    peaked 8 MiB higher when they came from it). Free memory at the heap's top is returned above 256 MiB; the
    seeding of a line over 1 MiB hands the heap's free pages back (malloc_trim). A no-op without glibc."""
    _process.keep_freed_memory(4 << 20, 256 << 20, 16 << 20)  # mmap threshold, trim threshold, top pad


def _dumps(document):
    """The compact JSON line of ``document`` (bytes with its line end). A lone surrogate, which no UTF-8 text
    holds, is written as its JSON escape: it can only stand in a string."""
    import json  # here: a run whose spills all go to the module never imports it
    return json.dumps(document, ensure_ascii=False, separators=(",", ":")).encode("utf-8", "backslashreplace") \
        + b"\n"


def error_line(message, kind):
    """The output line of a spill that was not given to the module: an empty spill with this error record."""
    record = {"location": "KORA.pipeline", "message": message, "type": kind}
    return _dumps({"errors": {MODULE_NAME: [record]}})


class Seeder:
    """One module object, born with the datacards; turns lines of text into output lines and their counts.
    ``modules`` (dotted names) other than SEEDING_ALONE make it a KORA.chain.Chain of their instances, whose
    statistics each block's Counts carry (Counts.modules). With ``capture`` (a KORA.messages.Capture that is
    catching this process's output) what the module writes while seeding a spill goes into the Counts' messages
    with the spill's line number; what it writes at birth and death goes to standard error as it is, unless
    ``quiet`` (-q)."""

    def __init__(self, datacards_text, capture=None, quiet=False, modules=SEEDING_ALONE):
        self._native = _converter
        self.capture = capture
        self.quiet = quiet
        self._chain = self._death_failure = None
        if tuple(modules) == SEEDING_ALONE:  # the module's own process, with nothing between it and the loop
            from KORA import MapCppTrackerPRSeed
            self._module = MapCppTrackerPRSeed()
        else:
            from KORA.chain import Chain  # here: the seeding alone does without it
            try:
                self._module = self._chain = Chain(modules)
            finally:
                self._take_messages(None, None)
        try:
            self._module.birth(datacards_text)
        except ValueError as error:
            raise UsageError("the module refused the datacards: %s" % " ".join(str(error).split())) from None
        finally:
            self._take_messages(None, None)

    def _take_messages(self, line_number, counts):
        """What the module wrote since the last look: into ``counts`` for the spill of ``line_number``, or, at
        birth and death, on standard error as it is (none with ``quiet``)."""
        messages = self.capture.take() if self.capture is not None else ()
        if counts is not None:
            counts.messages.extend((line_number, text) for text in messages)
        elif messages and not self.quiet:
            sys.stderr.write("".join(text + "\n" for text in messages))

    def seed_block(self, first_line_number, block, with_seed_values, long_lines=()):
        """(output bytes, Counts) for a block of whole lines (bytes), the first of them line
        ``first_line_number`` of the input; blank lines are skipped but counted in the line numbers. The lines
        of ``long_lines`` ((index in the block, LongLine), as KORA.runio's blocks give them) are not read: each
        is its error record."""
        native, capture = self._native, self.capture
        fd = capture.descriptor() if capture is not None else None
        counts = Counts(with_seed_values)
        long_at = {first_line_number + index: LongLine(*line) for index, line in long_lines}
        # Spills are read, seeded, written and counted natively, error records and refused texts included; the
        # loop stops here only for what needs Python: a line too long, a failure, messages of the module.
        loop = native.BlockSeeding(self._module.process, block, first_line_number, counts,
                                   -1 if fd is None else fd, sorted(long_at))
        for stop in loop:
            kind, line_number = stop.kind, stop.line_number
            if kind == native.STOP_MESSAGES:
                self._take_messages(line_number, counts)
                continue
            try:
                if kind == native.STOP_RAISED:
                    raise stop.payload
                # STOP_LINE: a line too long
                output = error_line(long_at[line_number].message, "LineTooLong")
            except MemoryError:
                output = error_line("out of memory while seeding the spill", "MemoryError")
            except Exception as error:  # the module's recovery failed: nothing sound to write for this spill
                raise ModuleFailure("%s: %s" % (type(error).__name__, error), line_number) from None
            finally:
                if capture is not None and capture.pending():
                    self._take_messages(line_number, counts)
            loop.append_spill(line_number, output)
        if self._chain is not None:
            counts.modules = self._chain.take_statistics()
        return loop.finish(), counts

    def death(self):
        """The module's death (every module's, for a chain); a module of a chain whose death raised is kept for
        check_death()."""
        try:
            self._module.death()
        except ModuleFailure as failure:  # a chain's (KORA.chain): the end of the run reports it
            self._death_failure = failure
        finally:
            self._take_messages(None, None)

    def check_death(self):
        """Raises the ModuleFailure of a module whose death failed, if one did."""
        if self._death_failure is not None:
            raise self._death_failure
