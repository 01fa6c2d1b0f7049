"""The event model seen through its proxies, as a PyROOT user walks it: every value reached agrees
with KORA.converter.to_dict of the same Data, a seed's source track is the very track its reference
names, a proxy of a part keeps the whole alive, and a walk leaves no reference or memory behind."""

import gc
import gzip
import itertools
import json
import math
import os
import pathlib
import sys

import pytest

import ROOT
from KORA import converter

from spill_cases import physics_spill

SAMPLE = pathlib.Path(__file__).resolve().parents[2] / "data" / "sample_run.jsonl.gz"
SAMPLE_SPILLS = 12
TRACK_KINDS = {"helical_tracks": "KORA::SciFiHelicalPRTrack", "straight_tracks": "KORA::SciFiStraightPRTrack"}


def vector(proxy):
    return {"x": proxy.x(), "y": proxy.y(), "z": proxy.z()}


def column(matrix):
    assert matrix.GetNcols() == 1
    return [matrix(row, 0) for row in range(matrix.GetNrows())]


def rows(matrix):
    return [[matrix(row, col) for col in range(matrix.GetNcols())] for row in range(matrix.GetNrows())]


def place_of(track, events):
    """The JSON Pointer of `track` among the tracks of `events`, found by proxy identity."""
    for index, event in enumerate(events):
        scifi = event.GetSciFiEvent()
        for kind in TRACK_KINDS:
            for position, candidate in enumerate(getattr(scifi, kind)() if scifi else ()):
                if candidate == track:
                    assert ROOT.addressof(candidate) == ROOT.addressof(track)
                    assert candidate.Class_Name() == track.Class_Name() == TRACK_KINDS[kind]
                    assert type(track) is getattr(ROOT.KORA, TRACK_KINDS[kind][len("KORA::"):])
                    return f"#/recon_events/{index}/scifi_event/{kind}/{position}"
    raise AssertionError(f"{track!r} is none of the spill's tracks")


def walk(data):
    """The modelled content of `data`, read only through its proxies, in the shape of to_dict."""
    spill = data.GetSpill()
    result = {"daq_event_type": spill.GetDaqEventType(), "run_number": spill.GetRunNumber(),
              "spill_number": spill.GetSpillNumber()}
    events = spill.GetReconEvents()
    if events is None:
        return result
    result["recon_events"] = []
    for event in events:
        scifi = event.GetSciFiEvent()
        walked = {"part_event_number": event.GetPartEventNumber(), "scifi_event": None}
        result["recon_events"].append(walked)
        if scifi is None:
            continue
        walked["scifi_event"] = {
            "spacepoints": [{"tracker": point.tracker(), "station": point.station(),
                             "position": vector(point.position()), "npe": point.npe()}
                            for point in scifi.spacepoints()],
            "helical_tracks": [{"tracker": track.tracker(), "charge": track.charge(),
                                "position": vector(track.position()), "momentum": vector(track.momentum())}
                               for track in scifi.helical_tracks()],
            "straight_tracks": [{"tracker": track.tracker(), "position": vector(track.position()),
                                 "momentum": vector(track.momentum())}
                                for track in scifi.straight_tracks()],
            "seeds": [{"tracker": seed.getTrackerNumber(), "algorithm": seed.getAlgorithmFlag(),
                       "state_vector": column(seed.getStateVector()), "covariance": rows(seed.getCovariance()),
                       "pr_track": None if seed.getSourceTrack() is None
                       else {"$ref": place_of(seed.getSourceTrack(), events)}}
                      for seed in scifi.seeds()],
        }
    return result


