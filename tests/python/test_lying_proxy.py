"""Proxies whose Class_Name lies about the object they hold.

A Python subclass of a proxy class can override Class_Name to name another
class. Reading the held object as the class the text names would copy it as
that class (a crash, an abort or a garbage record), so every entry point must
refuse such a proxy as it refuses a proxy of a class it does not take: an
error record from process, ValueError from the converter functions.

Each entry point runs the whole table in a fresh interpreter, so that a crash
shows as the child's signal exit, named by the last case it printed.
"""

import itertools
import json
import subprocess
import sys
import textwrap

import pytest

CONTAINERS = ["Data", "JobHeaderData", "JobFooterData", "RunHeaderData", "RunFooterData",
              "ImageData"]

# (case, what the entry point must give): "refused" for a proxy that fills no
# slot, "not a data type" for an object that is no proxy, "read" for an honest
# proxy of Data, which every entry point takes.
CASES = [(f"{holder} claims {claim}", "refused")
         for holder, claim in itertools.permutations(CONTAINERS, 2)]
CASES += [
    ("Spill claims Data", "refused"),  # a registered class that is none of the six
    ("non-proxy claims Data", "not a data type"),
    ("JobHeaderData re-classed as a Data that claims Data", "refused"),
    ("Data subclass claims Data", "read"),
    ("Data subclass", "read"),
]

CHILD = textwrap.dedent("""
    import json, sys
    import ROOT
    from KORA import MapCppTrackerPRSeed, _converter, converter

    entry, cases = sys.argv[1], json.loads(sys.argv[2])

    def lying(holder, claim, **members):
        members["Class_Name"] = lambda self: "KORA::" + claim
        return type("Lying" + holder, (getattr(ROOT.KORA, holder),), members)

    class NotAProxy:
        def Class_Name(self):
            return "KORA::Data"

    def make(case):
        if case == "non-proxy claims Data":
            return NotAProxy()
        if case == "JobHeaderData re-classed as a Data that claims Data":
            proxy = ROOT.KORA.JobHeaderData()
            proxy.__class__ = lying("Data", "Data", __slots__=())
            return proxy
        if case in ("Data subclass claims Data", "Data subclass"):
            # A proxy of a Data holding a spill, re-classed as the subclass.
            proxy = _converter.to_data('{"daq_event_type": "physics_event", "spill_number": 4}')
            proxy.__class__ = (lying("Data", "Data", __slots__=()) if "claims" in case
                               else type("Plain", (ROOT.KORA.Data,), {"__slots__": ()}))
            return proxy
        holder, claim = case.split(" claims ")
        return lying(holder, claim)()

    if entry == "process":
        mapper = MapCppTrackerPRSeed()
        mapper.birth("{}")
        run = lambda spill: converter.to_dict(mapper.process(spill))
    elif entry == "to_dict":  # the package's own, over the native to_json
        run = converter.to_dict
    else:
        run = getattr(_converter, entry)

    for case in cases:
        print("case", json.dumps(case), flush=True)
        spill = make(case)
        try:
            result = run(spill)
        except ValueError as error:
            print("ValueError", json.dumps(str(error)), flush=True)
            continue
        if entry == "process":
            records = result.get("errors", {}).get("MapCppTrackerPRSeed", [])
            print("records", json.dumps([record["message"] for record in records]), flush=True)
        else:
            print("result", type(result).__name__, flush=True)
""")

ENTRY_POINTS = ["process", "to_json", "to_dict", "to_data", "to_jsoncpp", "spill_line"]


def run_table(entry):
    """The outcome of each case of CASES through `entry`, from a fresh interpreter."""
    completed = subprocess.run(
        [sys.executable, "-c", CHILD, entry, json.dumps([case for case, _ in CASES])],
        capture_output=True, text=True, timeout=300)
    lines = completed.stdout.splitlines()
    last_case = next((line for line in reversed(lines) if line.startswith("case ")), "none")
    assert completed.returncode == 0, (
        f"{entry}: exit {completed.returncode} after {last_case}\n{completed.stderr[-2000:]}")
    outcomes = {}
    for line in lines:
        kind, _, rest = line.partition(" ")
        if kind == "case":
            case = json.loads(rest)
        else:
            outcomes[case] = (kind, rest)
    return outcomes


@pytest.mark.parametrize("entry", ENTRY_POINTS)
def test_a_proxy_is_read_only_as_the_class_of_its_object(entry):
    outcomes = run_table(entry)
    for case, expected in CASES:
        kind, rest = outcomes[case]
        if expected == "read":
            assert kind == ("records" if entry == "process" else "result"), (case, kind, rest)
            if entry == "process":
                assert json.loads(rest) == [], (case, rest)
            continue
        message = ("Failed to do the lazy conversion" if expected == "refused"
                   else "Could not parse PyObject as a valid data type")
        if entry == "process":
            assert kind == "records" and json.loads(rest) == [message], (case, kind, rest)
        else:
            assert kind == "ValueError" and json.loads(rest) == message, (case, kind, rest)
