"""Spills and inputs shared by the Python tests of the module and of KORA.converter."""

import copy
import datetime
import json
import os
import subprocess
import sys

HELICAL_COVARIANCE = [[100.0 if r == c else 0.0 for c in range(5)] for r in range(5)]
HELICAL_COVARIANCE[4][4] = 2.5e-07
STRAIGHT_COVARIANCE = [[100.0 if r == c else 0.0 for c in range(4)] for r in range(4)]
STRAIGHT_COVARIANCE[3][3] = 1.0


def vector(x, y, z):
    return {"x": x, "y": y, "z": z}


def ref(path):
    return {"$ref": "#/" + path}


def physics_spill():
    """A physics spill: two helical and one straight track in the first recon event (behind a stale
    seed), a recon event without SciFi event, a third with tracks of its own, unknown members."""
    first = "recon_events/0/scifi_event/"
    return {
        "daq_event_type": "physics_event", "run_number": 7417, "spill_number": 3,
        "kora_event_type": "Spill", "daq_data": {"trigger_count": 12, "v1290": [1, 2]},
        "errors": {},
        "recon_events": [
            {"part_event_number": 0, "tof_event": {"tof1_time": 27.5, "ok": True, "none": None},
             "scifi_event": {
                 "spacepoints": [
                     {"tracker": 0, "station": 1, "position": vector(0.5, -2.5, -2000.0), "npe": 11.5},
                     {"tracker": 0, "station": 2, "position": vector(1.0, 2.0, -2200.0), "npe": 4.25},
                     {"tracker": 1, "station": 1, "position": vector(-1.0, 0.25, 2000.0), "npe": 9.0},
                 ],
                 "helical_tracks": [
                     {"tracker": 0, "charge": -1, "position": vector(1.0, 2.0, 3.0),
                      "momentum": vector(4.0, 5.0, 10.0),
                      "spacepoints": [ref(first + "spacepoints/0"), ref(first + "spacepoints/1")]},
                     {"tracker": 1, "charge": 1, "position": vector(9.75, -60.5, 2000.0),
                      "momentum": vector(11.25, -42.5, 242.0625),
                      "spacepoints": [ref(first + "spacepoints/2")]},
                 ],
                 "straight_tracks": [
                     {"tracker": 1, "position": vector(1.0, 2.0, 3.0), "momentum": vector(4.0, 5.0, 10.0),
                      "spacepoints": [ref(first + "spacepoints/2")]},
                 ],
                 "seeds": [
                     {"tracker": 0, "algorithm": 1, "state_vector": [0.0] * 5,
                      "covariance": [[50.0 if r == c else 0.0 for c in range(5)] for r in range(5)],
                      "pr_track": ref(first + "helical_tracks/0")},
                 ],
                 "digits": {"tracker0": 27, "tracker1": 25}, "clusters": 24}},
            {"part_event_number": 1, "emr_event": {"has_primary": False}},
            {"part_event_number": 2,
             "scifi_event": {
                 "spacepoints": [],
                 "helical_tracks": [],
                 "straight_tracks": [
                     {"tracker": 0, "position": vector(-3.0, 0.5, -2000.0),
                      "momentum": vector(-2.0, 1.0, 200.0), "spacepoints": []},
                 ],
                 "seeds": []}},
        ],
    }


def deep_text(depth, errors=None):
    """The JSON text of a physics spill whose deepest value is at level ``depth`` (the root at level 1): the
    innermost of depth - 1 nested lists in an unknown member, which the module keeps; with ``errors`` as its
    errors object when given."""
    text = '{"daq_event_type": "physics_event", "recon_events": [], "deep": %s%s' % (
        "[" * (depth - 1), "]" * (depth - 1))
    if errors is not None:
        text += ', "errors": ' + json.dumps(errors)
    return text + "}"


def deep_run_lines(limit):
    """A run of deep spills: within ``limit`` with error records (read back from their text), and past it."""
    earlier = {"MapCppTrackerPRSeed": [{"message": "earlier failure", "type": "T"}]}
    return [deep_text(limit - 1, earlier), deep_text(limit, {"Other": ["x"]}), deep_text(limit),
            deep_text(limit + 1), deep_text(100 * limit)]


def expected_seed(track, algorithm):
    """The seed the mapper builds from `track` (a track of a spill document)."""
    position, momentum = track["position"], track["momentum"]
    if algorithm == 1:
        state = [position["x"], momentum["x"], position["y"], momentum["y"],
                 float(track["charge"]) / momentum["z"]]
        covariance = HELICAL_COVARIANCE
    else:
        state = [position["x"], momentum["x"] / momentum["z"],
                 position["y"], momentum["y"] / momentum["z"]]
        covariance = STRAIGHT_COVARIANCE
    return {"tracker": track["tracker"], "algorithm": algorithm,
            "state_vector": state, "covariance": covariance}


