"""The page of plots of a run's seeds (--plot), from bounded samples of their values."""

import math
import os

from KORA.errors import UsageError

__all__ = ["PLOT_SAMPLE_SIZE", "SeedPlot", "check_plot_path"]

# Seeds kept for the plot, per tracker and quantity (reservoir sampling): the plot's memory does not grow with
# the run, and histograms of the sample are scaled to the number of seeds seen.
PLOT_SAMPLE_SIZE = 50000


def check_plot_path(path):
    """Refuses (UsageError), before the run, a plot that could not be written at its end: a directory that is not
    there or not writable, no matplotlib, or a file type that matplotlib does not write."""
    directory = os.path.dirname(os.path.abspath(path))
    if os.path.isdir(path):
        raise UsageError("cannot write plot %s: it is a directory" % path)
    if not os.path.isdir(directory):
        raise UsageError("cannot write plot %s: no directory %s" % (path, directory))
    if not os.access(directory, os.W_OK | os.X_OK):
        raise UsageError("cannot write plot %s: the directory %s is not writable" % (path, directory))
    if os.path.exists(path) and not os.access(path, os.W_OK):
        raise UsageError("cannot write plot %s: the file is not writable" % path)
    try:
        import matplotlib
        matplotlib.use("Agg")
        from matplotlib.backends.backend_agg import FigureCanvasAgg
    except ImportError as error:
        raise UsageError("cannot write plot %s: matplotlib cannot be imported (%s)" % (path, error)) from None
    kinds = FigureCanvasAgg.get_supported_filetypes()
    kind = os.path.splitext(path)[1][1:].lower()
    if kind not in kinds:
        raise UsageError("cannot write plot %s: matplotlib writes no %s file (it writes %s)"
                         % (path, "." + kind if kind else "extensionless", ", ".join(sorted(kinds))))


class Reservoir:
    """A uniform sample of at most ``capacity`` of the finite values offered, with the counts of all of them."""

    def __init__(self, capacity, rng):
        self.capacity = capacity
        self.rng = rng
        self.values = []
        self.seen = 0       # finite values offered
        self.nonfinite = 0  # values left out because a component is NaN or infinite

    def offer(self, value):
        if not all(math.isfinite(v) for v in value):
            self.nonfinite += 1
            return
        self.seen += 1
        if len(self.values) < self.capacity:
            self.values.append(value)
        else:
            slot = self.rng.randrange(self.seen)
            if slot < self.capacity:
                self.values[slot] = value

    def weight(self):
        """Seeds each kept value stands for."""
        return self.seen / len(self.values) if self.values else 1.0


