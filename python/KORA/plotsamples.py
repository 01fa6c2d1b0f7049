"""The bounded samples of a run's seeds that its plot is drawn from (KORA.plot), per tracker and quantity.

    samples = TrackerSamples(capacity, random.Random(1))
    samples.add_helical(x, px, y, py, q_over_pz)      # or add_straight(x, dxdz, y, dydz)
    samples.add_track(z, pz)                          # where the seed's track is along z, and which way it moves
    samples["pt+"].values, samples["pt+"].seen        # a uniform sample of the values, and how many there were
"""

import math
from collections import Counter

__all__ = ["Reservoir", "TrackerSamples"]


class Reservoir:
    """A uniform sample of at most ``capacity`` of the finite values offered (numbers, or pairs of numbers), with
    the counts of all of them."""

    def __init__(self, capacity, rng):
        self.capacity = capacity
        self.rng = rng
        self.values = []
        self.seen = 0       # finite values offered
        self.nonfinite = 0  # values left out because a component is NaN or infinite

    def offer(self, *components):
        if not all(math.isfinite(v) for v in components):
            self.nonfinite += 1
            return
        value = components[0] if len(components) == 1 else components
        self.seen += 1
        if len(self.values) < self.capacity:
            self.values.append(value)
        else:
            slot = self.rng.randrange(self.seen)
            if slot < self.capacity:
                self.values[slot] = value

    @property
    def offered(self):
        return self.seen + self.nonfinite

    def weight(self):
        """Seeds each kept value stands for."""
        return self.seen / len(self.values) if self.values else 1.0


class TrackerSamples:
    """The samples of one tracker's seeds, and how many of its SciFi events had how many seeds."""

    QUANTITIES = ("helical_position", "pt+", "pt-", "pz+", "pz-", "straight_position", "dxdz", "dydz")

    def __init__(self, capacity, rng):
        self.samples = {name: Reservoir(capacity, rng) for name in self.QUANTITIES}
        self.helical = 0            # helical seeds offered
        self.straight = 0           # straight seeds offered
        self.no_charge_sign = 0     # helical seeds whose q/pz is 0 or NaN: no charge to draw them under
        self.events_with = Counter()  # seeds of this tracker in a SciFi event -> SciFi events, 1 seed or more
        self.track_z = [math.inf, -math.inf]  # the lowest and highest z of its seeds' tracks' positions
        self.along_z = Counter()  # which way its seeds' tracks move along z: 1, -1, 0 (unknown) -> seeds

    def __getitem__(self, name):
        return self.samples[name]

    def add_helical(self, x, px, y, py, q_over_pz):
        self.helical += 1
        self.samples["helical_position"].offer(x, y)
        sign = 1 if q_over_pz > 0 else -1 if q_over_pz < 0 else 0  # 0 also for NaN
        if sign == 0:
            self.no_charge_sign += 1
            return
        suffix = "+" if sign > 0 else "-"
        self.samples["pt" + suffix].offer(math.hypot(px, py))
        # An infinite q/pz (zero pz) has no longitudinal momentum to show: counted as non-finite.
        self.samples["pz" + suffix].offer(1.0 / abs(q_over_pz) if math.isfinite(q_over_pz) else math.nan)

    def add_track(self, z, pz):
        """Notes where a seed's track is along z and which way it moves (NaN: unknown)."""
        if not (math.isfinite(z) and math.isfinite(pz) and pz != 0):
            self.along_z[0] += 1
            return
        self.along_z[1 if pz > 0 else -1] += 1
        self.track_z = [min(self.track_z[0], z), max(self.track_z[1], z)]

    def add_straight(self, x, dxdz, y, dydz):
        self.straight += 1
        self.samples["straight_position"].offer(x, y)
        self.samples["dxdz"].offer(dxdz)
        self.samples["dydz"].offer(dydz)
