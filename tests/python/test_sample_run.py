"""The bundled sample run, its generator, and the plain-Python seeding script of the benchmarks."""

import copy
import gzip
import json
import math
import subprocess
import sys
from collections import Counter

import pytest

from conftest import ROOT, SAMPLE
from spill_cases import HELICAL_COVARIANCE, STRAIGHT_COVARIANCE, resolve, scifi_events

GENERATOR = ROOT / "data" / "generate_run.py"
SAMPLE_README = ROOT / "data" / "README.md"
SEEDING = ROOT / "bench" / "plain_python_seeding.py"
# The command data/README.md gives for remaking the sample, run from the repository root.
SAMPLE_COMMAND = "/usr/bin/python3 data/generate_run.py data/sample_run.jsonl.gz"


def run_script(script, *args):
    subprocess.run([sys.executable, str(script), *map(str, args)], check=True, cwd=ROOT)


def read_lines(path):
    opener = gzip.open if str(path).endswith(".gz") else open
    with opener(path, "rt", encoding="utf-8") as stream:
        return [json.loads(line) for line in stream]


def census(spills):
    """How many of each kind of spill, event and track a run holds."""
    kinds = Counter()
    for spill in spills:
        kinds["type " + spill["daq_event_type"]] += 1
        kinds["run %d" % spill["run_number"]] += 1
        if spill["daq_event_type"] == "physics_event":
            if "recon_events" not in spill:
                kinds["physics spill without recon_events"] += 1
            elif not spill["recon_events"]:
                kinds["physics spill with an empty recon_events list"] += 1
        if {"kora_event_type", "daq_data"} <= spill.keys():
            kinds["spill with unknown members"] += 1
        for event in spill.get("recon_events") or ():
            kinds["recon event"] += 1
            if "scifi_event" not in event:
                kinds["recon event without scifi_event"] += 1
            if "tof_event" in event:
                kinds["recon event with unknown members"] += 1
        for scifi in scifi_events(spill):
            kinds["scifi event"] += 1
            kinds["space point"] += len(scifi["spacepoints"])
            if {"digits", "clusters"} <= scifi.keys():
                kinds["scifi event with unknown members"] += 1
            if scifi["seeds"]:
                kinds["scifi event with stale seeds"] += 1
                if not scifi["helical_tracks"] and not scifi["straight_tracks"]:
                    kinds["scifi event with stale seeds and no track"] += 1
            for track in scifi["helical_tracks"]:
                kinds["helical track, charge %+d" % track["charge"]] += 1
                if track["momentum"]["z"] == 0.0:
                    kinds["helical track with zero pz"] += 1
            kinds["straight track"] += len(scifi["straight_tracks"])
    return kinds


@pytest.fixture(scope="module")
def sample():
    return read_lines(SAMPLE)


def test_generator_is_deterministic(tmp_path):
    def generate(name, seed):
        run_script(GENERATOR, tmp_path / name, "--spills", 40, "--seed", seed)
        return (tmp_path / name).read_bytes()

    first, again = generate("a.jsonl.gz", 11), generate("b.jsonl.gz", 11)
    assert first == again
    assert first[4:8] == b"\0\0\0\0"  # no timestamp in the gzip header
    plain = generate("a.jsonl", 11)
    assert gzip.decompress(first) == plain
    assert len(plain.splitlines()) == 40
    assert generate("c.jsonl", 12) != plain


def test_committed_sample_is_what_the_documented_command_makes(tmp_path):
    assert SAMPLE_COMMAND in SAMPLE_README.read_text(encoding="utf-8")
    remade = tmp_path / "sample_run.jsonl.gz"
    run_script(GENERATOR, remade)  # the documented command, with the output elsewhere
    assert gzip.decompress(remade.read_bytes()) == gzip.decompress(SAMPLE.read_bytes())
    assert SAMPLE.stat().st_size < 2 * 1024 * 1024


def test_sample_lines_are_spill_objects(sample):
    assert 300 <= len(sample) <= 600
    for spill in sample:
        assert isinstance(spill, dict)
        assert {"daq_event_type", "run_number", "spill_number", "errors"} <= spill.keys()
        assert isinstance(spill["run_number"], int) and isinstance(spill["spill_number"], int)