def resolve(document, reference):
    """The object the JSON Pointer of `reference` ({"$ref": "#/..."}) leads to in `document`."""
    pointer = reference["$ref"]
    assert pointer.startswith("#/"), pointer
    target = document
    for token in pointer[2:].split("/"):
        token = token.replace("~1", "/").replace("~0", "~")
        target = target[int(token)] if isinstance(target, list) else target[token]
    return target


def representations():
    """The forms a spill is handed over in: form name -> function of a spill document giving that form.
    KORA is imported here rather than with this file, which test_sample_run uses without it."""
    from KORA import converter
    return {
        "dict": lambda spill: spill,
        "str": json.dumps,
        "bytes": lambda spill: json.dumps(spill).encode(),
        "capsule": converter.to_jsoncpp,
        "proxy": converter.to_data,
    }


def fresh_representations():
    """Form name -> factory of the physics spill in that form, a new object every call."""
    return {name: (lambda form=form: form(physics_spill())) for name, form in representations().items()}


def dangling_spill(target="recon_events/0/scifi_event/helical_tracks/7"):
    """A physics spill whose only seed refers to `target`, a track that does not exist."""
    spill = physics_spill()
    seeds = spill["recon_events"][0]["scifi_event"]["seeds"]
    seeds[0]["pr_track"] = ref(target)
    return spill


DANGLING_PATH = "#/recon_events/0/scifi_event/seeds/0/pr_track"
NOT_A_DATA_TYPE = "Could not parse PyObject as a valid data type"
DISALLOWED = "Attempt to make disallowed conversion between types"
NO_LAZY_CONVERSION = "Failed to do the lazy conversion"
DUMPS_FAILED = "Failed to extract string from dumps output"
BEYOND_INTEGERS = "integer beyond the range of a document's integers, -2^63 to 2^64 - 1"


def bad_inputs(ROOT):
    """(case id, factory of the input, test of the framework's message) for inputs that hold no
    usable spill; every factory makes a new object."""
    def equal(text):
        return lambda message: message == text

    def contains(*parts):
        return lambda message: all(part in message for part in parts)

    return [
        ("JobHeaderData", lambda: ROOT.KORA.JobHeaderData(), equal(DISALLOWED)),
        ("JobFooterData", lambda: ROOT.KORA.JobFooterData(), equal(DISALLOWED)),
        ("RunHeaderData", lambda: ROOT.KORA.RunHeaderData(), equal(DISALLOWED)),
        ("RunFooterData", lambda: ROOT.KORA.RunFooterData(), equal(DISALLOWED)),
        ("ImageData", lambda: ROOT.KORA.ImageData(), equal(DISALLOWED)),
        ("int", lambda: int("123456789"), equal(NOT_A_DATA_TYPE)),
        ("float", lambda: float("1.5"), equal(NOT_A_DATA_TYPE)),
        ("list", lambda: [physics_spill()], equal(NOT_A_DATA_TYPE)),
        ("None", lambda: None, equal(NOT_A_DATA_TYPE)),
        ("lone surrogate", lambda: '{"x": "\ud800"}', equal(NOT_A_DATA_TYPE)),
        ("other capsule", lambda: datetime.datetime_CAPI, equal(NOT_A_DATA_TYPE)),
        ("null Data proxy", lambda: ROOT.MakeNullPointer("KORA::Data"), equal(NO_LAZY_CONVERSION)),
        ("Spill proxy", lambda: ROOT.KORA.Spill(), equal(NO_LAZY_CONVERSION)),
        ("dict holding a set", lambda: {"daq_event_type": "physics_event", "bad": {1, 2}},
         equal(DUMPS_FAILED)),
        ("malformed JSON", lambda: '{"daq_event_type": "physics_event",', contains("JSON")),
        ("wrong member type", lambda: {"run_number": "seven"}, contains("run_number")),
        ("dangling reference", dangling_spill, contains(DANGLING_PATH, "helical_tracks/7")),
        # Text that would change silently: lone surrogates, integers past 64 bits, "-".
        ("lone low surrogate in a text", lambda: '{"daq_event_type": "physics\\udc00"}',
         contains("#/daq_event_type: lone surrogate \\udc00")),
        ("lone surrogates in dict keys", lambda: {"a\udc00": 1, "a\udc01": 2},
         contains("#/a\\udc00: lone surrogate \\udc00")),
        ("lone high surrogate in a dict", lambda: {"recon_events": [{"note": ["\ud800"]}]},
         contains("#/recon_events/0/note/0: lone surrogate \\ud800")),
        ("lone high surrogate pairing in bytes", lambda: b'{"a": "\\ud800\\u0041"}',
         contains("#/a: lone surrogate \\ud800")),
        ("integer past 64 bits in a dict", lambda: {"run_number": 1, "id": 2 ** 64 + 1},
         contains("#/id: integer beyond the range")),
        ("128-bit integer in a text", lambda: '{"recon_events": [{"uuid": -%d}]}' % 2 ** 127,
         contains("#/recon_events/0/uuid: integer beyond the range")),
        ("number without digits", lambda: '{"a": -}', contains("'-' is not a number")),
        # A NUL in a member name or a reference is written as its escape: the message is whole.
        ("NUL in a member name", lambda: '{"a\\u0000b": {"big": 18446744073709551616}}',
         equal("Failed to parse JSON: #/a\\u0000b/big: " + BEYOND_INTEGERS)),
        ("NUL in a dict key", lambda: {"run_number": 1, "a\0b": [2 ** 64]},
         equal("Failed to parse JSON: #/a\\u0000b/0: " + BEYOND_INTEGERS)),
        ("NUL in a reference", lambda: dangling_spill("a\0b"),
         equal(DANGLING_PATH + ": reference to #/a\\u0000b leads to no object of the spill")),
    ]