def modelled(spill):
    """What walk() reads, taken from a to_dict document (an unset member reads as 0)."""
    def three(member):
        return {axis: (member or {}).get(axis, 0.0) for axis in "xyz"}

    result = {"daq_event_type": spill.get("daq_event_type", ""), "run_number": spill.get("run_number", 0),
              "spill_number": spill.get("spill_number", 0)}
    if spill.get("recon_events") is None:
        return result
    result["recon_events"] = []
    for event in spill["recon_events"]:
        scifi = event.get("scifi_event")
        result["recon_events"].append({"part_event_number": event.get("part_event_number", 0), "scifi_event": None
                                       if scifi is None else {
            "spacepoints": [{"tracker": p.get("tracker", 0), "station": p.get("station", 0),
                             "position": three(p.get("position")), "npe": p.get("npe", 0.0)}
                            for p in scifi.get("spacepoints", [])],
            "helical_tracks": [{"tracker": t["tracker"], "charge": t["charge"], "position": three(t["position"]),
                                "momentum": three(t["momentum"])} for t in scifi.get("helical_tracks", [])],
            "straight_tracks": [{"tracker": t["tracker"], "position": three(t["position"]),
                                 "momentum": three(t["momentum"])} for t in scifi.get("straight_tracks", [])],
            "seeds": [{"tracker": s["tracker"], "algorithm": s["algorithm"], "state_vector": s["state_vector"],
                       "covariance": s["covariance"], "pr_track": s.get("pr_track")}
                      for s in scifi.get("seeds", [])]}})
    return result


def same(left, right):
    """Equality of documents, NaN equal to NaN."""
    return json.dumps(left, sort_keys=True) == json.dumps(right, sort_keys=True)


def sample_spills():
    if not SAMPLE.exists():
        return []
    with gzip.open(SAMPLE, "rt", encoding="utf-8") as stream:
        return [json.loads(line) for line in itertools.islice(stream, SAMPLE_SPILLS)]


SPILLS = [("physics spill", physics_spill()),
          ("no recon-event list", {"daq_event_type": "start_of_run", "run_number": 12}),
          ("unset members", {"daq_event_type": "physics_event", "recon_events": [
              {"scifi_event": {"spacepoints": [{}]}}, {}]})]
SPILLS += [(f"sample spill {number}", spill) for number, spill in enumerate(sample_spills())]


@pytest.fixture(scope="module")
def seeded(mapper):
    """A processed physics spill, and a function processing a fresh one."""
    return lambda: mapper.process(physics_spill())


# --- Every value reached agrees with to_dict

@pytest.mark.parametrize("spill", [spill for _, spill in SPILLS], ids=[name for name, _ in SPILLS])
def test_walk_reads_what_to_dict_writes(mapper, spill):
    data = mapper.process(spill)
    walked = walk(data)
    assert same(walked, modelled(converter.to_dict(data))), json.dumps(walked)[:2000]


def test_walk_reaches_the_seeds_of_a_processed_spill(seeded):
    data = seeded()
    events = data.GetSpill().GetReconEvents()
    assert len(events) == 3 and events[1].GetSciFiEvent() is None
    scifi = events[0].GetSciFiEvent()
    seeds = scifi.seeds()
    assert [seed.getAlgorithmFlag() for seed in seeds] == [1, 1, 0]
    state = data.GetSpill().GetReconEvents()[0].GetSciFiEvent().seeds()[0].getStateVector()
    assert (state.GetNrows(), state.GetNcols()) == (5, 1) and state(4, 0) == pytest.approx(-0.1)
    assert [type(track) for track in (seed.getSourceTrack() for seed in seeds)] == [
        ROOT.KORA.SciFiHelicalPRTrack, ROOT.KORA.SciFiHelicalPRTrack, ROOT.KORA.SciFiStraightPRTrack]
    assert seeds[1].getSourceTrack() == scifi.helical_tracks()[1]
    assert seeds[2].getSourceTrack() == scifi.straight_tracks()[0]
    assert seeds[0].getSourceTrack() != scifi.helical_tracks()[1]
    # Iteration, indexing from the end, and a fresh tuple of the same proxies each call.
    assert list(iter(seeds)) == list(seeds) and seeds[-1] == seeds[2] and scifi.seeds() == seeds