def test_sample_holds_every_kind_of_spill(sample):
    kinds = census(sample)
    for kind in ("type physics_event", "type start_of_run", "type end_of_run", "type start_of_burst",
                 "type end_of_burst", "type calibration_event", "run 7417", "run 7418",
                 "physics spill without recon_events", "physics spill with an empty recon_events list",
                 "recon event without scifi_event", "helical track, charge +1", "helical track, charge -1",
                 "helical track with zero pz", "straight track", "scifi event with stale seeds",
                 "scifi event with stale seeds and no track", "spill with unknown members",
                 "recon event with unknown members", "scifi event with unknown members"):
        assert kinds[kind] > 0, kind


def test_sample_tracks_are_well_formed(sample):
    for spill in sample:
        for scifi in scifi_events(spill):
            for point in scifi["spacepoints"]:
                assert point["tracker"] in (0, 1) and 1 <= point["station"] <= 5
                assert all(isinstance(point["position"][c], float) for c in "xyz")
                assert isinstance(point["npe"], float) and point["npe"] > 0.0
            tracks = scifi["helical_tracks"] + scifi["straight_tracks"]
            for track in tracks:
                assert all(isinstance(track[v][c], float) for v in ("position", "momentum") for c in "xyz")
                # A track's space points are in its own tracker, one a station.
                points = [resolve(spill, r) for r in track["spacepoints"]]
                assert all(p in scifi["spacepoints"] and p["tracker"] == track["tracker"] for p in points)
                assert len({p["station"] for p in points}) == len(points) >= 3
            for track in scifi["helical_tracks"]:
                momentum = track["momentum"]
                assert 5.0 < math.hypot(momentum["x"], momentum["y"]) < 100.0
                assert momentum["z"] == 0.0 or 120.0 < momentum["z"] < 290.0
            for seed in scifi["seeds"]:
                if seed["pr_track"] is not None:
                    assert any(resolve(spill, seed["pr_track"]) is t for t in tracks)


# A hand-made run for the seeding script: a physics spill with both kinds of track, stale seeds, zero
# longitudinal momenta and unknown members; a spill whose type differs only in letter case; a physics
# spill without recon events.
TRACK = {"tracker": 1, "position": {"x": 1, "y": 2, "z": 3}, "momentum": {"x": 4, "y": 5, "z": 10}}
STALE_SEED = {"tracker": 0, "algorithm": 1, "state_vector": [9.0], "covariance": [[9.0]], "pr_track": None}


def zero_pz_track(px, pz, charge=None):
    track = {"tracker": 0, "position": {"x": 0.0, "y": 0.0, "z": 0.0},
             "momentum": {"x": px, "y": 0.0, "z": pz}, "spacepoints": []}
    if charge is not None:
        track["charge"] = charge
    return track


HAND_MADE_RUN = [
    {"daq_event_type": "physics_event", "run_number": 1, "spill_number": 1, "daq_data": {"a": [1]},
     "recon_events": [
         {"part_event_number": 0, "emr_event": {"b": None},
          "scifi_event": {"spacepoints": [{"tracker": 1, "station": 1,
                                           "position": {"x": 1.0, "y": 2.0, "z": 3.0}, "npe": 9.5}],
                          "helical_tracks": [dict(TRACK, charge=-1, spacepoints=[
                              {"$ref": "#/recon_events/0/scifi_event/spacepoints/0"}])],
                          "straight_tracks": [dict(TRACK, spacepoints=[])],
                          "seeds": [STALE_SEED], "digits": {"tracker1": 3}}},
         {"part_event_number": 1},
         {"part_event_number": 2,
          "scifi_event": {"spacepoints": [],
                          "helical_tracks": [zero_pz_track(1.0, 0.0, 1), zero_pz_track(1.0, 0.0, 0),
                                             zero_pz_track(1.0, -0.0, 1)],
                          "straight_tracks": [zero_pz_track(4.0, 0.0)], "seeds": []}},
         {"part_event_number": 3,
          "scifi_event": {"spacepoints": [], "helical_tracks": [], "straight_tracks": [],
                          "seeds": [STALE_SEED, STALE_SEED]}}],
     "errors": {}},
    {"daq_event_type": "Physics_Event", "run_number": 1, "spill_number": 2,
     "recon_events": [{"part_event_number": 0,
                       "scifi_event": {"spacepoints": [], "helical_tracks": [dict(TRACK, charge=1, spacepoints=[])],
                                       "straight_tracks": [], "seeds": [STALE_SEED]}}],
     "errors": {}},
    {"daq_event_type": "physics_event", "run_number": 1, "spill_number": 3, "errors": {}},
]


