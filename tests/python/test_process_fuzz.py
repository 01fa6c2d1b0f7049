"""process on a few thousand random inputs: random Python objects of every kind, odd subclasses,
and random mutations of spills cut from the sample run. Every call gives a proxy of KORA::Data
(an unusable input comes back as an error record) or one of the module's documented Python errors,
never a crash, and leaves no Python error set. Deterministic: a fixed seed, a fixed count."""

import ctypes
import datetime
import gzip
import json
import math
import random

import ROOT
from KORA import converter

from conftest import SAMPLE
from spill_cases import physics_spill

SEED = 20240607
RANDOM_OBJECTS = 1500
SPILL_MUTATIONS = 1500

PyErr_Occurred = ctypes.pythonapi.PyErr_Occurred
PyErr_Occurred.restype = ctypes.c_void_p
PyErr_Occurred.argtypes = []


# --- Odd objects.

class Boom(Exception):
    pass


class DictIterRaises(dict):
    def __iter__(self):
        raise Boom("__iter__")


class DictKeysRaise(dict):
    def __iter__(self):
        return iter(super().keys())

    def keys(self):
        raise Boom("keys")


class DictLies(dict):
    def __len__(self):
        return -1 if random.random() < 0.5 else 10 ** 6

    def __getitem__(self, key):
        raise Boom("__getitem__")


class StrStrRaises(str):
    def __str__(self):
        raise Boom("__str__")

    def __repr__(self):
        raise Boom("__repr__")


class StrEncodeRaises(str):
    def encode(self, *args, **kwargs):
        raise Boom("encode")


class FloatReprRaises(float):
    def __repr__(self):
        raise Boom("__repr__")


class NotSerialisable:
    def __str__(self):
        raise Boom("__str__")


def proxies():
    """A new proxy of every registered class and a null proxy of each, by class and by name."""
    made = []
    for name in dir(ROOT.KORA):
        klass = getattr(ROOT.KORA, name)
        made.append(klass())
        made.append(ROOT.MakeNullPointer(klass))
        made.append(ROOT.MakeNullPointer("KORA::" + name))
    return made


def random_text(rng):
    alphabet = '{}[]:,"\\ 0123456789.eE+-truefalsnNaIiy$#/ref\x00\u00e9\u2603\U0001d11e\ud800'
    return "".join(rng.choice(alphabet) for _ in range(rng.randrange(40)))


def random_number(rng):
    return rng.choice([
        0, -1, 2 ** 31, -2 ** 31 - 1, 2 ** 63, 10 ** 400, -(10 ** 400), rng.randrange(-10 ** 9, 10 ** 9),
        rng.uniform(-1e6, 1e6), math.nan, math.inf, -math.inf, 1e308, 5e-324, -0.0, True, False,
        complex(1, 2), FloatReprRaises(1.5),
    ])


def random_object(rng, depth=0):
    """A random Python object, nested up to a few levels."""
    kinds = ["number", "text", "bytes", "none", "capsule", "proxy", "odd"]
    if depth < 3:
        kinds += ["list", "tuple", "set", "dict", "dict", "spill_dict"]
    kind = rng.choice(kinds)
    if kind == "number":
        return random_number(rng)
    if kind == "text":
        return rng.choice([random_text(rng), json.dumps(physics_spill())[:rng.randrange(2000)],
                           StrStrRaises(random_text(rng)), StrEncodeRaises("{}")])
    if kind == "bytes":
        return rng.choice([bytes(rng.randrange(256) for _ in range(rng.randrange(30))),
                           bytearray(b"{}"), memoryview(b"{}"), json.dumps(physics_spill()).encode()[:500]])
    if kind == "none":
        return rng.choice([None, Ellipsis, NotImplemented, object(), NotSerialisable(), len, int, Boom()])
    if kind == "capsule":
        return rng.choice([datetime.datetime_CAPI, converter.to_jsoncpp(physics_spill()),
                           converter.to_jsoncpp("{}")])
    if kind == "proxy":
        return rng.choice(proxies())
    if kind == "odd":
        return rng.choice([DictIterRaises(a=1), DictKeysRaise(daq_event_type="physics_event"),
                           DictLies(x=1), recursive_dict(), recursive_list(), deep_dict(rng.randrange(900, 1100))])
    if kind == "list":
        return [random_object(rng, depth + 1) for _ in range(rng.randrange(4))]
    if kind == "tuple":
        return tuple(random_object(rng, depth + 1) for _ in range(rng.randrange(4)))
    if kind == "set":
        return {rng.randrange(10) for _ in range(rng.randrange(4))}
    if kind == "spill_dict":
        spill = physics_spill()
        spill[rng.choice(list(spill))] = random_object(rng, depth + 1)
        return spill
    keys = [random_text(rng), rng.randrange(5), None, 1.5, (1, 2), StrStrRaises("k")]
    return {rng.choice(keys) if rng.random() < 0.3 else random_text(rng): random_object(rng, depth + 1)
            for _ in range(rng.randrange(4))}


def recursive_dict():
    value = {"daq_event_type": "physics_event"}
    value["self"] = value
    return value


