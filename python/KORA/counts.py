"""The summary's counts, by name: one spill's (a ``SpillCounts``) and those of many spills added up (``Counts``).

A spill's counts come from the native writer of its output line (``KORA._converter.spill_line``), or, for a spill
that carries error records, from its text (``spill_stats``): both are a ``SpillCounts``. A ``Counts`` adds them up
for a block of a worker, a batch of the cluster and the whole run of the summary, and travels between processes.
"""

from KORA import _converter

__all__ = ["MODULE_NAME", "ERRORS_IN_FULL", "SpillCounts", "SeedValues", "Counts", "spill_stats"]

# The module whose error records are counted and shown.
MODULE_NAME = "MapCppTrackerPRSeed"

# Error records listed in full in the summary; the rest are counted.
ERRORS_IN_FULL = 5

# The counts of one spill, read by name: physics (whether daq_event_type is "physics_event"), recon_events,
# scifi_events, helical_tracks, straight_tracks, seeds, error (the one-line message of this module's last error
# record, or None), seed_values (None, or a list of (tracker, algorithm, state vector) tuples) and event_seeds
# (None, or with seed_values the number of seeds of each SciFi event, in the order of seed_values). event_seeds
# is read by name only: a SpillCounts made from the tuple of the other fields has event_seeds None.
SpillCounts = _converter.SpillCounts


def _spill_counts(physics=False, recon_events=0, scifi_events=0, helical_tracks=0, straight_tracks=0, seeds=0,
                  error=None, seed_values=None, event_seeds=None):
    return SpillCounts((physics, recon_events, scifi_events, helical_tracks, straight_tracks, seeds, error,
                        seed_values, event_seeds))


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
    scifi_events = helical = straight = seeds = 0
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
        if seed_values is not None:
            seed_values.extend((seed.get("tracker"), seed.get("algorithm"), seed.get("state_vector"))
                               for seed in scifi_seeds)
            event_seeds.append(len(scifi_seeds))
    return _spill_counts(True, len(recon_events), scifi_events, helical, straight, seeds, error, seed_values,
                         event_seeds)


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
    (line number, message), the seeds' values for the plot (a SeedValues, or None) and what the module wrote
    (``messages``). Compact to send from a worker: it pickles as a tuple of the totals and the three lists."""

    # The totals: spills read; then the physics spills and, of those, their recon events, SciFi events, tracks
    # and seeds; and the spills that carry an error record of this module.
    FIELDS = ("spills", "physics", "recon_events", "scifi_events", "helical_tracks", "straight_tracks", "seeds",
              "error_count")

    __slots__ = FIELDS + ("errors", "seed_values", "messages")

    def __init__(self, with_seed_values=False):
        self.spills = self.physics = self.recon_events = self.scifi_events = 0
        self.helical_tracks = self.straight_tracks = self.seeds = self.error_count = 0
        self.errors = []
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
        if self.seed_values is not None and other.seed_values:
            self.seed_values.add(other.seed_values, getattr(other.seed_values, "event_seeds", None))
        self.messages.extend(other.messages)

    def __getstate__(self):
        return tuple(getattr(self, name) for name in self.FIELDS), self.errors, self.seed_values, self.messages

    def __setstate__(self, state):
        totals, self.errors, self.seed_values, self.messages = state
        for name, value in zip(self.FIELDS, totals):
            setattr(self, name, value)
