"""python3 -m KORA.pipeline end to end, run as users run it: in a child process; and, in this process, when a run
starts itself again with the allocator's larger cache."""

import gzip
import json
import os
import re
import shlex
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from KORA import pipeline as pipeline_module

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("KORA_BINARY_DIR", ROOT / "build"))
SAMPLE = ROOT / "data" / "sample_run.jsonl.gz"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

# The sample's counts (data/README.md).
SAMPLE_SUMMARY = {"spills read": 450, "physics spills": 145, "recon events": 812, "SciFi events": 758,
                  "helical tracks": 1255, "straight tracks": 211, "seeds written": 1466, "error records": 0}


def pipeline(*args, stdin=None):
    env = dict(os.environ, PYTHONPATH=str(BUILD / "python"))
    return subprocess.run([sys.executable, "-m", "KORA.pipeline", *map(str, args)], input=stdin,
                          capture_output=True, env=env, cwd=ROOT)


def summary_counts(stderr):
    """name -> the leading integer of each summary line."""
    counts = {}
    for line in stderr.decode().splitlines():
        match = re.match(r"^(\S.*?)\s{2,}(\d+)", line)
        if match and match.group(1) != "wall time":
            counts[match.group(1)] = int(match.group(2))
    return counts


def read_documents(path):
    opener = gzip.open if str(path).endswith(".gz") else open
    with opener(path, "rb") as stream:
        return [json.loads(line) for line in stream if line.strip()]


@pytest.fixture(scope="module")
def make_run(tmp_path_factory):
    """The pipeline command of `make run`, taken from the Makefile, with its output in a temporary directory."""
    out = tmp_path_factory.mktemp("make_run")
    output, plot = out / "sample_run.seeded.jsonl.gz", out / "sample_run.seeds.png"
    dry_run = subprocess.run(["make", "-n", "run", "BUILD=%s" % BUILD, "PYTHON=%s" % sys.executable,
                              "RUN_OUTPUT=%s" % output, "RUN_PLOT=%s" % plot],
                             capture_output=True, text=True, cwd=ROOT, check=True)
    commands = [line for line in dry_run.stdout.splitlines() if "KORA.pipeline" in line]
    assert len(commands) == 1, dry_run.stdout
    completed = subprocess.run(commands[0], shell=True, capture_output=True, cwd=ROOT)
    return completed, output, plot


def test_make_run_seeds_every_kind_of_spill_of_the_sample(make_run):
    completed, output, _ = make_run
    assert completed.returncode == 0, completed.stderr.decode()
    assert "Traceback" not in completed.stderr.decode()
    assert summary_counts(completed.stderr) == SAMPLE_SUMMARY

    inputs, outputs = read_documents(SAMPLE), read_documents(output)
    assert len(outputs) == len(inputs)
    for before, after in zip(inputs, outputs):
        assert (after.get("run_number"), after.get("spill_number"), after.get("daq_event_type")) == \
               (before.get("run_number"), before.get("spill_number"), before.get("daq_event_type"))
        if before.get("daq_event_type") != "physics_event" or before.get("recon_events") is None:
            assert after == before  # passed through untouched, unknown members included
            continue
        for event_before, event_after in zip(before["recon_events"], after["recon_events"]):
            assert event_after.keys() == event_before.keys()
            scifi = event_after.get("scifi_event")
            if scifi is None:
                continue
            tracks = len(scifi.get("helical_tracks", ())) + len(scifi.get("straight_tracks", ()))
            assert len(scifi.get("seeds", ())) == tracks  # stale seeds replaced, none kept


def test_make_run_writes_the_plot_as_png(make_run):
    _, _, plot = make_run
    data = plot.read_bytes()
    assert data.startswith(PNG_SIGNATURE) and len(data) > len(PNG_SIGNATURE)


def test_workers_stdin_and_stdout_give_the_serial_output(make_run, tmp_path):
    _, serial_output, _ = make_run
    with gzip.open(serial_output, "rb") as stream:
        expected = stream.read()
    datacards = tmp_path / "datacards.json"
    datacards.write_text('{"verbose_level": 1}')

    parallel = pipeline(SAMPLE, "-o", tmp_path / "parallel.jsonl", "-j", "2", "--datacards", datacards)
    assert parallel.returncode == 0, parallel.stderr.decode()
    assert (tmp_path / "parallel.jsonl").read_bytes() == expected
    assert summary_counts(parallel.stderr) == SAMPLE_SUMMARY

    # Standard input to standard output: nothing the module prints may land among the spills.
    streamed = pipeline("-", "-j", "3", stdin=gzip.decompress(SAMPLE.read_bytes()))
    assert streamed.returncode == 0, streamed.stderr.decode()
    assert streamed.stdout == expected
    assert "No recon events found" in streamed.stderr.decode()

    # A plain file: many small blocks (the smallest towards the end), more workers than cores maybe.
    plain = tmp_path / "sample.jsonl"
    plain.write_bytes(gzip.decompress(SAMPLE.read_bytes()))
    many = pipeline(plain, "-o", tmp_path / "many.jsonl", "-j", "6")
    assert many.returncode == 0, many.stderr.decode()
    assert (tmp_path / "many.jsonl").read_bytes() == expected


def _children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as stream:
            return [int(child) for child in stream.read().split()]
    except OSError:
        pytest.skip("no /proc/PID/task/PID/children here")


def test_a_worker_that_dies_ends_the_run_with_exit_1(tmp_path):
    text = gzip.decompress(SAMPLE.read_bytes())
    env = dict(os.environ, PYTHONPATH=str(BUILD / "python"))
    run = subprocess.Popen([sys.executable, "-m", "KORA.pipeline", "-", "-o", str(tmp_path / "out.jsonl"),
                            "-j", "3", "--no-progress"], stdin=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                           cwd=ROOT)
    try:
        try:
            run.stdin.write(text)  # workers are forked as the first blocks go out
            run.stdin.flush()
            deadline = time.monotonic() + 30
            while not _children(run.pid) and time.monotonic() < deadline:
                time.sleep(0.01)
            os.kill(_children(run.pid)[0], signal.SIGKILL)
            for _ in range(20):  # more blocks: the dead worker is due some
                run.stdin.write(text)
            run.stdin.close()
        except BrokenPipeError:
            pass  # the run already ended
        stderr = run.communicate(timeout=60)[1].decode()
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    assert run.returncode == 1, stderr
    assert stderr.startswith("python3 -m KORA.pipeline: the module failed: a worker process died"), stderr
