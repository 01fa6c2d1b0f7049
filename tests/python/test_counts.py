"""The summary's counts: a spill's SpillCounts counted natively from its Data agree field by field with those
read back from its text (text_counts, the pipeline's former Python counting), and Counts adds them up and travels
between processes."""

import copy
import json
import pickle

import pytest

from KORA import _converter
from KORA.counts import ERRORS_IN_FULL, Counts, SeedValues, SpillCounts

from spill_cases import physics_spill, summary_run_lines
from text_counts import spill_stats

SPILL_FIELDS = ("physics", "recon_events", "scifi_events", "helical_tracks", "straight_tracks", "seeds", "error",
                "seed_values", "event_seeds", "tracker0_helical", "tracker0_straight", "tracker1_helical",
                "tracker1_straight", "nonfinite_seeds")


def fields(spill):
    return {name: getattr(spill, name) for name in SPILL_FIELDS}


def test_native_and_text_counts_of_a_seeded_spill_agree(mapper):
    seeded = mapper.process(physics_spill())
    line, native = _converter.spill_line(seeded, seed_values=True)
    assert type(native) is SpillCounts and native.n_fields == len(SPILL_FIELDS)
    assert line.endswith(b"\n")
    from_text = spill_stats(line[:-1].decode("utf-8"), True)
    assert type(from_text) is SpillCounts
    assert fields(native) == fields(from_text)
    assert native.physics is True and native.error is None
    assert (native.recon_events, native.scifi_events, native.helical_tracks, native.straight_tracks,
            native.seeds) == (3, 2, 2, 2, 4)
    assert [value[:2] for value in native.seed_values] == [(0, 1), (1, 1), (1, 0), (0, 0)]
    assert native.event_seeds == [3, 1]  # per SciFi event, in the order of seed_values
    assert (native.tracker0_helical, native.tracker0_straight, native.tracker1_helical,
            native.tracker1_straight, native.nonfinite_seeds) == (1, 1, 1, 1, 0)
    without = _converter.spill_line(seeded)[1]
    assert (without.seed_values, without.event_seeds) == (None, None)


def test_a_spill_with_an_error_record_is_counted_natively_as_from_its_text(mapper):
    failed = mapper.process('{"daq_event_type": "physics_event", "run_number": 1.5}')
    line, native = _converter.spill_line(failed)
    counts = spill_stats(line[:-1].decode("utf-8"), False)  # the spill could not be read: only its errors
    assert fields(counts) == fields(native) == dict.fromkeys(SPILL_FIELDS, 0) | {
        "physics": False, "error": "#/run_number: expected an integer that fits an int", "seed_values": None,
        "event_seeds": None}
    seeded = mapper.process(dict(physics_spill(), errors={"Other": ["kept"]}))
    line, native = _converter.spill_line(seeded, seed_values=True)
    counts = spill_stats(line[:-1].decode("utf-8"), True)
    assert fields(native) == fields(counts)  # a physics spill without an error record of this module
    assert (counts.physics, counts.seeds, counts.error, len(counts.seed_values)) == (True, 4, None, 4)
    assert counts.event_seeds == [3, 1]
    other = spill_stats('{"daq_event_type": "end_of_burst"}', False)
    native = _converter.spill_line('{"daq_event_type": "end_of_burst"}')[1]
    assert fields(other) == fields(native) == dict.fromkeys(SPILL_FIELDS, 0) | {
        "physics": False, "error": None, "seed_values": None, "event_seeds": None}


# Error records that a spill brings with it (the module keeps them and appends none when it seeds the spill):
# the summary shows str() of the message of this module's last record, or of the record, on one line.
ERROR_RECORDS = {
    "none of this module's": {"Other": [{"message": "not ours"}]},
    "the last of several": {"MapCppTrackerPRSeed": [{"message": "first"}, {"message": "  second\n\tline  "}]},
    "unicode space and text": {"MapCppTrackerPRSeed": [{"message": "\u00e9\u2003\u00fc\x1c\U0001f600 x\x00y"}]},
    "a number": {"MapCppTrackerPRSeed": [{"message": 1.5}], "Other": [1]},
    "an integer and a huge one": {"MapCppTrackerPRSeed": [{"message": 7}, {"message": 2 ** 64 - 1}]},
    "null": {"MapCppTrackerPRSeed": [{"message": None}]},
    "a list": {"MapCppTrackerPRSeed": [{"message": [1, "a  b", {"k": True}]}]},
    "no message": {"MapCppTrackerPRSeed": [{"type": "T", "location": "L", "z": [1.0, 1e300]}]},
    "a text record": {"MapCppTrackerPRSeed": ["plain  text"]},
    "a list record": {"MapCppTrackerPRSeed": [[1, 2]]},
    "an empty list": {"MapCppTrackerPRSeed": []},
    "no list": {"MapCppTrackerPRSeed": {"message": "a dict"}},
    "false": {"MapCppTrackerPRSeed": False},
}


