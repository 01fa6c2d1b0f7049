"""process and the conversions release what they take: the input's reference count is unchanged,
and many calls do not grow the process's memory."""

import gc
import os
import sys

import pytest

import ROOT
from KORA import converter

from spill_cases import bad_inputs, fresh_representations, physics_spill

WARM_UP_CALLS = 200
# Growth of the resident set allowed over 10 * WARM_UP_CALLS calls: about 130 bytes a call,
# far less than what one spill takes (some kilobytes).
SLACK_BYTES = 256 * 1024


INPUTS = list(fresh_representations().items()) + [(name, make) for name, make, _ in bad_inputs(ROOT)]
IDS = [name for name, _ in INPUTS]


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def growth_over_calls(call):
    """How much the resident set grows over 10 * WARM_UP_CALLS calls, after a warm-up."""
    def calls(count):
        for _ in range(count):
            call()
        gc.collect()
        return resident_bytes()

    before = calls(WARM_UP_CALLS)
    return calls(10 * WARM_UP_CALLS) - before


@pytest.mark.parametrize("name, make", INPUTS, ids=IDS)
def test_process_keeps_the_reference_count_of_its_input(mapper, name, make):
    given = make()
    before = sys.getrefcount(given)
    mapper.process(given)
    assert sys.getrefcount(given) == before


@pytest.mark.parametrize("name, make", INPUTS, ids=IDS)
def test_many_process_calls_do_not_grow_memory(mapper, name, make):
    given = make()
    assert growth_over_calls(lambda: mapper.process(given)) <= SLACK_BYTES


@pytest.mark.parametrize("conversion", [converter.to_json, converter.to_jsoncpp, converter.to_data],
                         ids=["to_json", "to_jsoncpp", "to_data"])
def test_many_conversions_do_not_grow_memory(conversion):
    capsule, unusable = converter.to_jsoncpp(physics_spill()), ROOT.KORA.JobHeaderData()

    def convert_good_and_bad():
        conversion(capsule)
        try:
            conversion(unusable)
        except ValueError:
            pass

    for given in (capsule, unusable):
        before = sys.getrefcount(given)
        convert_good_and_bad()
        assert sys.getrefcount(given) == before
    assert growth_over_calls(convert_good_and_bad) <= SLACK_BYTES
