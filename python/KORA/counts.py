"""The summary's counts, by name: one spill's (a ``SpillCounts``) and those of many spills added up (``Counts``).

A spill's counts come from the native writer of its output line (``KORA._converter.spill_line``), or, for a spill
that carries error records, from its text (``spill_stats``): both are a ``SpillCounts``. A ``Counts`` adds them up
for a block of a worker, a batch of the cluster and the whole run of the summary, and travels between processes.
"""

import math

from KORA import _converter

__all__ = ["MODULE_NAME", "ERRORS_IN_FULL", "SEED_KINDS", "SpillCounts", "SeedValues", "Counts", "spill_stats"]

# The module whose error records are counted and shown.
MODULE_NAME = "MapCppTrackerPRSeed"

# Error records listed in full in the summary; the rest are counted.
ERRORS_IN_FULL = 5

# The counts of one spill, read by name: physics (whether daq_event_type is "physics_event"), recon_events,
# scifi_events, helical_tracks, straight_tracks, seeds, error (the one-line message of this module's last error
# record, or None), seed_values (None, or a list of (tracker, algorithm, state vector) tuples) and event_seeds
# (None, or with seed_values the number of seeds of each SciFi event, in the order of seed_values). event_seeds
# is read by name only: a SpillCounts made from the tuple of the other fields has event_seeds None. So are the
# seeds by tracker and algorithm, tracker0_helical, tracker0_straight, tracker1_helical and tracker1_straight
# (algorithm 1 is helical, 0 straight), and nonfinite_seeds (seeds with a NaN or an infinity in their state
# vector): None in a SpillCounts made from the shorter tuple, and counted as 0.
SpillCounts = _converter.SpillCounts

# The seeds by tracker and algorithm: the SpillCounts and Counts field of (tracker, algorithm).
SEED_KINDS = {(0, 1): "tracker0_helical", (0, 0): "tracker0_straight", (1, 1): "tracker1_helical",
              (1, 0): "tracker1_straight"}


def _spill_counts(physics=False, recon_events=0, scifi_events=0, helical_tracks=0, straight_tracks=0, seeds=0,
                  error=None, seed_values=None, event_seeds=None, tracker0_helical=0, tracker0_straight=0,
                  tracker1_helical=0, tracker1_straight=0, nonfinite_seeds=0):
    return SpillCounts((physics, recon_events, scifi_events, helical_tracks, straight_tracks, seeds, error,
                        seed_values, event_seeds, tracker0_helical, tracker0_straight, tracker1_helical,
                        tracker1_straight, nonfinite_seeds))


def _is_finite(state_vector):
    """Whether no element of a seed's state vector (as read from its text) is a NaN or an infinity."""
    if not isinstance(state_vector, list):
        return True
    return all(math.isfinite(value) for value in state_vector if isinstance(value, float))


_NO_COUNTS = _spill_counts()


def _error_message(errors):
    """The last record this module wrote into a spill's errors object, as one line, or None."""
    if not isinstance(errors, dict):
        return None
    records = errors.get(MODULE_NAME)
    if not records or not isinstance(records, list):
        return None
    record = records[-1]
    if isinstance(record, dict):
        message = str(record.get("message", record))
    else:
        message = str(record)
    return " ".join(message.split())


def spill_stats(text, with_seed_values):
    """The SpillCounts of one output document (a str) for the summary, with the seeds' values for the plot.

    Only physics spills and spills that carry this module's error record are parsed: the others count for
    nothing but "spills read". ``seed_values`` is None or a list of (tracker, algorithm, state vector) tuples.
    """
    if '"physics_event"' not in text and MODULE_NAME not in text:
        return _NO_COUNTS
    from KORA import _depth
    spill = _depth.loads(text)  # json.loads, also as deep as the module writes
    if not isinstance(spill, dict):
        return _NO_COUNTS
    error = _error_message(spill.get("errors"))
    if spill.get("daq_event_type") != "physics_event":
        return _spill_counts(error=error)
    recon_events = spill.get("recon_events") or ()
    scifi_events = helical = straight = seeds = nonfinite = 0
    kinds = dict.fromkeys(SEED_KINDS.values(), 0)
    seed_values = [] if with_seed_values else None
    event_seeds = [] if with_seed_values else None
    for event in recon_events:
        scifi = event.get("scifi_event") if isinstance(event, dict) else None
        if not isinstance(scifi, dict):
            continue
        scifi_events += 1
        helical += len(scifi.get("helical_tracks", ()))
        straight += len(scifi.get("straight_tracks", ()))
        scifi_seeds = scifi.get("seeds", ())
        seeds += len(scifi_seeds)
        for seed in scifi_seeds:
            if not isinstance(seed, dict):
                continue
            kind = SEED_KINDS.get((seed.get("tracker"), seed.get("algorithm")))
            if kind is not None:
                kinds[kind] += 1
            if not _is_finite(seed.get("state_vector")):
                nonfinite += 1
        if seed_values is not None:
            seed_values.extend((seed.get("tracker"), seed.get("algorithm"), seed.get("state_vector"))
                               for seed in scifi_seeds)
            event_seeds.append(len(scifi_seeds))
    return _spill_counts(True, len(recon_events), scifi_events, helical, straight, seeds, error, seed_values,
                         event_seeds, nonfinite_seeds=nonfinite, **kinds)


