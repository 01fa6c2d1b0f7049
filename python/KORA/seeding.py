"""Seeding a block of a run's lines: one module object, born with the datacards, in this process, in a worker
process of -j N or on a worker of the cluster."""

import ctypes

from KORA.counts import Counts, spill_stats
from KORA.errors import ModuleFailure, UsageError

__all__ = ["Seeder", "flush_c_stdio"]


def flush_c_stdio():
    """Flush C's stdio buffers: the mapper writes its messages to C++'s standard output, which a worker's
    os._exit would otherwise drop."""
    ctypes.CDLL(None).fflush(None)


class Seeder:
    """One module object, born with the datacards; turns lines of text into output lines and their counts."""

    def __init__(self, datacards_text):
        from KORA import MapCppTrackerPRSeed
        from KORA import _converter
        self._seed_line = _converter.seed_line
        self._module = MapCppTrackerPRSeed()
        try:
            self._module.birth(datacards_text)
        except ValueError as error:
            raise UsageError("the module refused the datacards: %s" % " ".join(str(error).split())) from None

    def seed_block(self, first_line_number, block, with_seed_values):
        """(output bytes, Counts) for a block of whole lines (bytes), the first of them line
        ``first_line_number`` of the input; blank lines are skipped but counted in the line numbers."""
        process, seed_line = self._module.process, self._seed_line
        pieces = []
        append = pieces.append
        counts = Counts(with_seed_values)
        add_spill = counts.add_spill
        line_number = first_line_number - 1
        for line in block.split(b"\n"):
            line_number += 1
            if not line.strip():
                continue
            try:
                # Read, seeded, written and counted in one native call: spill_line(process(...)).
                output, spill = seed_line(process, line, with_seed_values)
            except Exception as error:  # the module's recovery failed: nothing sound to write for this spill
                raise ModuleFailure("line %d: %s: %s" % (line_number, type(error).__name__, error)) from None
            append(output)
            if spill is None:  # the spill holds error records: read them from its text
                spill = spill_stats(output[:-1].decode("utf-8"), with_seed_values)
            add_spill(line_number, spill)
        return b"".join(pieces), counts

    def death(self):
        self._module.death()