def recursive_list():
    value = []
    value.append(value)
    return {"recon_events": value}


def deep_dict(depth):
    value = {}
    for _ in range(depth):
        value = {"a": value}
    return value


# --- Mutations of valid spills.

def sample_spills(count=12):
    """Spills from the sample run, cut to two recon events of at most three elements a list so
    that the references stay inside."""
    spills = []
    with gzip.open(SAMPLE, "rt") as lines:
        for line in lines:
            spill = json.loads(line)
            if spill.get("daq_event_type") == "physics_event" or len(spills) % 4 == 3:
                if "recon_events" in spill:
                    spill["recon_events"] = spill["recon_events"][:2]
                spills.append(spill)
            if len(spills) == count:
                break
    return spills + [physics_spill()]


def places(value, path=()):
    """Every (path, value) inside `value`, the root included."""
    yield path, value
    if isinstance(value, dict):
        for key, item in value.items():
            yield from places(item, path + (key,))
    elif isinstance(value, list):
        for index, item in enumerate(value):
            yield from places(item, path + (index,))


def pointer(path):
    return "#/" + "/".join(str(part).replace("~", "~0").replace("/", "~1") for part in path)


def replace(document, path, value):
    if not path:
        return value
    target = document
    for part in path[:-1]:
        target = target[part]
    target[path[-1]] = value
    return document


def mutate(rng, spill):
    """`spill` (changed) with one to four random mutations."""
    for _ in range(rng.randrange(1, 5)):
        all_places = list(places(spill))
        path, value = rng.choice(all_places)
        operation = rng.choice(["drop", "swap", "redirect", "number", "number", "duplicate"])
        if operation == "drop" and path:
            parent = spill
            for part in path[:-1]:
                parent = parent[part]
            del parent[path[-1]]
        elif operation == "swap":
            spill = replace(spill, path, rng.choice(
                [None, True, 0, 1.5, "text", [], {}, [1, 2], {"x": 1}, {"$ref": "#/"}, math.nan]))
        elif operation == "redirect":
            references = [p for p, v in all_places if isinstance(v, dict) and "$ref" in v]
            target_path, _ = rng.choice(all_places)
            new = rng.choice([pointer(target_path), pointer(target_path) + "/0", "#/", "#", "",
                              "#/recon_events/-1", "#/recon_events/00/scifi_event", 7])
            if references:
                spill = replace(spill, rng.choice(references), {"$ref": new})
            else:
                spill = replace(spill, path, {"$ref": new})
        elif operation == "number":
            numbers = [p for p, v in all_places if isinstance(v, (int, float)) and not isinstance(v, bool)]
            if numbers:
                spill = replace(spill, rng.choice(numbers), rng.choice(
                    [math.nan, math.inf, -math.inf, 1e308, -1e308, 2 ** 31, -2 ** 31 - 1, 2 ** 64, 10 ** 30,
                     5e-324, -0.0, 0.0, 1.0]))
        elif operation == "duplicate" and isinstance(value, list) and value:
            value.append(json.loads(json.dumps(rng.choice(value))))
    return spill


# --- The test.

def check_call(mapper, given, outcomes):
    """Hands `given` to process and records the outcome; fails on anything undocumented."""
    try:
        result = mapper.process(given)
    except ValueError as error:
        outcomes["ValueError"] = outcomes.get("ValueError", 0) + 1
        assert str(error), "a ValueError without the framework's message"
        result = None
    assert not PyErr_Occurred(), f"a Python error is left set after process({given!r:.200})"
    if result is None:
        return
    assert result.Class_Name() == "KORA::Data", repr(given)[:200]
    spill = converter.to_dict(result)  # the result is a whole spill that writes back
    key = "errors" in spill and "MapCppTrackerPRSeed" in spill["errors"]
    outcomes["error record" if key else "processed"] = outcomes.get("error record" if key else "processed", 0) + 1


def test_random_python_objects(mapper):
    rng = random.Random(SEED)
    random.seed(SEED)  # DictLies draws from the module's generator
    outcomes = {}
    for _ in range(RANDOM_OBJECTS):
        check_call(mapper, random_object(rng), outcomes)
    # The inputs reach both outcomes: spills seeded and inputs refused with a record.
    assert outcomes.get("processed", 0) > 0 and outcomes.get("error record", 0) > 0, outcomes


def test_mutated_sample_spills(mapper):
    rng = random.Random(SEED + 1)
    spills = sample_spills()
    forms = [lambda spill: spill, json.dumps, lambda spill: json.dumps(spill).encode(),
             converter.to_jsoncpp]
    outcomes = {}
    for _ in range(SPILL_MUTATIONS):
        spill = mutate(rng, json.loads(json.dumps(rng.choice(spills))))
        form = rng.choice(forms)
        try:
            given = form(spill)
        except (ValueError, TypeError):  # not JSON any more, or not a spill KORA.converter reads
            given = spill
        check_call(mapper, given, outcomes)
    assert outcomes.get("processed", 0) > 0 and outcomes.get("error record", 0) > 0, outcomes
