"""KORA.converter: every representation of a spill converts to every other, and unusable inputs
raise ValueError with the framework's message."""

import ctypes
import json
import math

import pytest

import ROOT
from KORA import converter

from spill_cases import bad_inputs, physics_spill, representations

_capsule_is_valid = ctypes.pythonapi.PyCapsule_IsValid
_capsule_is_valid.restype = ctypes.c_int
_capsule_is_valid.argtypes = [ctypes.py_object, ctypes.c_char_p]

REPRESENTATIONS = representations()
CONVERSIONS = {
    "to_dict": converter.to_dict,
    "to_json": converter.to_json,
    "to_jsoncpp": converter.to_jsoncpp,
    "to_data": converter.to_data,
}


@pytest.fixture
def spill():
    return physics_spill()


@pytest.mark.parametrize("conversion", CONVERSIONS)
@pytest.mark.parametrize("representation", REPRESENTATIONS)
def test_round_trip_keeps_the_spill(spill, representation, conversion):
    converted = CONVERSIONS[conversion](REPRESENTATIONS[representation](spill))
    # The data model writes back every member it read, known or not.
    assert converter.to_dict(converted) == spill


def test_each_conversion_gives_its_representation(spill):
    text = converter.to_json(spill)
    assert type(text) is str and json.loads(text) == spill
    assert type(converter.to_dict(text)) is dict
    capsule = converter.to_jsoncpp(spill)
    assert type(capsule).__name__ == "PyCapsule" and _capsule_is_valid(capsule, b"JsonCpp") == 1
    data = converter.to_data(spill)
    assert data.Class_Name() == "KORA::Data"


def test_to_data_of_a_proxy_is_a_new_copy(spill):
    original = converter.to_data(spill)
    copy = converter.to_data(original)
    assert copy is not original
    del original
    assert converter.to_dict(copy) == spill  # independent of the object it was copied from


def test_non_finite_numbers_and_text_cut_at_nul(spill):
    spill["daq_data"]["rates"] = [math.inf, -math.inf, math.nan]
    text = json.dumps(spill)
    assert "NaN" in converter.to_json(spill) and "-Infinity" in converter.to_json(spill)
    for given in (text + "\0 trailing garbage", (text + "\0garbage").encode()):
        rates = converter.to_dict(given)["daq_data"]["rates"]
        assert rates[:2] == [math.inf, -math.inf] and math.isnan(rates[2])


def test_dict_and_str_subclasses_are_accepted(spill):
    class Spill(dict):
        pass

    class Text(str):
        pass

    assert converter.to_dict(Spill(spill)) == spill
    assert converter.to_dict(Text(json.dumps(spill))) == spill


@pytest.mark.parametrize("name, make, matches",
                         bad_inputs(ROOT), ids=[case[0] for case in bad_inputs(ROOT)])
def test_unusable_input_raises_the_framework_message(name, make, matches):
    for conversion in CONVERSIONS.values():
        with pytest.raises(ValueError) as raised:
            conversion(make())
        assert matches(str(raised.value)), (conversion.__name__, str(raised.value))


def test_arguments_are_checked():
    with pytest.raises(TypeError):
        converter.to_json()
    with pytest.raises(TypeError):
        converter.to_jsoncpp({}, {})
    assert converter.to_dict(spill={"run_number": 5}) == {"run_number": 5}