def spill_cases():
    """Spills for the differential test: the summary run's (non-finite seeds, a tracker 2, another module's record,
    non-physics spills, a line no reader reads) and physics and non-physics spills with each of ERROR_RECORDS."""
    spills = [line for line in summary_run_lines() if line.strip()]
    for errors in ERROR_RECORDS.values():
        spills.append(json.dumps(dict(physics_spill(), errors=errors)).encode())
        spills.append(json.dumps({"daq_event_type": "end_of_burst", "errors": errors}).encode())
    spills.append(b'{"daq_event_type": "physics_event", "recon_events": 5}')  # refused: the module's record
    return spills


@pytest.mark.parametrize("with_seed_values", [False, True])
def test_native_counts_are_the_counts_read_from_the_text(mapper, with_seed_values):
    """Every spill counted natively and added up gives what counting its output text in Python gave, field for
    field; for a physics spill the SpillCounts themselves agree."""
    native, from_text = Counts(with_seed_values), Counts(with_seed_values)
    for line_number, line in enumerate(spill_cases(), start=1):
        output, spill = _converter.seed_line(mapper.process, line, with_seed_values)
        oracle = spill_stats(output[:-1].decode("utf-8"), with_seed_values)
        if oracle.physics:
            assert repr(fields(spill)) == repr(fields(oracle)), line  # a NaN is not equal to itself
        assert (spill.physics, spill.error) == (oracle.physics, oracle.error), line
        native.add_spill(line_number, spill)
        from_text.add_spill(line_number, oracle)
    assert repr(native.__getstate__()) == repr(from_text.__getstate__())
    if with_seed_values:
        assert native.seed_values.event_seeds == from_text.seed_values.event_seeds
    assert native.error_count == 2 * (len(ERROR_RECORDS) - 4) + 2  # and the refused spill, and "not json"


def test_counts_add_up_by_name_and_keep_the_first_error_records():
    physics = SpillCounts((True, 2, 1, 3, 1, 4, None, [(0, 1, [1.0])]))
    outside = SpillCounts((False, 5, 5, 5, 5, 5, None, [(9, 9, [9.0])]))  # not a physics spill: read, no more
    failed = SpillCounts((True, 1, 0, 0, 0, 0, "bad", None))
    block = Counts(with_seed_values=True)
    for line_number, spill in enumerate([physics, outside] + [failed] * (ERRORS_IN_FULL + 2), start=1):
        block.add_spill(line_number, spill)
    totals = block.totals()
    assert totals == {"spills": 9, "physics": 8, "recon_events": 9, "scifi_events": 1, "helical_tracks": 3,
                      "straight_tracks": 1, "seeds": 4, "error_count": 7, "tracker0_helical": 0,
                      "tracker0_straight": 0, "tracker1_helical": 0, "tracker1_straight": 0,
                      "nonfinite_seeds": 0, "nonfinite_spills": 0}
    assert block.errors == [(line, "bad") for line in range(3, 3 + ERRORS_IN_FULL)]
    assert block.seed_values == [(0, 1, [1.0])]

    travelled = pickle.loads(pickle.dumps(block, protocol=pickle.HIGHEST_PROTOCOL))
    assert {name: getattr(travelled, name) for name in totals} == travelled.totals() == totals
    assert (travelled.errors, travelled.seed_values) == (block.errors, block.seed_values)

    run = Counts()
    run.add(travelled)
    run.add(copy.copy(travelled))
    assert run.spills == 18 and run.error_count == 14 and run.seed_values is None
    assert run.errors == block.errors  # the run's first ones, in input order


