"""What each module of a chain did over a run, for the summary: its spills, its failures and its share of the
time spent in the modules, as the module statistics of other frameworks show them.

    statistics = ModuleStatistics(["KORA.MapCppTrackerPRSeed", "mypackage.MyMap"])
    statistics.add(counts.modules)   # [(spills, failures, seconds)] a module, as KORA.chain takes them
    lines = statistics.lines()       # the summary's rows

With -j and on a cluster the seconds are added up over the workers: the shares are of the modules' time in all
processes, not of the wall time.
"""

__all__ = ["ModuleStatistics"]


class ModuleStatistics:
    """The statistics of the modules ``names`` (their dotted names, in the chain's order), added up."""

    def __init__(self, names):
        self.names = list(names)
        self.spills = [0] * len(self.names)
        self.failures = [0] * len(self.names)
        self.seconds = [0.0] * len(self.names)

    def add(self, statistics):
        """Adds [(spills, failures, seconds)] of each module (None: nothing, a block that no module saw)."""
        for index, (spills, failures, seconds) in enumerate(statistics or ()):
            self.spills[index] += spills
            self.failures[index] += failures
            self.seconds[index] += seconds

    def state(self):
        """The statistics as plain lists, for the record of a stopped run (KORA.resume)."""
        return [list(row) for row in zip(self.spills, self.failures, self.seconds)]

    def lines(self):
        """The summary's rows: a head, then a row a module."""
        total = sum(self.seconds)
        width = max(len(name) for name in self.names)
        out = ["%-16s %d in the chain: each one's spills, failures and share of the time in the modules"
               % ("modules", len(self.names))]
        for name, spills, failures, seconds in zip(self.names, self.spills, self.failures, self.seconds):
            share = 100.0 * seconds / total if total > 0 else 0.0
            each = 1000.0 * seconds / spills if spills else 0.0
            out.append("  %-*s  %d spill%s, %d failed, %.1f%% (%.3f s, %.3f ms a spill)"
                       % (width, name, spills, "" if spills == 1 else "s", failures, share, seconds, each))
        return out
