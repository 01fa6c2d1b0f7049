"""The counts of one spill read back from its output text in Python, as the pipeline once counted a spill with
error records: the oracle that the native counts (KORA._converter.spill_line, the block loop) are checked
against."""

import math

from KORA import _depth
from KORA.counts import MODULE_NAME, SpillCounts

# The seeds by tracker and algorithm: the SpillCounts field of (tracker, algorithm).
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


def _track_z(spill, reference):
    """(z of the position, z of the momentum) of the track a seed's pr_track ({"$ref": "#/..."}) refers to."""
    track = spill
    try:
        for step in reference["$ref"][2:].split("/"):
            track = track[int(step) if isinstance(track, list) else step]
        return float(track["position"]["z"]), float(track["momentum"]["z"])
    except (KeyError, IndexError, TypeError, ValueError):
        return math.nan, math.nan


def spill_stats(text, with_seed_values):
    """The SpillCounts of one output document (a str) for the summary, with the seeds' values for the plot.

    Only physics spills and spills that carry this module's error record are parsed: the others count for
    nothing but "spills read". ``seed_values`` is None or a list of (tracker, algorithm, state vector, track z,
    track momentum z) tuples, the track's two NaN for a seed whose pr_track leads to no track.
    """
    if '"physics_event"' not in text and MODULE_NAME not in text:
        return _NO_COUNTS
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
            seed_values.extend((seed.get("tracker"), seed.get("algorithm"), seed.get("state_vector"),
                                *_track_z(spill, seed.get("pr_track"))) for seed in scifi_seeds)
            event_seeds.append(len(scifi_seeds))
    return _spill_counts(True, len(recon_events), scifi_events, helical, straight, seeds, error, seed_values,
                         event_seeds, nonfinite_seeds=nonfinite, **kinds)
