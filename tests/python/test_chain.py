"""kora-run: chains of map modules (KORA.chain) over a run, as users run them: the seeding with Python modules
(tests/python/chain_modules.py) and a second C++ module (MapCppClearSeeds, built with the tests), in both
orders, serial and at -j, their failures, their statistics, several INPUTs, a stop and its resumption, and a
cluster."""

import gzip
import json
import os
import re
import signal
import subprocess
from pathlib import Path

import pytest

from conftest import BUILD, SAMPLE, summary_counts

HERE = Path(__file__).resolve().parent
KORA_RUN = BUILD / "bin" / "kora-run"
KORA_SEED = BUILD / "bin" / "kora-seed"
SEEDING = "KORA.MapCppTrackerPRSeed"
CLEAR = "_MapCppClearSeeds.MapCppClearSeeds"
# Where the modules of these tests are imported from, beside the build's python directory (the commands' own).
MODULE_PATH = os.pathsep.join([str(HERE), str(BUILD / "tests" / "modules")])
# A physics spill that MapCppClearSeeds refuses (its spill number is negative).
REFUSED_BY_CLEAR = b'{"daq_event_type":"physics_event","run_number":1,"spill_number":-1,"recon_events":[]}'
MODULE_ROW = re.compile(r"^  (\S+) +(\d+) spills?, (\d+) failed, ([\d.]+)% \(")


def command(program, *args, env=None):
    environment = dict(os.environ, PYTHONPATH=MODULE_PATH, **(env or {}))
    return subprocess.run([str(program), "--no-progress", *map(str, args)], capture_output=True, env=environment,
                          timeout=300)


def kora_run(modules, *args, env=None):
    return command(KORA_RUN, *[word for name in modules for word in ("--module", name)], *args, env=env)


def succeeded(completed):
    stderr = completed.stderr.decode()
    assert completed.returncode == 0 and "Traceback" not in stderr, stderr
    return stderr


def module_rows(stderr):
    """name -> (spills, failures, share) of the summary's module statistics."""
    rows = [MODULE_ROW.match(line) for line in stderr.splitlines()]
    return {row.group(1): (int(row.group(2)), int(row.group(3)), float(row.group(4))) for row in rows if row}


def seeds_of(document):
    return sum(len((event.get("scifi_event") or {}).get("seeds") or ()) for event in document.get("recon_events") or ())


@pytest.fixture(scope="module")
def run_file(tmp_path_factory):
    """The sample run with a spill that MapCppClearSeeds refuses in its middle."""
    lines = gzip.decompress(SAMPLE.read_bytes()).splitlines(keepends=True)
    path = tmp_path_factory.mktemp("chain") / "run.jsonl"
    path.write_bytes(b"".join(lines[:200]) + REFUSED_BY_CLEAR + b"\n" + b"".join(lines[200:]))
    return path


@pytest.fixture(scope="module")
def seeded(run_file, tmp_path_factory):
    """kora-seed's output of run_file, and its stderr."""
    output = tmp_path_factory.mktemp("seeded") / "seeded.jsonl"
    stderr = succeeded(command(KORA_SEED, run_file, "-o", output))
    return output.read_bytes(), stderr


def chain_output(modules, run_file, tmp_path, *options):
    """The output of the chain at -j 1, checked to be that of -j 3 byte for byte, and -j 1's stderr."""
    outputs, stderrs = [], []
    for jobs in ("1", "3"):
        output = tmp_path / ("out-j%s.jsonl" % jobs)
        stderrs.append(succeeded(kora_run(modules, run_file, "-o", output, "-j", jobs, *options)))
        outputs.append(output.read_bytes())
    assert outputs[0] == outputs[1]
    assert module_rows(stderrs[0]).keys() == module_rows(stderrs[1]).keys() == set(modules)
    return outputs[0], stderrs[0]