def environment():
    """The environment of a child interpreter that imports this build."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return env


def run_python(code):
    """Runs `code` in a fresh interpreter with this build on its path; the finished process."""
    return subprocess.run([sys.executable, "-c", code], env=environment(), capture_output=True,
                          text=True, timeout=120)


def scifi_events(spill):
    for event in spill.get("recon_events") or ():
        if "scifi_event" in event:
            yield event["scifi_event"]


def with_seeds(spill):
    """`spill` (not changed) with every SciFi event's seeds as the mapper builds them, each
    referring to its track by the track's place."""
    result = copy.deepcopy(spill)
    for index, event in enumerate(result.get("recon_events") or ()):
        scifi = event.get("scifi_event")
        if scifi is None:
            continue
        scifi["seeds"] = []
        for kind, algorithm in (("helical_tracks", 1), ("straight_tracks", 0)):
            for position, track in enumerate(scifi.get(kind, [])):
                seed = expected_seed(track, algorithm)
                seed["pr_track"] = ref(f"recon_events/{index}/scifi_event/{kind}/{position}")
                scifi["seeds"].append(seed)
    return result


def _track(tracker, pz, charge=None):
    """A PR track of ``tracker`` with longitudinal momentum ``pz`` (0.0: its seed is not finite); helical with
    a ``charge``, else straight."""
    track = {"tracker": tracker, "position": vector(1.0, 2.0, 3.0), "momentum": vector(4.0, 5.0, pz),
             "spacepoints": []}
    if charge is not None:
        track["charge"] = charge
    return track


def _physics(spill_number, *events, **members):
    """A physics spill whose SciFi events hold the (helical, straight) tracks of ``events``."""
    return dict({"daq_event_type": "physics_event", "run_number": 9, "spill_number": spill_number,
                 "recon_events": [{"part_event_number": number,
                                   "scifi_event": {"helical_tracks": helical, "straight_tracks": straight}}
                                  for number, (helical, straight) in enumerate(events)]}, **members)


def summary_run_lines():
    """A run with known seeds per tracker and algorithm and non-finite seeds (a zero longitudinal momentum) in
    eight spills, one of them counted from its text (it carries another module's error record); blank lines,
    an unreadable line and a seed of a tracker 2 among them. Its rows in the summary are SUMMARY_RUN_ROWS."""
    spills = [
        _physics(1, ([_track(0, 200.0, 1), _track(1, 0.0, 1)], [_track(1, 200.0)]), ([], [_track(0, 0.0)])),
        None,
        {"daq_event_type": "end_of_burst", "run_number": 9},
        _physics(2, ([_track(0, 0.0, 0)], [_track(0, 150.0)]), errors={"Other": ["kept"]}),  # 0/0: NaN
    ] + [_physics(3 + n, ([_track(1, -0.0 if n % 2 else 0.0, -1)], [])) for n in range(6)] + [
        "not json",
        {"daq_event_type": "calibration_event", "recon_events": [
            {"scifi_event": {"helical_tracks": [_track(0, 0.0, 1)], "straight_tracks": []}}]},
        _physics(9, ([_track(2, 180.0, 1)], [])),
    ]
    return [b"" if spill is None else spill.encode() if isinstance(spill, str) else json.dumps(spill).encode()
            for spill in spills]


# The rows of summary_run_lines() in the summary, after its "seeds written" line.
SUMMARY_RUN_ROWS = [
    "seeds written    13",
    "tracker 0        4 seeds: 2 helical, 2 straight",
    "tracker 1        8 seeds: 7 helical, 1 straight",
    "other seeds      1 (tracker or algorithm not 0 or 1)",
    "non-finite       9 seeds in 8 spills (lines 1, 4, 5, 6, 7, ... and 3 more)",
]