def test_tracks_are_their_own_classes_with_the_base_track_methods(seeded):
    track = seeded().GetSpill().GetReconEvents()[0].GetSciFiEvent().helical_tracks()[1]
    assert isinstance(track, ROOT.KORA.SciFiBasePRTrack) and isinstance(track.position(), ROOT.TVector3)
    assert (track.tracker(), track.charge(), track.momentum().z()) == (1, 1, 242.0625)


# --- Matrices, errors and dir()

def test_matrix_elements_are_range_checked(seeded):
    covariance = seeded().GetSpill().GetReconEvents()[0].GetSciFiEvent().seeds()[2].getCovariance()
    assert (covariance.GetNrows(), covariance.GetNcols()) == (4, 4) and covariance(3, 3) == 1.0
    for row, col in [(4, 0), (0, 4), (-1, 0), (0, -1), (2**31, 0)]:
        with pytest.raises((IndexError, OverflowError)):
            covariance(row, col)
    with pytest.raises(IndexError, match=r"\(4, 0\) outside a 4 x 4"):
        covariance(4, 0)
    for bad in [(), (1,), (1, 2, 3), (1.5, 0), ("1", 0)]:
        with pytest.raises(TypeError):
            covariance(*bad)
    empty = ROOT.TMatrixD()
    assert (empty.GetNrows(), empty.GetNcols()) == (0, 0)
    with pytest.raises(IndexError):
        empty(0, 0)


@pytest.mark.parametrize("call, error", [
    (lambda: ROOT.MakeNullPointer("KORA::Data").GetSpill(), ReferenceError),
    (lambda: ROOT.KORA.Data().GetSpill(1), TypeError),
    (lambda: ROOT.KORA.Data().GetSpill(spill=1), TypeError),
    (lambda: ROOT.KORA.Data.GetSpill(ROOT.KORA.Spill()), TypeError),
    (lambda: ROOT.KORA.Data.GetSpill("not a proxy"), TypeError),
    (lambda: ROOT.KORA.Data.GetSpill(), TypeError),
])
def test_misused_methods_raise(call, error):
    with pytest.raises(error):
        call()


def test_a_reclassed_proxy_cannot_read_its_object_as_another_class():
    proxy = ROOT.KORA.JobHeaderData()
    proxy.__class__ = type("Pretender", (ROOT.KORA.Data,), {"__slots__": ()})
    with pytest.raises(TypeError, match="KORA::JobHeaderData"):
        proxy.GetSpill()
    assert ROOT.KORA.Data().GetSpill() is None and ROOT.KORA.JobHeaderData().GetStartTime() == ""


METHODS = {
    "Data": ["GetSpill"],
    "Spill": ["GetDaqEventType", "GetRunNumber", "GetSpillNumber", "GetReconEvents"],
    "ReconEvent": ["GetPartEventNumber", "GetSciFiEvent"],
    "SciFiEvent": ["spacepoints", "helical_tracks", "straight_tracks", "seeds"],
    "SciFiSpacePoint": ["tracker", "station", "position", "npe"],
    "SciFiHelicalPRTrack": ["tracker", "position", "momentum", "charge"],
    "SciFiStraightPRTrack": ["tracker", "position", "momentum"],
    "SciFiSeed": ["getTrackerNumber", "getAlgorithmFlag", "getStateVector", "getCovariance", "getSourceTrack"],
    "ThreeVector": ["x", "y", "z", "Mag", "Mag2", "Perp", "Perp2", "Phi", "Theta", "CosTheta", "Unit"],
    "JobHeaderData": ["GetStartTime"], "JobFooterData": ["GetEndTime"], "RunHeaderData": ["GetRunNumber"],
    "RunFooterData": ["GetRunNumber"], "ImageData": ["GetImageNames"],
}