def test_seeds_per_event_travel_with_the_seeds_values_in_order():
    """The plot splits a Counts' seed_values into SciFi events by event_seeds: they stay aligned through
    add_spill (events without seeds and spills without seeds included), pickling and add."""
    spills = [SpillCounts((True, 2, 2, 1, 0, 1, None, [(0, 1, [1.0] * 5)], [1, 0])),
              SpillCounts((True, 1, 1, 0, 0, 0, None, [], [0])),               # a SciFi event without seeds
              SpillCounts((False, 1, 1, 0, 1, 1, None, [(1, 0, [2.0] * 4)], [1])),  # not physics: not counted
              SpillCounts((True, 1, 1, 0, 2, 2, None, [(1, 0, [3.0] * 4)] * 2, [2]))]
    first, second = Counts(with_seed_values=True), Counts(with_seed_values=True)
    for line_number, spill in enumerate(spills, start=1):
        (first if line_number <= 2 else second).add_spill(line_number, spill)
    assert type(first.seed_values) is SeedValues and first.seed_values.event_seeds == [1, 0, 0]
    second = pickle.loads(pickle.dumps(second, protocol=pickle.HIGHEST_PROTOCOL))
    first.add(copy.deepcopy(second))
    assert first.seed_values == [(0, 1, [1.0] * 5), (1, 0, [3.0] * 4), (1, 0, [3.0] * 4)]
    assert first.seed_values.event_seeds == [1, 0, 0, 2]
    only_empty_events = Counts(with_seed_values=True)
    only_empty_events.add_spill(1, spills[1])
    assert only_empty_events.seed_values == [] and only_empty_events.seed_values  # true: it holds an event
    assert not Counts(with_seed_values=True).seed_values


def test_seeds_by_tracker_and_non_finite_seeds_agree_natively_and_from_text(mapper):
    """Zero longitudinal momenta give an infinite q/pz (helical), an infinite gradient (straight) and, with
    charge 0, a NaN: the native counts and those read from the text agree on every field."""
    spills = [json.loads(line) for line in summary_run_lines() if line.startswith(b'{"daq_event_type": "phys')]
    expected = [(1, 1, 1, 1, 2), (1, 1, 0, 0, 1), (0, 0, 1, 0, 1), (0, 0, 0, 0, 0)]  # tracker 2 in the last
    for spill, (t0_helical, t0_straight, t1_helical, t1_straight, nonfinite) in zip(spills[:3] + spills[-1:],
                                                                                     expected):
        spill.pop("errors", None)  # counted natively here; from the text below
        line, native = _converter.spill_line(mapper.process(spill), seed_values=True)
        from_text = spill_stats(line[:-1].decode("utf-8"), True)
        assert repr(fields(native)) == repr(fields(from_text))  # a NaN is not equal to itself
        assert (native.tracker0_helical, native.tracker0_straight, native.tracker1_helical,
                native.tracker1_straight, native.nonfinite_seeds) == (t0_helical, t0_straight, t1_helical,
                                                                      t1_straight, nonfinite)


def test_non_finite_lines_add_up_in_input_order_and_travel():
    """The line numbers of the first ERRORS_IN_FULL spills with non-finite seeds are kept through add_spill,
    pickling and add; a SpillCounts made from the short tuple counts none by tracker."""
    short = SpillCounts((True, 1, 1, 1, 0, 1, None, None))
    assert short.tracker0_helical is None and short.nonfinite_seeds is None
    nonfinite = SpillCounts((True, 1, 1, 2, 0, 2, None, None, None, 1, 0, 1, 0, 2))
    first, second = Counts(), Counts()
    first.add_spill(1, short)
    for line_number in (3, 4, 5):
        first.add_spill(line_number, nonfinite)
    for line_number in (8, 9, 10, 11):
        second.add_spill(line_number, nonfinite)
    run = Counts()
    run.add(pickle.loads(pickle.dumps(first)))
    run.add(pickle.loads(pickle.dumps(second)))
    assert (run.seeds, run.tracker0_helical, run.tracker1_helical, run.tracker0_straight) == (15, 7, 7, 0)
    assert (run.nonfinite_seeds, run.nonfinite_spills) == (14, 7)
    assert run.nonfinite_lines == [3, 4, 5, 8, 9, 10, 11][:ERRORS_IN_FULL]
