"""The summary's counts, by name: one spill's (a ``SpillCounts``) and those of many spills added up (``Counts``).

    counts = Counts(with_seed_values=True)
    counts.add_spill(line_number, spill)  # a SpillCounts, as KORA._converter.spill_line gives it
    run.add(counts)                       # the Counts of the spills after run's, in input order
    totals = run.totals()                 # {"spills": ..., "physics": ..., ...}, in the order of the fields

The counts are native (``KORA._converter``): the seeding engine counts every spill from the Data it holds, error
records included, and adds it to the Counts of its block. A ``Counts`` adds them up for a block of a worker, a
batch of the cluster and the whole run of the summary, and travels between processes by pickle, as
``KORA.counts.Counts``; its seeds' values for the plot are a ``SeedValues``.
"""

from KORA import _converter

__all__ = ["MODULE_NAME", "SEEDING", "SEEDING_ALONE", "ERRORS_IN_FULL", "SpillCounts", "SeedValues", "Counts"]

# The module whose error records are counted and shown.
MODULE_NAME = _converter.MODULE_NAME

# The chain of kora-seed, the seeding alone, by the dotted names of its modules (KORA.chain): here, where every
# run looks at it, so that a run of the seeding alone does without importing KORA.chain.
SEEDING = "KORA.MapCppTrackerPRSeed"
SEEDING_ALONE = (SEEDING,)

# Error records, and lines of spills with non-finite seeds, listed in full in the summary; the rest are counted.
ERRORS_IN_FULL = _converter.ERRORS_IN_FULL

# The counts of one spill, read by name (see KORA._converter.spill_line). event_seeds, the seeds by tracker and
# algorithm and nonfinite_seeds are read by name only: a SpillCounts made from the tuple of the first eight
# fields has them None, which counts as 0.
SpillCounts = _converter.SpillCounts

# The seeds' values of some spills for the plot: a list of (tracker, algorithm, state vector, track z, track
# momentum z), and in event_seeds the number of seeds of each of their SciFi events.
SeedValues = _converter.SeedValues

# The summary's counts of some spills, added up: the totals (totals(), and each by name), the first
# ERRORS_IN_FULL error records (line number, message), the line numbers of the first ERRORS_IN_FULL spills with
# non-finite seeds, the seeds' values (a SeedValues, or None) and what the module wrote (messages).
Counts = _converter.Counts
