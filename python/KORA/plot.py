"""The page of plots of a run's seeds (--plot), from bounded samples of their values.

Per tracker, a row for its helical seeds (field on: transverse and longitudinal momentum by charge, transverse
position) and a row for its straight seeds (field off: the two gradients, transverse position), for each kind
the run holds, and beside them the number of seeds per SciFi event. The state vectors are those of the seeds:
helical (x, px, y, py, q/pz), straight (x, dx/dz, y, dy/dz); positions in mm, momenta in MeV/c. The charge of a
helical seed is the sign of q/pz (the beam runs towards +z), its longitudinal momentum 1 / |q/pz| (unit charge).
The two trackers' position panels of a kind share their range and bins. The page says which tracker is upstream
when its seeds' tracks say so (upstream).
"""

import contextlib
import math
import os
from collections import Counter

from KORA.errors import UsageError
from KORA.whole_files import write_whole
from KORA.plotaxes import binning
from KORA.plotsamples import TrackerSamples
from KORA.plotwriter import FONT_SIZE, check_plot_path, first_line, style

__all__ = ["PLOT_SAMPLE_SIZE", "SeedPlot", "check_plot_path"]

# Values kept for the plot, per tracker and quantity (reservoir sampling): the plot's memory does not grow with
# the run, and histograms of the sample are scaled to the number of seeds seen.
PLOT_SAMPLE_SIZE = 50000

# The charges of helical seeds, by the sign of q/pz: key, legend label, colour.
CHARGES = ((1, "positive", "tab:red"), (-1, "negative", "tab:blue"))

# The dots per inch of the saved page (FONT_SIZE reads well at it).
DPI = 100