class SeedPlot:
    """The seeds' values of a run, kept per tracker as bounded samples, and their page of plots."""

    QUANTITIES = ("helical_position", "straight_position", "helical_pt", "helical_q_over_pz", "straight_gradient")

    def __init__(self, capacity=PLOT_SAMPLE_SIZE):
        self.capacity = capacity
        import random
        self.rng = random.Random(20240917)  # the same run gives the same picture
        self.trackers = {}

    def _tracker(self, tracker):
        samples = self.trackers.get(tracker)
        if samples is None:
            samples = {name: Reservoir(self.capacity, self.rng) for name in self.QUANTITIES}
            self.trackers[tracker] = samples
        return samples

    def add(self, seed_values):
        for tracker, algorithm, state in seed_values:
            if not isinstance(state, list) or not all(isinstance(v, (int, float)) for v in state):
                continue
            if algorithm == 1 and len(state) == 5:  # (x, px, y, py, q/pz)
                samples = self._tracker(tracker)
                samples["helical_position"].offer((state[0], state[2]))
                samples["helical_pt"].offer((math.hypot(state[1], state[3]),))
                samples["helical_q_over_pz"].offer((state[4],))
            elif algorithm == 0 and len(state) == 4:  # (x, dx/dz, y, dy/dz)
                samples = self._tracker(tracker)
                samples["straight_position"].offer((state[0], state[2]))
                samples["straight_gradient"].offer((state[1], state[3]))

    def write(self, path, title):
        import matplotlib
        matplotlib.use("Agg")
        from matplotlib.figure import Figure

        trackers = sorted(self.trackers, key=lambda t: (not isinstance(t, int), str(t)))
        rows = max(1, len(trackers))
        figure = Figure(figsize=(18, 4.2 * rows + 0.8), layout="constrained")
        figure.suptitle(title)
        axes = figure.subplots(rows, 4, squeeze=False)
        if not trackers:
            for ax in axes[0]:
                ax.text(0.5, 0.5, "no seeds", ha="center", va="center", transform=ax.transAxes)
                ax.set_axis_off()
        for row, tracker in zip(axes, trackers):
            samples = self.trackers[tracker]
            self._positions(row[0], tracker, samples)
            self._histogram(row[1], "tracker %s: helical seeds' transverse momentum" % tracker,
                            "transverse momentum $p_T$ [MeV/c]", samples["helical_pt"])
            self._histogram(row[2], "tracker %s: helical seeds' charge / $p_z$" % tracker,
                            "charge / $p_z$ [c/MeV]", samples["helical_q_over_pz"])
            self._gradients(row[3], tracker, samples["straight_gradient"])
        try:
            figure.savefig(path, dpi=90)
        except OSError as error:
            raise UsageError("cannot write plot %s: %s" % (path, error.strerror or error)) from None

    @staticmethod
    def _note(sample):
        note = "%d seeds" % sample.seen
        if len(sample.values) < sample.seen:
            note += ", %d sampled" % len(sample.values)
        if sample.nonfinite:
            note += ", %d non-finite not shown" % sample.nonfinite
        return note

    def _positions(self, ax, tracker, samples):
        ax.set_title("tracker %s: seeds' transverse position" % tracker)
        for name, label, colour in (("helical_position", "helical", "tab:blue"),
                                    ("straight_position", "straight", "tab:orange")):
            sample = samples[name]
            if sample.values:
                xs, ys = zip(*sample.values)
                ax.scatter(xs, ys, s=3, alpha=0.5, color=colour, linewidths=0,
                           label="%s (%s)" % (label, self._note(sample)))
        ax.set_xlabel("x [mm]")
        ax.set_ylabel("y [mm]")
        ax.set_aspect("equal", adjustable="datalim")
        if ax.has_data():
            ax.legend(loc="upper right", fontsize="small", markerscale=4)
        else:
            self._empty(ax)

    def _histogram(self, ax, title, xlabel, sample):
        ax.set_title(title)
        ax.set_xlabel(xlabel)
        ax.set_ylabel("seeds")
        if not sample.values:
            self._empty(ax, sample)
            return
        values = [v[0] for v in sample.values]
        ax.hist(values, bins=60, weights=[sample.weight()] * len(values), color="tab:blue",
                label=self._note(sample))
        ax.legend(loc="upper right", fontsize="small")

    def _gradients(self, ax, tracker, sample):
        ax.set_title("tracker %s: straight seeds' gradients" % tracker)
        ax.set_xlabel("gradient dx/dz, dy/dz [mm/mm]")
        ax.set_ylabel("seeds")
        if not sample.values:
            self._empty(ax, sample)
            return
        dx, dy = zip(*sample.values)
        weights = [sample.weight()] * len(dx)
        low, high = min(min(dx), min(dy)), max(max(dx), max(dy))
        bins = 60 if high > low else 1
        ax.hist(dx, bins=bins, range=(low, high) if high > low else None, weights=weights, histtype="step",
                linewidth=1.5, color="tab:orange", label="dx/dz (%s)" % self._note(sample))
        ax.hist(dy, bins=bins, range=(low, high) if high > low else None, weights=weights, histtype="step",
                linewidth=1.5, color="tab:green", label="dy/dz")
        ax.legend(loc="upper right", fontsize="small")

    @staticmethod
    def _empty(ax, sample=None):
        text = "no seeds"
        if sample is not None and sample.nonfinite:
            text += " with finite values (%d non-finite)" % sample.nonfinite
        ax.text(0.5, 0.5, text, ha="center", va="center", transform=ax.transAxes, color="grey")