@pytest.mark.parametrize("jobs", ["1", "3"])
def test_the_seeding_alone_is_kora_seed(run_file, tmp_path, jobs):
    runs = {}
    for name, program, modules in (("seed", KORA_SEED, ()), ("run", KORA_RUN, ("--module", SEEDING))):
        output, plot = tmp_path / (name + ".jsonl"), tmp_path / (name + ".png")
        stderr = succeeded(command(program, *modules, run_file, "-o", output, "-j", jobs, "-v", "--plot", plot))
        shown = [line.replace(program.name, "PROGRAM") for line in stderr.splitlines()
                 if not line.startswith(("wall time", "plot time"))]
        runs[name] = (output.read_bytes(), plot.read_bytes(), shown)
    assert runs["run"] == runs["seed"]
    assert "modules" not in summary_counts("\n".join(runs["run"][2]))  # a chain of the seeding alone: no statistics


# Each chain, and what its output is made of, spill by spill, against kora-seed's.
CHAINS = {
    "seeding, then nothing": ([SEEDING, "chain_modules.DoNothing"], "seeded"),
    "nothing, then seeding": (["chain_modules.DoNothing", SEEDING], "seeded"),
    "seeding, then counted": ([SEEDING, "chain_modules.CountSeeds"], "seeds counted after"),
    "counted, then seeding": (["chain_modules.CountSeeds", SEEDING], "seeds counted before"),
    "seeding, then cleared (C++)": ([SEEDING, CLEAR], "cleared"),
    "cleared (C++), then seeding": ([CLEAR, SEEDING], "seeded"),
    # A C++ module may take the Data of a spill that only the chain holds, never of one a module kept.
    "kept, then seeding": (["chain_modules.KeepsWhatItIsGiven", SEEDING], "seeded"),
    "seeding, then kept, then cleared (C++)": ([SEEDING, "chain_modules.KeepsWhatItIsGiven", CLEAR], "cleared"),
}


@pytest.mark.parametrize("chain", CHAINS)
def test_a_chain_in_both_orders(run_file, seeded, tmp_path, chain):
    modules, made = CHAINS[chain]
    output, stderr = chain_output(modules, run_file, tmp_path)
    expected_lines = seeded[0].splitlines()
    output_lines, input_lines = output.splitlines(), run_file.read_bytes().splitlines()
    assert len(output_lines) == len(expected_lines) == len(input_lines)
    for line, expected, given in zip(output_lines, expected_lines, input_lines):
        spill, expected, given = json.loads(line), json.loads(expected), json.loads(given)
        if made.startswith("seeds counted"):
            assert spill.pop("seeds_seen") == seeds_of(expected if made.endswith("after") else given)
        if made == "cleared":
            for event in expected.get("recon_events") or ():
                if event.get("scifi_event") is not None:
                    event["scifi_event"]["seeds"] = []
        if CLEAR in modules and spill.get("spill_number") == -1:
            (record,) = spill["errors"].pop("MapCppClearSeeds")
            assert record["message"] == "a spill without a spill number"
            if not spill["errors"] and "errors" not in expected:
                del spill["errors"]  # the record's place, made by the error handler
        assert spill == expected
    rows = module_rows(stderr)
    spills = summary_counts(stderr)["spills read"]
    assert [rows[name][:2] for name in modules] == [(spills, 1 if name == CLEAR else 0) for name in modules]
    assert sum(row[2] for row in rows.values()) == pytest.approx(100, abs=0.2)
    if "chain_modules.CountSeeds" in modules:  # what a Python module prints is shown with its spill's line
        assert re.search(r"^kora-run: line \d+: counted \d+ seeds$", stderr, re.MULTILINE), stderr


@pytest.mark.parametrize("modules", [["chain_modules.DoNothing", SEEDING], [SEEDING, "chain_modules.DoNothing"]])
def test_a_text_no_reader_reads_is_written_as_kora_seed_writes_it(tmp_path, modules):
    run = tmp_path / "run.jsonl"
    run.write_bytes(gzip.decompress(SAMPLE.read_bytes())[:20000].rsplit(b"\n", 1)[0] + b"\nno spill at all\n"
                    + b'{"spill_number": 3, "recon_events": 7}\n')
    succeeded(command(KORA_SEED, run, "-o", tmp_path / "seeded.jsonl"))
    succeeded(kora_run(modules, run, "-o", tmp_path / "chain.jsonl"))
    assert (tmp_path / "chain.jsonl").read_bytes() == (tmp_path / "seeded.jsonl").read_bytes()


