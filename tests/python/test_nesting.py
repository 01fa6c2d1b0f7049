"""Nesting depth is the same everywhere: every representation and every consumer of the package reads every
document the module accepts (nested up to NESTING_LIMIT levels, counted in values from the root to the
innermost one) and refuses deeper ones with one message, never RecursionError; also when called from deep in
a Python stack, and without changing the interpreter's recursion limit."""

import json
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

from KORA import _converter, _depth, converter
from KORA import counts as counts_module

import text_counts
from spill_cases import deep_run_lines, deep_text

LIMIT = _converter.NESTING_LIMIT
DEPTHS = [LIMIT - 1, LIMIT, LIMIT + 1, 100 * LIMIT]
# The "deep caller" cases call with the stack this many frames short of the recursion limit.
CALLER_ROOM = 40

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("KORA_BINARY_DIR", ROOT / "build"))

TEXT_REFUSAL = "Failed to parse JSON: Exceeded stackLimit"
DUMPS_REFUSAL = "Failed to extract string from dumps output"


def nested_lists(count):
    value = []
    for _ in range(count - 1):
        value = [value]
    return value


def deep_spill(depth, errors=None):
    """A physics spill (a dict) whose deepest value is at level ``depth``: the innermost of depth - 1 nested
    lists in an unknown member, which the module keeps."""
    spill = {"daq_event_type": "physics_event", "recon_events": [], "deep": nested_lists(depth - 1)}
    if errors is not None:
        spill["errors"] = errors
    return spill


def depth_of(value):
    """The nesting of a value as the module counts it, without recursion."""
    deepest, pending = 0, [(value, 1)]
    while pending:
        value, level = pending.pop()
        deepest = max(deepest, level)
        if isinstance(value, dict):
            pending.extend((item, level + 1) for item in value.values())
        elif isinstance(value, list):
            pending.extend((item, level + 1) for item in value)
    return deepest


def stack_depth():
    frame, depth = sys._getframe(1), 0
    while frame is not None:
        frame, depth = frame.f_back, depth + 1
    return depth


def call(function, *args, deep=False):
    """function(*args), with ``deep`` from a stack CALLER_ROOM frames short of the recursion limit."""
    if not deep:
        return function(*args)
    return _call_at(sys.getrecursionlimit() - stack_depth() - CALLER_ROOM, function, args)


def _call_at(frames, function, args):
    if frames > 0:
        return _call_at(frames - 1, function, args)
    return function(*args)


def representations(depth):
    """name -> the spill nested ``depth`` deep in each representation that can hold it."""
    text = deep_text(depth)
    made = {"str": text, "bytes": text.encode(), "dict": deep_spill(depth)}
    if depth <= LIMIT:
        made["capsule"] = _converter.to_jsoncpp(text)
        made["proxy"] = _converter.to_data(text)
    return made


ENTRY_POINTS = {
    "to_dict": converter.to_dict,
    "to_json": converter.to_json,
    "to_jsoncpp": converter.to_jsoncpp,
    "to_data": converter.to_data,
    "spill_line": _converter.spill_line,
}


@pytest.mark.parametrize("deep_caller", [False, True])
@pytest.mark.parametrize("depth", DEPTHS)
def test_every_entry_point_reads_to_the_limit_and_refuses_past_it(mapper, depth, deep_caller):
    limit_before = sys.getrecursionlimit()
    expected_text = converter.to_json(deep_text(depth)) if depth <= LIMIT else None
    for kind, spill in representations(depth).items():
        # a dict far past the limit fails in json.dumps itself, one just past it in the reader
        refusal = DUMPS_REFUSAL if kind == "dict" and depth > 2 * LIMIT else TEXT_REFUSAL
        for name, function in ENTRY_POINTS.items():
            case = "%s(%s) at depth %d" % (name, kind, depth)
            if depth <= LIMIT:
                result = call(function, spill, deep=deep_caller)
                assert converter.to_json(result if name != "spill_line" else result[0]) == expected_text, case
                if name == "to_dict":
                    assert depth_of(result) == depth, case
            else:
                with pytest.raises(ValueError, match=refusal):
                    call(function, spill, deep=deep_caller)
        # process: the spill back unchanged, or the refusal as the spill's error record
        output = call(mapper.process, spill, deep=deep_caller)
        document = converter.to_dict(output)
        if depth <= LIMIT:
            assert "errors" not in document, (kind, depth, document.get("errors"))
            assert depth_of(document) == depth and converter.to_json(output) == expected_text, (kind, depth)
        else:
            [record] = document["errors"]["MapCppTrackerPRSeed"]
            assert record["message"].startswith(refusal), (kind, depth, record)
        assert sys.getrecursionlimit() == limit_before


