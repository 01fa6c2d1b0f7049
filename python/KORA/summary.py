"""What a run shows on standard error: its progress bar and, at the end, its summary."""

import sys

from KORA.counts import SEEDING_ALONE, Counts
from KORA.errors import program_name
from KORA.linenames import ONE_INPUT

__all__ = ["Summary", "Progress"]


class Summary:
    """The run's counts, added up block by block, and the lines that show them."""

    def __init__(self, messages=None, names=ONE_INPUT, modules=SEEDING_ALONE):
        self.counts = Counts()  # the first ERRORS_IN_FULL error records of the run among them
        self.messages = messages  # a KORA.messages.MessageLog, or None
        self.names = names  # a KORA.linenames.LineNames: how the lines of spills are named
        self.spills_before = 0  # spills of a partial output that the run went on with (--resume): counted, not timed
        # What each module of a chain did; none for the seeding alone, whose one row would say again what the
        # spills read and the error records say, at all of the time.
        self.modules = None
        if tuple(modules) != SEEDING_ALONE:
            from KORA.module_statistics import ModuleStatistics  # here: the seeding alone does without it
            self.modules = ModuleStatistics(modules)

    def add_block(self, counts):
        """Adds the Counts of a block of spills, in input order; their messages go to the MessageLog."""
        if counts.messages:
            if self.messages is not None:
                self.messages.add(counts.messages)
            counts.messages = []
        if self.modules is not None:
            self.modules.add(counts.modules)
        self.counts.add(counts)

    def lines(self, seconds, partial=None, plot=None):
        """The summary's lines; ``seconds`` the run's wall time, ``partial`` the reason why the run did not end
        (it marks them as partial), ``plot`` None or (path, seconds) of the plot written after the run, shown
        apart from it."""
        counts = self.counts
        seeded = counts.spills - self.spills_before
        rate = seeded / seconds if seconds > 0 else float("inf")
        resumed = ", resumed after %d spills" % self.spills_before if self.spills_before else ""
        rows = [
            ("spills read", counts.spills),
            ("physics spills", counts.physics),
            ("recon events", "%d (in physics spills)" % counts.recon_events),
            ("SciFi events", counts.scifi_events),
            ("helical tracks", counts.helical_tracks),
            ("straight tracks", counts.straight_tracks),
            ("seeds written", counts.seeds),
        ] + _seed_rows(counts, self.names) + [
            ("wall time", "%.3f s (%.1f spills/s%s)" % (seconds, rate, resumed)),
        ] + ([("plot time", "%.3f s (%s)" % (plot[1], plot[0]))] if plot is not None else []) + [
            ("error records", "%d spill%s" % (counts.error_count, "" if counts.error_count == 1 else "s")),
        ]
        out = ["%-16s %s" % (name, value) for name, value in rows]
        if partial is not None:
            out.insert(0, "%-16s %s" % ("summary", partial))
        for line_number, message in counts.errors:
            out.append("  %s: %s" % (self.names.line(line_number), message))
        if counts.error_count > len(counts.errors):
            out.append("  ... and %d more" % (counts.error_count - len(counts.errors)))
        if self.modules is not None:
            out.extend(self.modules.lines())
        if self.messages is not None and self.messages.by_text:
            out.append("%-16s by text, %d in all" % ("module messages", self.messages.count()))
            out.extend(self.messages.lines())
        return out


def _plural(number, noun):
    return "%d %s%s" % (number, noun, "" if number == 1 else "s")


def _seed_rows(counts, names):
    """The rows of the seeds by tracker and algorithm and of the seeds with a non-finite value."""
    rows = []
    kinds = 0
    for tracker in (0, 1):
        helical = getattr(counts, "tracker%d_helical" % tracker)
        straight = getattr(counts, "tracker%d_straight" % tracker)
        kinds += helical + straight
        rows.append(("tracker %d" % tracker, "%s: %d helical, %d straight"
                     % (_plural(helical + straight, "seed"), helical, straight)))
    if counts.seeds > kinds:  # a tracker or an algorithm flag other than 0 and 1
        rows.append(("other seeds", "%d (tracker or algorithm not 0 or 1)" % (counts.seeds - kinds)))
    nonfinite = _plural(counts.nonfinite_seeds, "seed")
    if counts.nonfinite_seeds:
        more = counts.nonfinite_spills - len(counts.nonfinite_lines)
        nonfinite += " in %s (%s)" % (_plural(counts.nonfinite_spills, "spill"),
                                      names.lines(counts.nonfinite_lines, counts.nonfinite_spills != 1,
                                                  ", ... and %d more" % more if more > 0 else ""))
    rows.append(("non-finite", nonfinite))
    return rows


class Progress:
    """A tqdm bar of spills on standard error; its total is estimated from the share of the input file read.
    Without tqdm, a line says once that there is no bar."""

    def __init__(self, enabled, input_size):
        self._bar = None
        self._input_size = input_size
        if not enabled:
            return
        try:
            from tqdm import tqdm
        except ImportError:
            print("%s: no progress bar: tqdm cannot be imported (Debian's python3-tqdm)" % program_name(),
                  file=sys.stderr)
            return
        self._bar = tqdm(unit=" spills", file=sys.stderr, dynamic_ncols=True, smoothing=0.1)

    def update(self, spills, position):
        if self._bar is None:
            return
        if self._input_size and position:
            share = min(1.0, position / self._input_size)
            estimate = max(self._bar.n + spills, int(round((self._bar.n + spills) / share)))
            if self._bar.total is None or abs(estimate - self._bar.total) > 0.01 * self._bar.total:
                self._bar.total = estimate
        self._bar.update(spills)

    def write(self, line):
        """A line on standard error, above the bar (which is drawn again under it)."""
        if self._bar is None:
            print(line, file=sys.stderr)
        else:
            self._bar.write(line, file=sys.stderr)

    def close(self, stopped=False):
        """Ends the bar: at 100 % once the run read all its input; where the run stopped (``stopped``), as it
        is, otherwise."""
        if self._bar is not None:
            if self._bar.total is not None and not stopped:
                self._bar.total = self._bar.n
                self._bar.refresh()
            self._bar.close()
