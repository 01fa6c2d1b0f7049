"""The Python face of the extension _MapCppTrackerPRSeed: module, type, docstrings, member, errors."""

import gc

import pytest

import _MapCppTrackerPRSeed
from KORA import MapCppTrackerPRSeed

from spill_cases import physics_spill, run_python

NOT_INITIALISED = "self was not initialised properly"
CLASS_DOC = "Class for processing the KORA data.\n\n  def __init__(self)\n    Initialise the class\n"
METHOD_DOCS = {
    "birth": "Initialise the mapper based on datacards\n\n"
             " - datacards: string representation of the control variables\n",
    "death": "Deinitialise the mapper ready for the next run\n",
    "process": "Process the data\n\n"
               " - data: a KORA::Data event, either in json, string or KORA\n"
               " native representation.\n",
}


def test_module_publishes_only_the_type():
    module = _MapCppTrackerPRSeed
    assert module.__doc__ == "Please import the class directly from the KORA module."
    assert [name for name in vars(module) if not name.startswith("__")] == ["MapCppTrackerPRSeed"]
    assert module.MapCppTrackerPRSeed is MapCppTrackerPRSeed  # what the KORA package gives
    assert isinstance(MapCppTrackerPRSeed, type)
    assert repr(MapCppTrackerPRSeed) == "<class '_MapCppTrackerPRSeed.MapCppTrackerPRSeed'>"
    assert (MapCppTrackerPRSeed.__module__, MapCppTrackerPRSeed.__name__) == \
        ("_MapCppTrackerPRSeed", "MapCppTrackerPRSeed")


def test_docstrings():
    assert MapCppTrackerPRSeed.__doc__ == CLASS_DOC
    for name, doc in METHOD_DOCS.items():
        assert getattr(MapCppTrackerPRSeed, name).__doc__ == doc, name
    member = MapCppTrackerPRSeed.__dict__["can_convert"]
    assert member.__doc__ == "Returns true if the module can do conversions, else false (or non-existent)"


def test_can_convert_member():
    mapper = MapCppTrackerPRSeed()
    assert mapper.can_convert is True
    mapper.can_convert = "replaced"
    assert mapper.can_convert == "replaced"
    del mapper.can_convert
    with pytest.raises(AttributeError):
        mapper.can_convert
    mapper.__init__()  # a deleted member is set again, a present one stays
    assert mapper.can_convert is True
    mapper.can_convert = 7
    mapper.__init__()
    assert mapper.can_convert == 7
    del mapper.can_convert
    del mapper  # destroyed cleanly without its member
    gc.collect()


def test_construction_ignores_its_arguments_and_init_twice_keeps_working():
    mapper = MapCppTrackerPRSeed(1, x=2)
    assert mapper.birth("{}") is None
    mapper.__init__(3, y=4)  # keeps its map
    seeds = mapper.process(physics_spill())
    assert seeds.Class_Name() == "KORA::Data"
    assert mapper.death() is None


@pytest.mark.parametrize("call", [
    lambda m: m.birth("{}"),
    lambda m: m.death(),
    lambda m: m.process(physics_spill()),
], ids=["birth", "death", "process"])
def test_uninitialised_instance_refuses_every_method(call):
    instance = MapCppTrackerPRSeed.__new__(MapCppTrackerPRSeed)
    with pytest.raises(ValueError, match=f"^{NOT_INITIALISED}$"):
        call(instance)
    with pytest.raises(AttributeError):
        instance.can_convert
    del instance
    gc.collect()


@pytest.mark.parametrize("call, error", [
    (lambda m: m.birth(), TypeError),
    (lambda m: m.birth(3), TypeError),
    (lambda m: m.birth(b"{}"), TypeError),
    (lambda m: m.birth("{}", "{}"), TypeError),
    (lambda m: m.birth(cards="{}"), TypeError),
    (lambda m: m.process(), TypeError),
    (lambda m: m.process({}, {}), TypeError),
    (lambda m: m.process(spill={}), TypeError),
], ids=["birth()", "birth(3)", "birth(bytes)", "birth(2 args)", "birth(cards=)",
        "process()", "process(2 args)", "process(spill=)"])
def test_argument_parser_errors(call, error):
    with pytest.raises(error):
        call(MapCppTrackerPRSeed())


def test_keyword_arguments_and_ignored_death_arguments():
    mapper = MapCppTrackerPRSeed()
    assert mapper.birth(datacards="{}") is None
    assert mapper.process(data=physics_spill()).Class_Name() == "KORA::Data"
    assert mapper.death(1, 2, 3) is None
    assert mapper.death(1, x=2) is None


def test_subclasses():
    class Initialised(MapCppTrackerPRSeed):
        def __init__(self, name):
            super().__init__()
            self.name = name

    class Uninitialised(MapCppTrackerPRSeed):
        def __init__(self):
            pass  # never runs the base's initialiser: no map

    mapper = Initialised("mine")
    assert mapper.name == "mine" and mapper.can_convert is True
    assert mapper.birth("{}") is None
    assert mapper.process(physics_spill()).Class_Name() == "KORA::Data"
    with pytest.raises(ValueError, match=f"^{NOT_INITIALISED}$"):
        Uninitialised().process({})
    del mapper
    gc.collect()


def test_importing_the_package_loads_no_extension():
    child = run_python("import sys, KORA\n"
                       "assert '_MapCppTrackerPRSeed' not in sys.modules, 'loaded early'\n"
                       "assert KORA.MapCppTrackerPRSeed is sys.modules['_MapCppTrackerPRSeed']"
                       ".MapCppTrackerPRSeed\n")
    assert child.returncode == 0, child.stderr