@pytest.mark.parametrize("depth", DEPTHS)
def test_depth_loads_reads_to_the_limit_and_refuses_past_it(depth):
    text = "[" * depth + "]" * depth
    for deep in (False, True):
        if depth <= LIMIT:
            assert depth_of(call(_depth.loads, text, deep=deep)) == depth
        else:
            with pytest.raises(_depth.NestingError, match="deeper than the %d levels" % LIMIT):
                call(_depth.loads, text, deep=deep)
    assert issubclass(_depth.NestingError, ValueError) and not issubclass(_depth.NestingError, RecursionError)


def test_depth_loads_keeps_json_s_own_errors_and_results():
    for text in ('{"a": [1, 2.5, NaN, "\\u00e9"], "b": null}', "[]", "1e400", '"x"'):
        assert repr(_depth.loads(text)) == repr(json.loads(text))
    for text in ("", "{", "[1,]", "{} x"):
        with pytest.raises(json.JSONDecodeError):
            _depth.loads(text)


def test_a_deep_spill_with_an_error_record_counts_natively_as_from_its_text():
    errors = {"MapCppTrackerPRSeed": [{"message": "earlier  failure", "type": "T"}], "Other": ["x"]}
    for depth in (LIMIT - 1, LIMIT):
        spill = deep_spill(depth, errors)
        spill["recon_events"] = [{"part_event_number": 0, "scifi_event": {"seeds": []}}, {"part_event_number": 1}]
        output, counts = _converter.spill_line(spill)
        stats = call(text_counts.spill_stats, output[:-1].decode(), True, deep=True)  # read back in Python
        assert stats == counts_module.SpillCounts((True, 2, 1, 0, 0, 0, "earlier failure", []))
        assert counts[:7] == stats[:7]  # all but the seeds' values, not asked for


# --- A thread with a small stack: every reader and writer refuses what the stack would not hold, with the
# nesting message of its route, and never overflows it. Each case runs in a child process, where a crash is a
# failure of its own.

SMALL_STACK_CHILD = """
import json, sys, threading
sys.path.insert(0, sys.argv[4])
from KORA import MapCppTrackerPRSeed, _converter, converter
from spill_cases import deep_text

kind, depth, stack = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
text = deep_text(depth)
deep = []
for _ in range(depth - 2):
    deep = [deep]
made = {"dict": lambda: {"daq_event_type": "physics_event", "recon_events": [], "deep": deep},
        "str": lambda: text, "bytes": lambda: text.encode(), "commented": lambda: "/* read by JsonCpp */ " + text,
        "capsule": lambda: _converter.to_jsoncpp(text), "proxy": lambda: _converter.to_data(text)}[kind]
mapper = MapCppTrackerPRSeed()
mapper.birth("{}")
spills = [made() for _ in range(7)]  # made here: the main thread's stack holds them
outcomes = {}

def attempt(name, call):
    try:
        outcomes[name] = ("made", call())
    except ValueError as error:
        outcomes[name] = ("refused", str(error))

def run():
    attempt("process", lambda: mapper.process(spills[0]))
    attempt("to_json", lambda: _converter.to_json(spills[1]))
    attempt("to_data", lambda: _converter.to_data(spills[2]))
    attempt("to_jsoncpp", lambda: _converter.to_jsoncpp(spills[3]))
    attempt("spill_line", lambda: _converter.spill_line(spills[4])[0])
    attempt("to_dict", lambda: converter.to_dict(spills[5]))
    if kind in ("str", "bytes", "commented"):
        attempt("seed_line", lambda: _converter.seed_line(mapper.process, spills[6].encode() if kind == "commented"
                                                          else text.encode())[0])

threading.stack_size(stack)
thread = threading.Thread(target=run)
thread.start()
thread.join()
# Looked at with the main thread's stack: each result as its text (a dict as its nesting), or the refusal.
for name, (how, outcome) in outcomes.items():
    if how == "made" and isinstance(outcome, dict):
        how, outcome = "nesting", 0
        pending = [(outcomes[name][1], 1)]
        while pending:
            value, level = pending.pop()
            outcome = max(outcome, level)
            items = value.values() if isinstance(value, dict) else value if isinstance(value, list) else ()
            pending.extend((item, level + 1) for item in items)
    elif how == "made":
        outcome = outcome.decode() if isinstance(outcome, bytes) else converter.to_json(outcome)
    print(json.dumps([name, how, outcome]))
"""

