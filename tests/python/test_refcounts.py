"""Every native function that takes a Python object leaves the reference counts of its arguments
(and of what a dict argument holds) as it found them, on its good and its bad paths.

Each case of the table names the call, builds fresh arguments (objects of their own, so that no
other code touches their counts), and says what the call gives: a result or a Python error."""

import datetime
import gc
import os
import sys

import pytest

import ROOT
from KORA import MapCppTrackerPRSeed, _converter, converter
from KORA.counts import Counts, SeedValues, SpillCounts

from spill_cases import fresh_representations, physics_spill

LIBRARY = os.path.join(os.path.dirname(os.path.abspath(ROOT.__file__)), "libKoraCpp.so")


def fresh_text(text):
    return "".join(list(text))  # a new str, not an interned constant


def fresh_int():
    return int("123456789")


class DictKeysRaise(dict):
    def __iter__(self):
        return iter(())

    def keys(self):
        raise RuntimeError("keys")


def uninitialised():
    return MapCppTrackerPRSeed.__new__(MapCppTrackerPRSeed)


def bad_spills():
    return {
        "int": fresh_int,
        "list": lambda: [physics_spill()],
        "None": lambda: None,
        "other capsule": lambda: datetime.datetime_CAPI,
        "JobHeaderData": lambda: ROOT.KORA.JobHeaderData(),
        "null Data proxy": lambda: ROOT.MakeNullPointer("KORA::Data"),
        "Spill proxy": lambda: ROOT.KORA.Spill(),
        "dict holding a set": lambda: {"daq_event_type": "physics_event", "bad": {1, 2}},
        "dict whose keys raise": lambda: DictKeysRaise(a=1),
        "malformed JSON": lambda: fresh_text('{"daq_event_type": '),
        "lone surrogate": lambda: fresh_text('{"x": "\ud800"}'),
        "dangling reference": lambda: {"recon_events": [{"scifi_event": {"seeds": [
            {"tracker": 0, "algorithm": 1, "state_vector": [], "covariance": [],
             "pr_track": {"$ref": "#/recon_events/0/scifi_event/helical_tracks/3"}}]}}]},
    }


def spill_counts():
    return SpillCounts((True, 1, 1, 0, 0, 1, fresh_text("bad"), [(0, 1, [1.0])], [fresh_int()], fresh_int()))


def filled_counts():
    """A Counts of two spills, one with an error record, with the seeds' values."""
    counts = Counts(with_seed_values=True)
    counts.add_spill(1, spill_counts())
    counts.add_spill(2, spill_counts())
    counts.messages.append((2, fresh_text("text")))
    return counts


def mapper():
    made = MapCppTrackerPRSeed()
    made.birth("{}")
    return made