def test_a_failing_python_module_gets_error_records_and_the_run_goes_on(run_file, seeded, tmp_path):
    name = "chain_modules.Unreliable"
    output, stderr = chain_output([name, SEEDING], run_file, tmp_path, "--summary-json", tmp_path / "summary.json")
    failed = 0
    for line, expected in zip(output.splitlines(), seeded[0].splitlines()):
        spill, expected = json.loads(line), json.loads(expected)
        kind = {3: "raised", 4: "None", 5: "text"}.get(spill.get("spill_number", 0) % 7)
        if kind is not None:
            failed += 1
            (record,) = spill["errors"].pop("Unreliable")
            assert record["location"] == name + ".process"
            assert (record["type"], record["message"].split(":")[0]) == {
                "raised": ("ValueError", "spill %d" % spill["spill_number"]),
                "None": ("TypeError", "process returned NoneType, which is no spill"),
                "text": ("TypeError", "process returned str, which is no spill")}[kind], record
        assert spill == expected  # seeded all the same: the record went into the spill the module was given
    spills = summary_counts(stderr)["spills read"]
    assert failed and module_rows(stderr)[name][:2] == (spills, failed)
    rows = json.loads((tmp_path / "summary.json").read_text())["modules"]  # -j 3's, the same counts
    assert [(row["name"], row["spills"], row["failures"]) for row in rows] == [(name, spills, failed),
                                                                                (SEEDING, spills, 0)]


def test_the_help_gives_the_exit_statuses_and_chains_as_examples():
    completed = kora_run([], "--help")
    assert completed.returncode == 0, completed.stderr
    text = completed.stdout.decode()
    assert re.findall(r"^  (\d+(?:\+N)?) ", text.split("Exit status:\n")[1].split("\n\n")[0], re.MULTILINE) == [
        "0", "1", "2", "3", "128+N", "141"]
    examples = text.split("Examples:\n")[1]
    assert examples.count("kora-run run.jsonl.gz") == 2 and examples.count("--module") == 3


@pytest.mark.parametrize("modules, status, message", [
    (["nodots"], 2, "error: --module nodots: give the module, then the class (mypackage.MyMap)"),
    (["no_such_package.Map"], 2,
     "error: --module no_such_package.Map: cannot import no_such_package: No module named 'no_such_package'"),
    (["chain_modules.NoSuchMap"], 2, "error: --module chain_modules.NoSuchMap: chain_modules has no NoSuchMap"),
    (["chain_modules.NOT_A_CLASS"], 2,
     "error: --module chain_modules.NOT_A_CLASS: not a module class (one with birth, process and death)"),
    ([SEEDING, "chain_modules.RefusesDatacards"], 2,
     "error: the module chain_modules.RefusesDatacards refused the datacards: 'wants a datacard'"),
    ([SEEDING, "chain_modules.FailsAtDeath"], 1,
     "the module failed: chain_modules.FailsAtDeath: death() raised RuntimeError: cannot close its file"),
    ([], 2, "error: the following arguments are required: --module"),
])
def test_a_chain_that_cannot_run_is_refused_in_one_line(run_file, tmp_path, modules, status, message):
    completed = kora_run(modules, run_file, "-o", tmp_path / "out.jsonl", "-q")
    stderr = completed.stderr.decode()
    assert completed.returncode == status and "Traceback" not in stderr, stderr
    # A refusal is its first line (a usage error's hint follows it); a run that failed says so in its last.
    lines = stderr.splitlines()
    assert (lines[-1] if status == 1 else lines[0]) == "kora-run: " + message
    assert os.listdir(tmp_path) == []  # no OUTPUT, no temporary file


def test_a_stopped_chain_resumes_with_its_chain_only(run_file, tmp_path):
    chain = ["chain_modules.StopsTheRun", SEEDING, "chain_modules.CountSeeds"]
    whole, output = tmp_path / "whole.jsonl", tmp_path / "out.jsonl"
    whole_stderr = succeeded(kora_run(chain, run_file, "-o", whole))
    stopped = kora_run(chain, run_file, "-o", output, env={"KORA_TEST_STOP_AT": "100"})
    stderr = stopped.stderr.decode()
    assert stopped.returncode == 128 + signal.SIGTERM and "Traceback" not in stderr, stderr
    assert re.search(r"--resume: kora-run .*%s.* --resume$" % " ".join("--module " + name for name in chain), stderr,
                     re.MULTILINE), stderr
    other = kora_run(chain[1:], run_file, "-o", output, "--resume")
    assert other.returncode == 2 and "another chain of modules" in other.stderr.decode()
    resumed = succeeded(kora_run(chain, run_file, "-o", output, "--resume"))
    assert output.read_bytes() == whole.read_bytes()
    assert [row[:2] for row in module_rows(resumed).values()] == [row[:2] for row in module_rows(whole_stderr).values()]


