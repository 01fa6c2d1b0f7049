"""MapCppTrackerPRSeed.process on a spill in each representation, on unusable inputs, and the
failures that reach Python."""

import json
import math

import pytest

import ROOT
from KORA import converter

from spill_cases import (bad_inputs, expected_seed, physics_spill, representations, resolve, run_python,
                         with_seeds)

MODULE = "MapCppTrackerPRSeed"
REPRESENTATIONS = representations()


@pytest.fixture(scope="module")
def seeded(mapper):
    """The processed physics spill, as a dict."""
    return converter.to_dict(mapper.process(physics_spill()))


def test_seeds_replace_the_old_ones_and_nothing_else_changes(seeded):
    assert seeded == with_seeds(physics_spill())


@pytest.mark.parametrize("representation", REPRESENTATIONS)
def test_every_representation_gives_the_same_seeds(mapper, seeded, representation):
    given = REPRESENTATIONS[representation](physics_spill())
    result = mapper.process(given)
    assert result.Class_Name() == "KORA::Data" and result is not given
    assert converter.to_dict(result) == seeded


def test_seeds_refer_to_the_tracks_they_were_built_from(seeded):
    seen = 0
    for index, event in enumerate(seeded["recon_events"]):
        if "scifi_event" not in event:
            continue
        scifi = event["scifi_event"]
        sources = ([("helical_tracks", i, 1) for i in range(len(scifi["helical_tracks"]))] +
                   [("straight_tracks", i, 0) for i in range(len(scifi["straight_tracks"]))])
        assert len(scifi["seeds"]) == len(sources)
        for seed, (kind, position, algorithm) in zip(scifi["seeds"], sources):
            path = f"#/recon_events/{index}/scifi_event/{kind}/{position}"
            assert seed["pr_track"] == {"$ref": path}
            track = resolve(seeded, seed["pr_track"])
            assert track["tracker"] == seed["tracker"]
            expected = expected_seed(track, algorithm)
            assert {key: seed[key] for key in expected} == expected
            seen += 1
    assert seen == 4


def test_input_proxy_is_left_alone(mapper, seeded):
    proxy = converter.to_data(physics_spill())
    result = mapper.process(proxy)
    assert result is not proxy
    assert converter.to_dict(proxy) == physics_spill()  # still holds its stale seed
    assert converter.to_dict(result) == seeded


def test_zero_momentum_z_gives_non_finite_seeds(mapper):
    spill = physics_spill()
    tracks = spill["recon_events"][0]["scifi_event"]["helical_tracks"]
    tracks[0]["momentum"]["z"] = 0.0
    tracks[1]["momentum"]["z"] = 0.0
    tracks[1]["charge"] = 0
    seeds = converter.to_dict(mapper.process(spill))["recon_events"][0]["scifi_event"]["seeds"]
    assert seeds[0]["state_vector"][4] == -math.inf
    assert math.isnan(seeds[1]["state_vector"][4])


def test_spills_the_mapper_leaves_alone(mapper, capfd):
    calibration = physics_spill()
    calibration["daq_event_type"] = "Physics_event"
    assert converter.to_dict(mapper.process(calibration)) == calibration
    no_events = physics_spill()
    del no_events["recon_events"]
    capfd.readouterr()
    assert converter.to_dict(mapper.process(no_events)) == no_events
    assert capfd.readouterr().out == "No recon events found\n"


@pytest.mark.parametrize("name, make, matches",
                         bad_inputs(ROOT), ids=[case[0] for case in bad_inputs(ROOT)])
def test_unusable_input_comes_back_as_an_error_record(mapper, name, make, matches):
    result = converter.to_dict(mapper.process(make()))
    record = result["errors"][MODULE][-1]
    assert matches(record["message"]), record
    assert record["type"] == "KORA::Exceptions::Exception" and record["location"]
    assert result == {"errors": {MODULE: [record]}}  # on an empty spill
    with pytest.raises(ValueError) as raised:  # the message the converter raises
        converter.to_json(make())
    assert str(raised.value) == record["message"]


def producer_spill(change):
    """The physics spill as numpy or pandas write it: `change` applied to it."""
    spill = physics_spill()
    change(spill)
    return spill


def set_in(path, value):
    def change(spill):
        *parents, last = path
        target = spill
        for key in parents:
            target = target[key]
        target[last] = value
    return change


SCIFI = ("recon_events", 0, "scifi_event")
# (case id, change to the physics spill, the same change as the data model writes it back)
PRODUCER_DOCUMENTS = [
    ("integral reals", lambda spill: (set_in(("run_number",), 7417.0)(spill),
                                      set_in(SCIFI + ("helical_tracks", 0, "charge"), -1.0)(spill),
                                      set_in(SCIFI + ("spacepoints", 2, "tracker"), 1e0)(spill),
                                      set_in(("spill_number",), -0.0)(spill)),
     lambda spill: set_in(("spill_number",), 0)(spill)),
    ("null SciFi event", set_in(("recon_events", 2, "scifi_event"), None),
     lambda spill: spill["recon_events"][2].pop("scifi_event")),
    # Where a double is read, read as the nearest double, as JsonCpp reads it.
    ("integers past 64 bits for doubles",
     lambda spill: (set_in(SCIFI + ("helical_tracks", 0, "momentum", "z"), 2 ** 64)(spill),
                    set_in(SCIFI + ("spacepoints", 0, "npe"), -3 ** 50)(spill)),
     lambda spill: (set_in(SCIFI + ("helical_tracks", 0, "momentum", "z"), float(2 ** 64))(spill),
                    set_in(SCIFI + ("spacepoints", 0, "npe"), float(-3 ** 50))(spill))),
]