class SeedValues(list):
    """The seeds' values of some spills for the plot: a list of (tracker, algorithm, state vector), and in
    ``event_seeds`` the number of seeds of each of their SciFi events, in the same order (so that the list splits
    into events). True when it holds a seed or an event."""

    __slots__ = ("event_seeds",)

    def __init__(self, values=(), event_seeds=()):
        super().__init__(values)
        self.event_seeds = list(event_seeds)

    def add(self, values, event_seeds):
        """Appends the seeds of the SciFi events ``event_seeds`` (their numbers of seeds), ``values`` theirs."""
        if values:
            self.extend(values)
        if event_seeds:
            self.event_seeds.extend(event_seeds)

    def __bool__(self):
        return len(self) > 0 or len(self.event_seeds) > 0

    def __reduce__(self):
        return SeedValues, (list(self), self.event_seeds)


class Counts:
    """The summary's counts of some spills, added up: totals by name, the first ERRORS_IN_FULL error records
    (line number, message), the line numbers of the first ERRORS_IN_FULL spills with non-finite seeds, the
    seeds' values for the plot (a SeedValues, or None) and what the module wrote (``messages``). Compact to send
    from a worker: it pickles as a tuple of the totals and the four lists."""

    # The totals: spills read; then the physics spills and, of those, their recon events, SciFi events, tracks
    # and seeds; and the spills that carry an error record of this module; then the physics spills' seeds by
    # tracker and algorithm (SEED_KINDS), their seeds with a non-finite state vector and the spills holding them.
    FIELDS = ("spills", "physics", "recon_events", "scifi_events", "helical_tracks", "straight_tracks", "seeds",
              "error_count") + tuple(SEED_KINDS.values()) + ("nonfinite_seeds", "nonfinite_spills")

    __slots__ = FIELDS + ("errors", "nonfinite_lines", "seed_values", "messages")

    def __init__(self, with_seed_values=False):
        for name in self.FIELDS:
            setattr(self, name, 0)
        self.errors = []
        self.nonfinite_lines = []
        self.seed_values = SeedValues() if with_seed_values else None
        self.messages = []  # (line number, text) of what the module wrote while seeding these spills

    def add_spill(self, line_number, spill):
        """Adds the SpillCounts ``spill`` of the spill of line ``line_number``; a spill that is not a physics
        spill counts only as read, and with its error record."""
        self.spills += 1
        if spill.physics:
            self.physics += 1
            self.recon_events += spill.recon_events
            self.scifi_events += spill.scifi_events
            self.helical_tracks += spill.helical_tracks
            self.straight_tracks += spill.straight_tracks
            self.seeds += spill.seeds
            for name in SEED_KINDS.values():
                setattr(self, name, getattr(self, name) + (getattr(spill, name) or 0))
            if spill.nonfinite_seeds:
                self.nonfinite_seeds += spill.nonfinite_seeds
                self.nonfinite_spills += 1
                if len(self.nonfinite_lines) < ERRORS_IN_FULL:
                    self.nonfinite_lines.append(line_number)
            if self.seed_values is not None:
                self.seed_values.add(spill.seed_values, spill.event_seeds)
        if spill.error is not None:
            self.error_count += 1
            if len(self.errors) < ERRORS_IN_FULL:
                self.errors.append((line_number, spill.error))

    def add(self, other):
        """Adds the Counts of the spills after these (the error records are kept in input order)."""
        for name in self.FIELDS:
            setattr(self, name, getattr(self, name) + getattr(other, name))
        room = ERRORS_IN_FULL - len(self.errors)
        if room > 0:
            self.errors.extend(other.errors[:room])
        room = ERRORS_IN_FULL - len(self.nonfinite_lines)
        if room > 0:
            self.nonfinite_lines.extend(other.nonfinite_lines[:room])
        if self.seed_values is not None and other.seed_values:
            self.seed_values.add(other.seed_values, getattr(other.seed_values, "event_seeds", None))
        self.messages.extend(other.messages)

    def __getstate__(self):
        return (tuple(getattr(self, name) for name in self.FIELDS), self.errors, self.nonfinite_lines,
                self.seed_values, self.messages)

    def __setstate__(self, state):
        totals, self.errors, self.nonfinite_lines, self.seed_values, self.messages = state
        for name, value in zip(self.FIELDS, totals):
            setattr(self, name, value)