class SeedPlot:
    """The seeds' values of a run, kept per tracker as bounded samples, and their page of plots."""

    def __init__(self, capacity=PLOT_SAMPLE_SIZE):
        self.capacity = capacity
        import random
        self.rng = random.Random(20240917)  # the same run gives the same picture
        self.trackers = {}
        self.scifi_events = 0  # SciFi events whose seeds were counted per event

    def _tracker(self, tracker):
        samples = self.trackers.get(tracker)
        if samples is None:
            samples = TrackerSamples(self.capacity, self.rng)
            self.trackers[tracker] = samples
        return samples

    def _add_seed(self, tracker, algorithm, state, track=()):
        """Adds one seed, with its track's (z, momentum z) when given; returns whether it was one the plot shows
        (a helical or straight seed of numbers)."""
        if not isinstance(state, list) or not all(isinstance(v, (int, float)) for v in state):
            return False
        state = [_double(v) for v in state]
        if algorithm == 1 and len(state) == 5:  # (x, px, y, py, q/pz)
            self._tracker(tracker).add_helical(*state)
        elif algorithm == 0 and len(state) == 4:  # (x, dx/dz, y, dy/dz)
            self._tracker(tracker).add_straight(*state)
        else:
            return False
        self.trackers[tracker].add_track(*(track if len(track) == 2 else (math.nan, math.nan)))
        return True

    def upstream(self):
        """(upstream tracker, the other) when the seeds' tracks say which one the beam meets first: two trackers
        with placed tracks (a finite z and a finite momentum z other than 0; the others say nothing), all of them
        moving the same way along z, the two trackers' at z that do not overlap; else None."""
        if len(self.trackers) != 2:
            return None
        (first, a), (second, b) = sorted(self.trackers.items(), key=lambda item: str(item[0]))
        ways = {way for samples in (a, b) for way in samples.along_z if way}
        if len(ways) != 1 or not all(samples.along_z[way] for samples in (a, b) for way in ways):
            return None
        if a.track_z[1] < b.track_z[0]:
            order = (first, second)
        elif b.track_z[1] < a.track_z[0]:
            order = (second, first)
        else:
            return None
        return order if ways == {1} else order[::-1]

    def _upstream_text(self):
        order = self.upstream()
        if order is None:
            return None
        ways = set(self.trackers[order[0]].along_z) - {0}
        return "tracker %s upstream of tracker %s: their tracks at z %s and %s, all moving towards %sz" % (
            order[0], order[1], _z_range(self.trackers[order[0]].track_z),
            _z_range(self.trackers[order[1]].track_z), "+" if ways == {1} else "-")

    def add(self, seed_values):
        """Adds seeds: (tracker, algorithm, state vector) each. When ``seed_values`` also gives the number of
        seeds of each SciFi event (``event_seeds``, a KORA.counts.SeedValues), the seeds per event too."""
        event_seeds = getattr(seed_values, "event_seeds", None)
        if not event_seeds or sum(event_seeds) != len(seed_values):
            for value in seed_values:
                self._add_seed(*value[:3], value[3:])
            return
        seeds = iter(seed_values)
        for count in event_seeds:
            per_tracker = Counter()
            for _ in range(count):
                value = next(seeds)
                tracker = value[0]
                if self._add_seed(*value[:3], value[3:]):
                    per_tracker[tracker] += 1
            for tracker, number in per_tracker.items():
                self.trackers[tracker].events_with[number] += 1
        self.scifi_events += len(event_seeds)

    def write(self, path, title, interrupts=None):
        """Saves the page of plots, headed ``title``, at ``path`` (of the type its name says: PNG, PDF, SVG...)
        whole or not at all (KORA.whole_files.write_whole); UsageError when it cannot. With ``interrupts`` (a
        KORA.interrupts.Interrupts, outside its armed blocks), a signal stops the drawing and the saving."""
        armed = interrupts.armed if interrupts is not None else contextlib.nullcontext

        def draw(stream):
            with armed(), style():  # ticks made while saving take the page's sizes too
                self.figure(title).savefig(stream, format=os.path.splitext(path)[1][1:].lower(), dpi=DPI)
        try:
            write_whole(path, draw)
        except OSError as error:
            raise UsageError("cannot write plot %s: %s" % (path, error.strerror or error)) from None
        except Exception as error:  # what else the writer failed with (a TeX system's error, say): one line
            raise UsageError("cannot write plot %s: %s" % (path, first_line(error))) from None

    def figure(self, title):
        """The page of plots, headed ``title``: a matplotlib Figure (Agg)."""
        from matplotlib.figure import Figure

        trackers = sorted(self.trackers, key=lambda t: (not isinstance(t, int), str(t)))
        kinds = [kind for kind in ("helical", "straight")
                 if any(getattr(self.trackers[t], kind) for t in trackers)]
        rows = max(1, len(trackers) * len(kinds))
        upstream = self._upstream_text()
        positions = self._position_binnings(trackers)
        with style():
            figure = Figure(figsize=(21, 4.6 * rows + 0.7 + 0.3 * (upstream is not None)), layout="constrained")
            figure.suptitle(title if upstream is None else "%s\n%s" % (title, upstream))
            grid = figure.add_gridspec(rows, 4, width_ratios=(1, 1, 1.05, 0.9))
            if not kinds:
                ax = figure.add_subplot(grid[0, :])
                ax.text(0.5, 0.5, "no seeds", ha="center", va="center", transform=ax.transAxes)
                ax.set_axis_off()
            for index, tracker in enumerate(trackers):
                samples = self.trackers[tracker]
                first = index * len(kinds)
                for offset, kind in enumerate(kinds):
                    row = [figure.add_subplot(grid[first + offset, column]) for column in range(3)]
                    if kind == "helical":
                        self._helical_row(row, tracker, samples, positions["helical"])
                    else:
                        self._straight_row(row, tracker, samples, positions["straight"])
                self._seeds_per_event(figure.add_subplot(grid[first:first + len(kinds), 3]), tracker, samples)
        return figure

    def _position_binnings(self, trackers):
        """kind -> the Binning of the position panels of that kind, shared by the trackers (None: no values)."""
        import numpy
        binnings = {}
        for kind in ("helical", "straight"):
            values = [self.trackers[t][kind + "_position"].values for t in trackers]
            values = [numpy.asarray(v, dtype=numpy.float64).ravel() for v in values if v]
            binnings[kind] = binning(numpy.concatenate(values), 40) if values else None
        return binnings

    # The panels.

    @staticmethod
    def _title(ax, tracker, kind, what):
        seeds = "helical seeds (field on)" if kind == "helical" else "straight seeds (field off)"
        ax.set_title("Tracker %s, %s:\n%s" % (tracker, seeds, what))

    def _helical_row(self, row, tracker, samples, positions):
        for ax, name, what, label in ((row[0], "pt", "transverse momentum", "$p_T$ [MeV/c]"),
                                      (row[1], "pz", "longitudinal momentum", "$p_z$ = 1 / |q/$p_z$| [MeV/c]")):
            self._title(ax, tracker, "helical", what)
            series = [(samples[name + ("+" if sign > 0 else "-")], "%s (q/$p_z$ %s 0)" % (text, ">" if sign > 0
                                                                                           else "<"), colour)
                      for sign, text, colour in CHARGES]
            notes = []
            if name == "pz" and (samples["pz+"].nonfinite or samples["pz-"].nonfinite):
                notes.append("%d with infinite q/$p_z$ ($p_z$ = 0) not shown"
                             % (samples["pz+"].nonfinite + samples["pz-"].nonfinite))
            if samples.no_charge_sign:
                notes.append("%d with q/$p_z$ 0 or NaN not shown" % samples.no_charge_sign)
            self._histogram(ax, series, label, "MeV/c", notes, "no helical seeds")
        self._title(row[2], tracker, "helical", "transverse position")
        self._positions(row[2], samples["helical_position"], "no helical seeds", positions)

    def _straight_row(self, row, tracker, samples, positions):
        for ax, name, what in ((row[0], "dxdz", "gradient dx/dz"), (row[1], "dydz", "gradient dy/dz")):
            self._title(ax, tracker, "straight", what)
            self._histogram(ax, [(samples[name], "straight seeds", "tab:green")], what.split()[1], None, [],
                            "no straight seeds")
        self._title(row[2], tracker, "straight", "transverse position")
        self._positions(row[2], samples["straight_position"], "no straight seeds", positions)

    def _histogram(self, ax, series, xlabel, unit, notes, empty):
        """Step histograms of the samples of ``series`` ((Reservoir, label, colour) each) on common bins, the
        count axis labelled with the bin width; each label with its number of seeds."""
        import numpy
        from matplotlib.lines import Line2D
        from matplotlib.ticker import MaxNLocator

        ax.set_xlabel(xlabel)
        nonfinite = sum(sample.nonfinite for sample, _, _ in series)
        if nonfinite and not any("infinite" in note for note in notes):
            notes.append("%d non-finite not shown" % nonfinite)
        drawn = [entry for entry in series if entry[0].values]
        if not drawn:
            self._empty(ax, empty, notes)
            return
        arrays = [numpy.asarray(sample.values, dtype=numpy.float64) for sample, _, _ in drawn]
        bins = binning(numpy.concatenate(arrays), 60)
        edges = bins.edges
        ax.set_xlabel(bins.label(xlabel))
        outside = 0.0
        for (sample, label, colour), values in zip(drawn, arrays):
            weight = sample.weight()
            values = bins.drawn(values)
            ax.hist(values, bins=edges, weights=numpy.full(len(values), weight), histtype="step", linewidth=1.8,
                    color=colour, label="%s: %d" % (label, sample.seen))
            if bins.clipped:
                outside += weight * numpy.count_nonzero((values < edges[0]) | (values > edges[-1]))
        sampled = [sample for sample, _, _ in drawn if len(sample.values) < sample.seen]
        if sampled:
            notes.insert(0, "a random %d of them drawn, scaled to all" % sum(len(s.values) for s in sampled))
        if outside:
            notes.append("about %d outside the axis" % round(outside))
        handles, labels = ax.get_legend_handles_labels()
        handles = [Line2D([], [], color=handle.get_edgecolor(), linewidth=1.8) for handle in handles]
        handles += [Line2D([], [], linestyle="none")] * len(notes)
        ax.legend(handles, labels + notes, loc="upper right", handlelength=1.5)
        ax.set_ylabel("seeds per %s%s" % (bins.width_text(), " " + unit if unit else ""))
        ax.set_ylim(0, ax.get_ylim()[1] * 1.3)  # room for the legend
        ax.xaxis.set_major_locator(MaxNLocator(nbins=6))
        ax.yaxis.set_major_locator(MaxNLocator(integer=True))

    def _positions(self, ax, sample, empty, bins):
        """A 2-D histogram of the sample's (x, y), in the square bins of ``bins`` (a Binning), scaled to all
        seeds."""
        import numpy
        from matplotlib.ticker import MaxNLocator

        ax.set_xlabel("x [mm]")
        ax.set_ylabel("y [mm]")
        notes = ["%d non-finite not shown" % sample.nonfinite] if sample.nonfinite else []
        if not sample.values:
            self._empty(ax, empty, notes)
            return
        points = numpy.asarray(sample.values, dtype=numpy.float64)
        edges = bins.edges
        points = bins.drawn(points)
        ax.set_xlabel(bins.label("x [mm]"))
        ax.set_ylabel(bins.label("y [mm]"))
        counts, _, _ = numpy.histogram2d(points[:, 0], points[:, 1], bins=(edges, edges))
        counts *= sample.weight()
        mesh = ax.pcolormesh(edges, edges, numpy.ma.masked_equal(counts.T, 0), cmap="viridis")
        colour_bar = ax.figure.colorbar(mesh, ax=ax, fraction=0.05, pad=0.02)
        colour_bar.set_label("seeds per %s mm × %s mm" % (bins.width_text(), bins.width_text()))
        colour_bar.locator = MaxNLocator(integer=True)
        colour_bar.update_ticks()
        ax.set_aspect("equal")
        ax.set_facecolor("whitesmoke")
        for axis in (ax.xaxis, ax.yaxis):
            axis.set_major_locator(MaxNLocator(nbins=6))
        lines = ["%d seeds" % sample.seen]
        if len(sample.values) < sample.seen:
            lines.append("a random %d of them drawn,\nscaled to all" % len(sample.values))
        shown = counts.sum()
        if sample.seen - shown >= 0.5:
            lines.append("about %d outside the axes" % round(sample.seen - shown))
        ax.text(0.03, 0.97, "\n".join(lines + notes), transform=ax.transAxes, ha="left", va="top",
                fontsize=FONT_SIZE - 1, bbox=dict(boxstyle="round", facecolor="white", alpha=0.85))

    def _seeds_per_event(self, ax, tracker, samples):
        from matplotlib.ticker import MaxNLocator

        ax.set_title("Tracker %s: seeds per SciFi event\n(helical and straight)" % tracker)
        ax.set_xlabel("seeds of tracker %s in the event" % tracker)
        if not self.scifi_events:
            self._empty(ax, "no SciFi events counted", [])
            return
        events = dict(samples.events_with)
        events[0] = self.scifi_events - sum(events.values())
        numbers = sorted(events)
        heights = [events[n] for n in numbers]
        ax.bar(numbers, heights, width=0.8, color="tab:purple")
        for number, height in zip(numbers, heights):
            ax.annotate(str(height), (number, height), xytext=(0, 2), textcoords="offset points", ha="center",
                        va="bottom", fontsize=FONT_SIZE - 2)
        seeds = sum(n * events[n] for n in numbers)
        ax.text(0.97, 0.97, "%d SciFi events\n%d seeds, %.2f per event" % (self.scifi_events, seeds,
                                                                          seeds / self.scifi_events),
                transform=ax.transAxes, ha="right", va="top",
                bbox=dict(boxstyle="round", facecolor="white", alpha=0.85))
        ax.set_ylabel("SciFi events per bin of 1 seed")
        ax.set_ylim(0, max(heights) * 1.3)
        ax.set_xlim(-0.6, max(numbers) + 0.6)
        ax.xaxis.set_major_locator(MaxNLocator(integer=True, nbins=8))
        ax.yaxis.set_major_locator(MaxNLocator(integer=True))

    @staticmethod
    def _empty(ax, text, notes):
        ax.text(0.5, 0.5, "\n".join([text] + notes), ha="center", va="center", transform=ax.transAxes,
                color="grey")
        ax.set_xticks([])
        ax.set_yticks([])


def _z_range(low_high):
    low, high = low_high
    return "%g mm" % low if low == high else "%g to %g mm" % (low, high)


def _double(number):
    """``number`` as a double: an integer beyond the doubles' range is an infinite one (non-finite)."""
    try:
        return float(number)
    except OverflowError:
        return math.inf if number > 0 else -math.inf