# (kind of input, depth): shallow ones read on every stack, deep ones refused where they would not fit, and
# past the limit always.
SMALL_STACK_CASES = [(kind, depth) for kind in ("dict", "str", "bytes", "commented")
                     for depth in (20, LIMIT, LIMIT + 1, 1100)] + \
    [("dict", 2000), ("dict", 100 * LIMIT), ("str", 100 * LIMIT)] + \
    [(kind, depth) for kind in ("capsule", "proxy") for depth in (20, LIMIT)]
NESTING_REFUSALS = (TEXT_REFUSAL, DUMPS_REFUSAL, "nested deeper than the %d levels" % LIMIT)


@pytest.mark.parametrize("stack_kib", [512, 256])
@pytest.mark.parametrize("kind, depth", SMALL_STACK_CASES, ids=["%s-%d" % case for case in SMALL_STACK_CASES])
def test_a_thread_with_a_small_stack_reads_what_fits_and_refuses_the_rest(kind, depth, stack_kib):
    env = dict(os.environ, PYTHONPATH=str(BUILD / "python"))
    completed = subprocess.run([sys.executable, "-c", SMALL_STACK_CHILD, kind, str(depth), str(stack_kib << 10),
                                str(Path(__file__).parent)], capture_output=True, env=env, timeout=300)
    assert completed.returncode == 0, completed.stderr.decode()[-3000:]
    outcomes = {name: (how, outcome) for name, how, outcome in map(json.loads, completed.stdout.splitlines())}
    assert len(outcomes) == (7 if kind in ("str", "bytes", "commented") else 6), outcomes.keys()
    for name, (how, outcome) in outcomes.items():
        case = "%s(%s nested %d) on %d KiB" % (name, kind, depth, stack_kib)
        nesting, refusal = outcome if how == "nesting" else None, outcome if how == "refused" else None
        if how == "made":
            document = _depth.loads(outcome)
            nesting = depth_of(document)
            records = document.get("errors", {}).get("MapCppTrackerPRSeed")
            if records:  # process and seed_line: the refusal as the spill's error record
                [record] = records
                refusal = record["message"]
        if refusal is not None:
            assert refusal.startswith(NESTING_REFUSALS), (case, refusal)
            assert depth > 20, case  # a shallow spill fits any of these stacks
        else:
            assert depth <= LIMIT and nesting == depth, case


# --- The pipeline, in a child process: serial, with workers, and its datacards.

def pipeline(*args):
    env = dict(os.environ, PYTHONPATH=str(BUILD / "python"))
    return subprocess.run([sys.executable, "-m", "KORA.pipeline", *map(str, args)], capture_output=True,
                          env=env, cwd=ROOT)


def test_pipeline_runs_spills_as_deep_as_the_module_reads(tmp_path):
    run = tmp_path / "deep.jsonl"
    run.write_text("\n".join(deep_run_lines(LIMIT)) + "\n")
    outputs = {}
    for jobs in ("1", "2"):
        completed = pipeline(run, "-o", tmp_path / ("out-%s.jsonl" % jobs), "-j", jobs)
        stderr = completed.stderr.decode()
        assert completed.returncode == 0, stderr
        assert "Traceback" not in stderr and "RecursionError" not in stderr
        lines = re.findall(r"^  line (\d+): (.*)$", stderr, re.MULTILINE)
        assert [number for number, _ in lines] == ["1", "4", "5"], stderr
        assert lines[0][1] == "earlier failure" and all(m.startswith(TEXT_REFUSAL) for _, m in lines[1:]), stderr
        assert re.search(r"^physics spills\s+3$", stderr, re.MULTILINE), stderr
        outputs[jobs] = (tmp_path / ("out-%s.jsonl" % jobs)).read_bytes()
    assert outputs["1"] == outputs["2"]
    documents = [_depth.loads(line) for line in outputs["1"].decode().splitlines()]
    assert [depth_of(document) for document in documents[:3]] == [LIMIT - 1, LIMIT, LIMIT]


@pytest.mark.parametrize("depth", DEPTHS)
def test_datacards_as_deep_as_the_module_reads(tmp_path, depth):
    cards = tmp_path / "cards.json"
    cards.write_text('{"verbose_level": 1, "deep": %s%s}' % ("[" * (depth - 1), "]" * (depth - 1)))
    run = tmp_path / "run.jsonl"
    run.write_text("{}\n")
    completed = pipeline(run, "-o", tmp_path / "out.jsonl", "--datacards", cards)
    stderr = completed.stderr.decode()
    if depth <= LIMIT:
        assert completed.returncode == 0, stderr
    else:
        assert completed.returncode == 2, stderr
        assert stderr == "python3 -m KORA.pipeline: error: datacards %s are not JSON: nested deeper than the " \
                         "%d levels the module reads\n" % (cards, LIMIT)