@pytest.mark.parametrize("representation", ["dict", "str", "bytes"])
@pytest.mark.parametrize("name, change, written", PRODUCER_DOCUMENTS,
                         ids=[case[0] for case in PRODUCER_DOCUMENTS])
def test_documents_that_producers_write_are_read(mapper, representation, name, change, written):
    given = REPRESENTATIONS[representation](producer_spill(change))
    result = converter.to_dict(mapper.process(given))
    assert "errors" not in result or not result["errors"], result.get("errors")
    assert result == with_seeds(producer_spill(written))


def test_null_recon_events_are_no_recon_events(mapper, capfd):
    spill = producer_spill(set_in(("recon_events",), None))
    capfd.readouterr()
    result = converter.to_dict(mapper.process(json.dumps(spill)))
    assert capfd.readouterr().out == "No recon events found\n"
    del spill["recon_events"]
    assert result == spill


# A seed of n numbers whose covariance has n empty rows: a line of a few
# bytes a row, refused at its first row. The peak memory of the refusal
# stays near that of the line (an n x n matrix would be 12 GB here).
REFUSAL_MEMORY_SCRIPT = """
import json, resource
from KORA import MapCppTrackerPRSeed, converter
mapper = MapCppTrackerPRSeed()
mapper.birth("{}")
converter.to_dict(mapper.process("{}"))
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
n = 40000
seed = ('{"tracker": 0, "algorithm": 1, "state_vector": [' + "0," * (n - 1) + "0" +
        '], "covariance": [' + "[]," * (n - 1) + "[]" + '], "pr_track": null}')
line = '{"daq_event_type": "physics_event", "recon_events": [{"scifi_event": {"seeds": [' + seed + ']}}]}'
record = converter.to_dict(mapper.process(line))["errors"]["MapCppTrackerPRSeed"][0]["message"]
try:
    converter.to_dict(line)
except ValueError as error:
    raised = str(error)
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps([len(line), record, raised, (after - before) * 1024]))
"""


def test_refusing_a_seed_costs_memory_in_proportion_to_its_line():
    child = run_python(REFUSAL_MEMORY_SCRIPT)
    assert child.returncode == 0, child.stderr
    length, record, raised, growth = json.loads(child.stdout)
    assert length > 200000
    expected = "#/recon_events/0/scifi_event/seeds/0/covariance/0: expected a list of 40000 numbers"
    assert record == raised == expected
    assert growth < 100 * 2 ** 20, growth


def test_data_without_spill_is_recorded(mapper):
    result = converter.to_dict(mapper.process(ROOT.KORA.Data()))
    assert [r["message"] for r in result["errors"][MODULE]] == ["Data holds no spill"]


STACK_TRACE_SCRIPT = """
import ROOT
from KORA import MapCppTrackerPRSeed
mapper = MapCppTrackerPRSeed()
mapper.birth('{"verbose_level": %d}')
mapper.process(ROOT.KORA.JobHeaderData())
"""


@pytest.mark.parametrize("level, shown", [(0, True), (1, False)])
def test_stack_trace_is_logged_on_level_zero(level, shown):
    child = run_python(STACK_TRACE_SCRIPT % level)
    assert child.returncode == 0, child.stderr
    assert ("Stack trace:" in child.stderr) is shown, child.stderr


NO_ROOT_SCRIPT = """
import sys
sys.modules["ROOT"] = None  # "import ROOT" now fails
from KORA import MapCppTrackerPRSeed, converter
mapper = MapCppTrackerPRSeed()
mapper.birth("{}")
for call in [lambda: mapper.process({"run_number": 1}), lambda: mapper.process(5),
             lambda: mapper.process("{}"), lambda: converter.to_data({})]:
    try:
        call()
        print("returned")
    except ValueError as error:
        print(error)
"""


def test_root_not_importable_fails_every_call():
    child = run_python(NO_ROOT_SCRIPT)
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines() == ["Failed to import ROOT"] * 4


BAD_DATACARDS_SCRIPT = """
import json
from KORA import MapCppTrackerPRSeed
mapper = MapCppTrackerPRSeed()
messages = []
for cards in ["[1]", "{", '{"verbose_level": 9}', '{"verbose_level": 2}', "[1]"]:
    try:
        mapper.birth(cards)
        messages.append(None)
    except ValueError as error:
        messages.append(str(error))
print(json.dumps(messages))
"""


def test_birth_refuses_datacards_that_are_not_a_json_object():
    child = run_python(BAD_DATACARDS_SCRIPT)
    assert child.returncode == 0, child.stderr
    array, malformed, level, good, after = json.loads(child.stdout)
    assert array == "Datacards are not a JSON object: they are an array"
    assert malformed.startswith("Datacards are not a JSON object: Failed to parse JSON")
    assert level == "Datacards: verbose_level must be an integer from 0 to 4, not 9"
    assert good is None and after is None  # once the services exist, birth leaves them alone