@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
def test_a_chain_on_a_cluster_is_the_chain_at_one_job(run_file, tmp_path):
    pytest.importorskip("distributed")
    from test_cluster import DASK_ENV, PROJECT, dask_cluster
    modules = ["chain_modules.CountSeeds", SEEDING, CLEAR]
    expected, serial_stderr = chain_output(modules, run_file, tmp_path)
    (tmp_path / "cluster").mkdir()
    with dask_cluster(tmp_path / "cluster", workers=0) as cluster:
        cluster.add_workers(2, os.pathsep.join([str(PROJECT), MODULE_PATH]))
        output = tmp_path / "cluster.jsonl"
        stderr = succeeded(kora_run(modules, run_file, "-o", output, "--scheduler", cluster.address,
                                    "--batch-size", "64", env=DASK_ENV))
    assert output.read_bytes() == expected
    assert [row[:2] for row in module_rows(stderr).values()] == \
        [row[:2] for row in module_rows(serial_stderr).values()]


def test_a_chain_in_this_process_keeps_its_spills_reference_counts():
    """The native loop of a chain (KORA._converter.ModuleChain) in the test's own process, where the memory
    checkers see it: every kind of spill through C++ and Python modules, failures included."""
    import gc
    import sys
    import ROOT
    from KORA import converter
    from KORA.chain import Chain
    sys.path.insert(0, str(BUILD / "tests" / "modules"))
    chain = Chain([CLEAR, "chain_modules.Unreliable", SEEDING, "chain_modules.DoNothing"])
    chain.birth("{}")
    spills = {"proxy": converter.to_data({"spill_number": 1, "daq_event_type": "physics_event"}),
              "dict": {"spill_number": 3, "daq_event_type": "physics_event"},  # Unreliable raises
              "text": '{"spill_number": 4}',  # Unreliable returns None
              "bytes": b'{"spill_number": 12}',  # Unreliable returns a text that is no JSON
              "refused by the C++ module": {"spill_number": -1},
              "no spill": "no spill at all", "empty proxy": ROOT.KORA.Data()}
    records = {}
    gc.collect()
    gc.disable()
    try:
        for name, spill in spills.items():
            before = sys.getrefcount(spill)
            result = chain.process(spill)
            assert sys.getrefcount(spill) == before, name
            records[name] = sorted(converter.to_dict(result).get("errors", {}))
            del result
    finally:
        gc.enable()
    assert records == {"proxy": [], "dict": ["Unreliable"], "text": ["Unreliable"], "bytes": ["Unreliable"],
                       "refused by the C++ module": ["MapCppClearSeeds"],
                       "no spill": ["MapCppClearSeeds"], "empty proxy": ["MapCppClearSeeds"]}, records
    assert [row[:2] for row in chain.take_statistics()] == [(7, 3), (7, 3), (7, 0), (7, 0)]
    assert [row[:2] for row in chain.take_statistics()] == [(0, 0)] * 4  # taken: from zero again
    chain.death()


def test_a_chain_over_several_inputs_gzip_skip_and_count(run_file, tmp_path):
    modules = [SEEDING, "chain_modules.CountSeeds"]
    whole, _ = chain_output(modules, run_file, tmp_path)
    lines = run_file.read_bytes().splitlines(keepends=True)
    first, second = tmp_path / "first.jsonl", tmp_path / "second.jsonl.gz"
    first.write_bytes(b"".join(lines[:100]))
    second.write_bytes(gzip.compress(b"".join(lines[100:])))
    output = tmp_path / "parts.jsonl.gz"
    stderr = succeeded(kora_run(modules, first, second, "-o", output, "--skip", "50", "-n", "300", "-j", "2"))
    assert gzip.decompress(output.read_bytes()) == b"".join(whole.splitlines(keepends=True)[50:350])
    assert [row[0] for row in module_rows(stderr).values()] == [300, 300]