def cases():
    """(case id, call, factory of (positional arguments, keyword arguments), expected error or None)."""
    table = []

    def add(name, call, make_args, error=None):
        table.append(pytest.param(call, make_args, error, id=name))

    module = mapper()
    # MapCppTrackerPRSeed: construction, birth, process, death
    add("MapCppTrackerPRSeed(obj, x=obj)", MapCppTrackerPRSeed,
        lambda: ((fresh_int(),), {"x": physics_spill()}))
    add("__init__ again", lambda *a, **k: module.__init__(*a, **k), lambda: ((fresh_text("x"),), {}))
    add("birth(datacards)", module.birth, lambda: ((fresh_text("{}"),), {}))
    add("birth(datacards=)", module.birth, lambda: ((), {"datacards": fresh_text("{}")}))
    add("birth(int)", module.birth, lambda: ((fresh_int(),), {}), TypeError)
    add("birth(two texts)", module.birth, lambda: ((fresh_text("a"), fresh_text("b")), {}), TypeError)
    add("birth, uninitialised", lambda *a, **k: uninitialised().birth(*a, **k),
        lambda: ((fresh_text("{}"),), {}), ValueError)
    add("death(ignored)", module.death, lambda: ((fresh_int(), physics_spill()), {"x": fresh_int()}))
    add("death, uninitialised", lambda *a, **k: uninitialised().death(*a, **k),
        lambda: ((fresh_int(),), {}), ValueError)
    for form, make in {**fresh_representations(), **bad_spills()}.items():
        add(f"process({form})", module.process, lambda make=make: ((make(),), {}))
    add("process(data=dict)", module.process, lambda: ((), {"data": physics_spill()}))
    add("process(two)", module.process, lambda: ((physics_spill(), fresh_int()), {}), TypeError)
    add("process(other=)", module.process, lambda: ((), {"other": physics_spill()}), TypeError)
    add("process, uninitialised", lambda *a, **k: uninitialised().process(*a, **k),
        lambda: ((physics_spill(),), {}), ValueError)

    # KORA._converter and KORA.converter
    for function in ("to_json", "to_jsoncpp", "to_data"):
        native = getattr(_converter, function)
        for form, make in fresh_representations().items():
            add(f"_converter.{function}({form})", native, lambda make=make: ((make(),), {}))
        for form, make in bad_spills().items():
            add(f"_converter.{function}({form})", native, lambda make=make: ((make(),), {}), ValueError)
        add(f"_converter.{function}(spill=)", native, lambda: ((), {"spill": physics_spill()}))
        add(f"_converter.{function}(two)", native, lambda: ((physics_spill(), fresh_int()), {}), TypeError)
    add("_converter.spill_line(dict, seed_values)", _converter.spill_line,
        lambda: ((physics_spill(), fresh_int()), {}))
    add("_converter.seed_line(process, refused)", _converter.seed_line,
        lambda: ((module.process, b'{"recon_events": 5}\r', fresh_int()), {}))
    # The native counts of KORA.counts
    add("Counts.add_spill(line, SpillCounts)", lambda *a: Counts(True).add_spill(*a),
        lambda: ((fresh_int(), spill_counts()), {}))
    add("Counts.add_spill(line, tuple)", lambda *a: Counts().add_spill(*a), lambda: ((fresh_int(), (1,)), {}),
        TypeError)
    add("Counts.add(Counts)", lambda other: Counts(True).add(other), lambda: ((filled_counts(),), {}))
    add("Counts.add(int)", lambda other: Counts().add(other), lambda: ((fresh_int(),), {}), TypeError)
    add("Counts.set_totals(dict)", lambda totals: Counts().set_totals(totals),
        lambda: (({"spills": fresh_int(), "other": fresh_int()},), {}))
    add("Counts.set_totals(a text total)", lambda totals: Counts().set_totals(totals),
        lambda: (({"seeds": fresh_text("1")},), {}), TypeError)
    add("Counts.__setstate__(state)", lambda state: Counts().__setstate__(state),
        lambda: ((filled_counts().__getstate__(),), {}))
    add("Counts.__reduce__()", lambda counts: counts.__reduce__(), lambda: ((filled_counts(),), {}))
    add("SeedValues(values, event_seeds)", SeedValues, lambda: (([(0, 1, [1.0])], [fresh_int()]), {}))
    add("SeedValues.add(values, event_seeds)", lambda *a: SeedValues().add(*a),
        lambda: (([(0, 1, [1.0])], [fresh_int()]), {}))
    add("SeedValues(int)", SeedValues, lambda: ((fresh_int(),), {}), TypeError)
    for function in ("to_dict", "to_json", "to_jsoncpp", "to_data"):
        wrapper = getattr(converter, function)
        add(f"converter.{function}(dict)", wrapper, lambda: ((physics_spill(),), {}))
        add(f"converter.{function}(int)", wrapper, lambda: ((fresh_int(),), {}), ValueError)

    # The module ROOT
    add("MakeNullPointer(name)", ROOT.MakeNullPointer, lambda: ((fresh_text("KORA::Data"),), {}))
    add("MakeNullPointer(class)", ROOT.MakeNullPointer, lambda: ((ROOT.KORA.Data,), {}))
    add("MakeNullPointer(unknown name)", ROOT.MakeNullPointer, lambda: ((fresh_text("KORA::Nope"),), {}),
        TypeError)
    add("MakeNullPointer(int)", ROOT.MakeNullPointer, lambda: ((fresh_int(),), {}), TypeError)
    add("KORA.Data()", ROOT.KORA.Data, lambda: ((), {}))
    add("KORA.Data(arg)", ROOT.KORA.Data, lambda: ((fresh_int(),), {"x": fresh_int()}), TypeError)
    add("proxy.Class_Name()", lambda proxy: proxy.Class_Name(), lambda: ((ROOT.KORA.Data(),), {}))
    add("null proxy.Class_Name()", lambda proxy: proxy.Class_Name(),
        lambda: ((ROOT.MakeNullPointer("KORA::Data"),), {}))
    add("gSystem.Load(library)", ROOT.gSystem.Load, lambda: ((fresh_text(LIBRARY),), {}))
    add("gSystem.Load(missing)", ROOT.gSystem.Load, lambda: ((fresh_text("/no/such/libX"),), {}))
    add("gSystem.Load(int)", ROOT.gSystem.Load, lambda: ((fresh_int(),), {}), TypeError)
    return table


def counted(args, kwargs):
    """Every object whose count is watched: the arguments, and the values of dict arguments."""
    objects = list(args) + list(kwargs.values())
    for value in list(objects):
        if isinstance(value, dict):
            objects.extend(dict.values(value))
    return objects


@pytest.mark.parametrize("call, make_args, error", cases())
def test_arguments_keep_their_reference_counts(call, make_args, error, capfd):
    args, kwargs = make_args()
    watched = counted(args, kwargs)
    # A collection during the call could free unrelated garbage that holds a shared value (an interned text
    # of a dict): collect first, and none during the measurement.
    gc.collect()
    gc.disable()
    try:
        check_counts(call, args, kwargs, watched, error)
    finally:
        gc.enable()


def check_counts(call, args, kwargs, watched, error):
    for _ in range(2):  # the first call may fill caches (an import, a class looked up)
        before = [sys.getrefcount(value) for value in watched]
        if error is None:
            result = call(*args, **kwargs)
            del result
        else:
            with pytest.raises(error):
                call(*args, **kwargs)
        after = [sys.getrefcount(value) for value in watched]
        assert after == before, [(type(v).__name__, b, a) for v, b, a in zip(watched, before, after)]