@pytest.fixture(scope="module", params=[".jsonl", ".jsonl.gz"])
def seeded_hand_made_run(request, tmp_path_factory):
    folder = tmp_path_factory.mktemp("seeding")
    source, target = folder / ("in" + request.param), folder / ("out" + request.param)
    opener = gzip.open if request.param.endswith(".gz") else open
    with opener(source, "wt", encoding="utf-8") as stream:
        stream.write("".join(json.dumps(spill) + "\n\n" for spill in HAND_MADE_RUN))  # blank lines skipped
    run_script(SEEDING, source, "-o", target)
    return read_lines(target)


def seeds_of(spill, event):
    return spill["recon_events"][event]["scifi_event"]["seeds"]


def test_plain_seeding_follows_the_seeding_table(seeded_hand_made_run):
    base = "#/recon_events/0/scifi_event/"
    assert seeds_of(seeded_hand_made_run[0], 0) == [
        {"tracker": 1, "algorithm": 1, "state_vector": [1.0, 4.0, 2.0, 5.0, -0.1],
         "covariance": HELICAL_COVARIANCE, "pr_track": {"$ref": base + "helical_tracks/0"}},
        {"tracker": 1, "algorithm": 0, "state_vector": [1.0, 0.4, 2.0, 0.5],
         "covariance": STRAIGHT_COVARIANCE, "pr_track": {"$ref": base + "straight_tracks/0"}}]
    # Integer coordinates in the input come out as doubles, as the module writes them.
    assert all(isinstance(v, float) for seed in seeds_of(seeded_hand_made_run[0], 0)
               for v in seed["state_vector"])


def test_plain_seeding_divides_as_ieee(seeded_hand_made_run):
    seeds = seeds_of(seeded_hand_made_run[0], 2)
    assert [s["algorithm"] for s in seeds] == [1, 1, 1, 0]
    assert seeds[0]["state_vector"][4] == math.inf  # +1 / +0.0
    assert math.isnan(seeds[1]["state_vector"][4])  # 0 / +0.0
    assert seeds[2]["state_vector"][4] == -math.inf  # +1 / -0.0
    assert seeds[3]["state_vector"][1] == math.inf and math.isnan(seeds[3]["state_vector"][3])
    assert seeds[3]["pr_track"] == {"$ref": "#/recon_events/2/scifi_event/straight_tracks/0"}


def test_plain_seeding_changes_nothing_but_physics_seeds(seeded_hand_made_run):
    assert len(seeded_hand_made_run) == len(HAND_MADE_RUN)
    assert seeds_of(seeded_hand_made_run[0], 3) == []  # stale seeds of an event without tracks dropped
    # Everything but the seeds of the physics spill's SciFi events is as it was.
    stripped = copy.deepcopy(seeded_hand_made_run[0])
    expected = copy.deepcopy(HAND_MADE_RUN[0])
    for spill in (stripped, expected):
        for scifi in scifi_events(spill):
            scifi.pop("seeds")
    assert stripped == expected
    assert seeded_hand_made_run[1:] == HAND_MADE_RUN[1:]


@pytest.fixture(scope="module")
def plain_seeded_sample(tmp_path_factory):
    target = tmp_path_factory.mktemp("sample") / "seeded.jsonl"
    run_script(SEEDING, SAMPLE, "-o", target)
    return read_lines(target)


def test_plain_seeding_of_the_sample(sample, plain_seeded_sample):
    assert len(plain_seeded_sample) == len(sample)
    for before, after in zip(sample, plain_seeded_sample):
        if before["daq_event_type"] != "physics_event":
            assert after == before
            continue
        for old, new in zip(scifi_events(before), scifi_events(after)):
            algorithms = [1] * len(old["helical_tracks"]) + [0] * len(old["straight_tracks"])
            assert [s["algorithm"] for s in new["seeds"]] == algorithms


def test_module_reads_the_sample_and_seeds_it_as_the_plain_script(sample, plain_seeded_sample):
    # Needs the built package (PYTHONPATH=build/python); the sample has no NaN, so == compares exactly.
    converter = pytest.importorskip("KORA.converter")
    from KORA import MapCppTrackerPRSeed

    mapper = MapCppTrackerPRSeed()
    mapper.birth("{}")
    with gzip.open(SAMPLE, "rt", encoding="utf-8") as stream:
        for number, (line, plain) in enumerate(zip(stream, plain_seeded_sample)):
            assert converter.to_dict(line) == sample[number], "line %d does not read back" % number
            assert converter.to_dict(mapper.process(line)) == plain, "line %d seeded differently" % number
    mapper.death()