@pytest.mark.parametrize("name", sorted(METHODS))
def test_dir_lists_the_methods_with_their_cpp_signatures(name):
    proxy = getattr(ROOT.KORA, name)()
    for method in METHODS[name]:
        assert method in dir(proxy)
        doc = getattr(proxy, method).__doc__
        assert "\n" not in doc and f"::{method}() const" in doc, doc


@pytest.mark.parametrize("owner, method, doc", [
    (ROOT.KORA.Data, "GetSpill", "KORA::Spill* KORA::Data::GetSpill() const"),
    (ROOT.KORA.Spill, "GetReconEvents", "std::vector<KORA::ReconEvent*>* KORA::Spill::GetReconEvents() const"),
    (ROOT.KORA.SciFiEvent, "seeds", "std::vector<KORA::SciFiSeed*> KORA::SciFiEvent::seeds() const"),
    (ROOT.KORA.SciFiSeed, "getSourceTrack", "TObject* KORA::SciFiSeed::getSourceTrack() const"),
    (ROOT.KORA.SciFiSeed, "getStateVector", "TMatrixD KORA::SciFiSeed::getStateVector() const"),
    (ROOT.KORA.SciFiHelicalPRTrack, "position", "KORA::ThreeVector KORA::SciFiBasePRTrack::position() const"),
    (ROOT.KORA.ThreeVector, "x", "double TVector3::x() const"),
    (ROOT.KORA.ThreeVector, "Unit", "TVector3 TVector3::Unit() const"),
    (ROOT.TMatrixD, "__call__", "double TMatrixD::operator()(int row, int col) const"),
])
def test_docstrings_give_the_cpp_signature(owner, method, doc):
    assert getattr(owner, method).__doc__ == doc


# --- Lifetime

def test_a_child_keeps_its_data_alive_after_every_name_of_it_is_gone(seeded):
    data = seeded()
    scifi = data.GetSpill().GetReconEvents()[0].GetSciFiEvent()
    seed, track, point = scifi.seeds()[0], scifi.helical_tracks()[0], scifi.spacepoints()[2]
    state = seed.getStateVector()  # an owned copy: needs nothing else
    del data, scifi
    gc.collect()
    physics_spill()  # reuse of freed memory would show here, and in the sanitizer build
    assert seed.getSourceTrack() == track and seed.getTrackerNumber() == 0
    assert vector(track.momentum()) == {"x": 4.0, "y": 5.0, "z": 10.0}
    assert (point.station(), point.npe()) == (1, 9.0)
    del seed, track, point
    gc.collect()
    assert column(state) == [1.0, 4.0, 2.0, 5.0, -0.1]


def test_children_refer_to_the_owner_of_the_tree_not_to_their_parent(seeded):
    data = seeded()
    before = sys.getrefcount(data)
    spill = data.GetSpill()
    event = spill.GetReconEvents()[0]
    assert sys.getrefcount(data) == before + 2
    assert sys.getrefcount(spill) == 2  # the event holds no reference to the spill
    assert gc.is_tracked(event) and data in gc.get_referents(event)
    del spill, event
    assert sys.getrefcount(data) == before
    copy = data.GetSpill().GetReconEvents()[0].GetSciFiEvent().seeds()[0].getCovariance()
    assert sys.getrefcount(data) == before and data not in gc.get_referents(copy)


def test_a_walk_leaves_reference_counts_unchanged(seeded):
    data = seeded()
    watched = [data] + [getattr(ROOT.KORA, name) for name in METHODS] + [ROOT.TMatrixD]
    walk(data)  # the first walk makes the classes and method proxies
    before = [sys.getrefcount(item) for item in watched]
    walk(data)
    assert [sys.getrefcount(item) for item in watched] == before


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_many_walks_do_not_grow_memory(seeded):
    """Some hundred proxies a walk; the growth allowed over 2000 walks is less than one leaked proxy a walk."""
    data = seeded()

    def walks(count):
        for _ in range(count):
            walk(data)
        gc.collect()
        return resident_bytes()

    before = walks(200)
    assert walks(2000) - before <= 256 * 1024
