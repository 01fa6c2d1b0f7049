"""A stopped run's OUTPUT.partial: never replaced by another run, and --resume, which checks that it is this run's,
seeds only the rest and ends with OUTPUT whole, as an uninterrupted run leaves it."""

import gzip
import json
import os
import re
import signal
import subprocess
import time

import pytest

from conftest import PIPELINE, ROOT, SAMPLE, ending, pipeline, pipeline_environment, summary_lines

SAMPLE_TEXT = gzip.decompress(SAMPLE.read_bytes())
OLD = b"an OUTPUT from before\n"

# The sample repeated: a run that can be stopped twice while it goes.
REPEATS = 24

PROG = "python3 -m KORA.pipeline"


@pytest.fixture(scope="module")
def long_run(tmp_path_factory):
    """The directory of the run: long.jsonl, REPEATS samples."""
    directory = tmp_path_factory.mktemp("long")
    (directory / "long.jsonl").write_bytes(SAMPLE_TEXT * REPEATS)
    return directory / "long.jsonl"


def listing(directory):
    return sorted(path.name for path in directory.iterdir())


def temporary_size(out):
    """The size of the temporary file of the run writing OUTPUT ``out`` (.NAME.*.tmp beside it), or -1."""
    return max((path.stat().st_size for path in out.parent.glob(".%s.*.tmp" % out.name)), default=-1)


def start(arguments, cwd=ROOT):
    return subprocess.Popen(PIPELINE + [str(argument) for argument in arguments] + ["--no-progress"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                            env=pipeline_environment(), cwd=cwd)


def stop(arguments, out, beyond=0, timeout=60, cwd=ROOT):
    """Runs the pipeline with ``arguments`` (in ``cwd``) and stops it (SIGTERM) once its temporary file holds
    more than ``beyond`` bytes; its stderr."""
    run = start(arguments, cwd)
    deadline = time.monotonic() + timeout
    try:
        while temporary_size(out) <= beyond and run.poll() is None:
            assert time.monotonic() < deadline
            time.sleep(0.002)
        assert run.poll() is None, "the run ended before it could be stopped"
        run.send_signal(signal.SIGTERM)
        stderr = run.communicate(timeout=timeout)[1].decode()
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    assert run.returncode == 128 + signal.SIGTERM, stderr
    return stderr


def stopped_spills(stderr, partial):
    match = re.match(r"%s: stopped by SIGTERM: %s holds (\d+) spills; to go on, run again with --resume: %s .*"
                     r"--resume\n" % (re.escape(PROG), re.escape(str(partial)), re.escape(PROG)), ending(stderr))
    assert match, stderr
    return int(match.group(1))


def text_of(path):
    data = path.read_bytes()
    return gzip.decompress(data) if data[:2] == b"\x1f\x8b" else data


def text_of_lines(data):
    return (gzip.decompress(data) if data[:2] == b"\x1f\x8b" else data).splitlines(keepends=True)


@pytest.mark.parametrize("suffix, options", [
    (".jsonl", []),
    (".jsonl", ["-j", "4", "--skip", "100", "-n", "9000"]),
    (".jsonl.gz", ["-j", "3"]),
    (".jsonl.gz", ["-n", "11000", "--plot", "seeds.png"]),
])
def test_a_run_resumed_twice_ends_as_an_uninterrupted_run(tmp_path, long_run, suffix, options):
    options = [str(tmp_path / option) if option.endswith(".png") else option for option in options]
    reference = tmp_path / ("reference" + suffix)
    plot_reference = [str(tmp_path / "reference.png") if option.endswith(".png") else option for option in options]
    completed = pipeline(long_run, "-o", reference, *plot_reference, "--no-progress", "-q")
    assert completed.returncode == 0, completed.stderr.decode()
    whole, whole_summary = reference.read_bytes(), summary_lines(completed.stderr)
    os.unlink(reference)

    out = tmp_path / ("out" + suffix)
    partial = tmp_path / ("out%s.partial" % suffix)
    arguments = [long_run, "-o", out, *options, "-q"]
    first = stopped_spills(stop(arguments, out), partial)
    # Resumed, and stopped again once it has written more: the partial output grows, and can be resumed again.
    second = stopped_spills(stop(arguments + ["--resume"], out, beyond=partial.stat().st_size), partial)
    assert 0 < first < second
    assert text_of(partial) == b"".join(text_of_lines(whole)[:second])  # a gzip file for .gz
    record = json.loads((tmp_path / (partial.name + ".resume")).read_text())
    assert (record["spills"], record["bytes"]) == (second, partial.stat().st_size)

    completed = pipeline(*arguments, "--resume", "--no-progress")
    stderr = completed.stderr.decode()
    assert completed.returncode == 0, stderr
    if suffix == ".jsonl":
        assert out.read_bytes() == whole  # byte for byte
    else:
        assert gzip.decompress(out.read_bytes()) == gzip.decompress(whole)  # one gzip file, of several members
    # The summary counts the whole run, the spills seeded before the stops among them.
    assert summary_lines(stderr) == whole_summary
    if "--plot" in options:
        assert (tmp_path / "seeds.png").read_bytes() == (tmp_path / "reference.png").read_bytes()
    assert listing(tmp_path) == sorted(name for name in [out.name, "seeds.png", "reference.png"]
                                       if name == out.name or "--plot" in options)


def test_a_second_run_does_not_replace_a_stopped_runs_partial_output(tmp_path, long_run):
    """Stop a run, run the same command again: it refuses to start, and says how to go on."""
    out = tmp_path / "out.jsonl"
    out.write_bytes(OLD)
    arguments = [long_run, "-o", out, "-q"]
    stop(arguments, out)
    kept = {name: (tmp_path / name).read_bytes() for name in listing(tmp_path)}
    completed = pipeline(*arguments, timeout=60)
    assert completed.returncode == 2, completed.stderr.decode()
    assert completed.stderr.decode() == (
        "%s: error: %s.partial holds the lines of a stopped run: to go on with it, run again with --resume; to "
        "start over, remove it\n" % (PROG, out))
    assert {name: (tmp_path / name).read_bytes() for name in listing(tmp_path)} == kept


def _datacards(tmp_path):
    (tmp_path / "cards.json").write_text('{"verbose_level": 1}')
    return ["--datacards", tmp_path / "cards.json"]


# (what this run changes, the arguments it adds, the reason in the refusal)
OTHER_RUNS = [
    ("-n", lambda tmp_path: ["-n", "20000"], "it was written with -n none, this run has -n 20000"),
    ("--skip", lambda tmp_path: ["--skip", "1"], "it was written with --skip 0, this run has --skip 1"),
    ("--max-spill-bytes", lambda tmp_path: ["--max-spill-bytes", "100000"],
     "it was written with --max-spill-bytes 67108864, this run has --max-spill-bytes 100000"),
    ("datacards", _datacards, "it was written with other datacards"),
    ("another INPUT", None, "it was written from another INPUT than {tmp}/other.jsonl"),
    ("INPUT changed", None, "INPUT {input} was changed since (its size, its modification time)"),
    ("partial changed", None, "it holds {size} bytes, and its record says {bytes}: it was changed since"),
    ("no record", None, "there is no record of the run that wrote it ({partial}.resume)"),
    ("standard input", None, "an INPUT of this run is a stream, whose content cannot be checked"),
]


@pytest.mark.parametrize("change, extra, reason", OTHER_RUNS, ids=[case[0] for case in OTHER_RUNS])
def test_resume_refuses_the_partial_output_of_another_run(tmp_path, long_run, change, extra, reason):
    run_input = tmp_path / "long.jsonl"
    run_input.write_bytes(long_run.read_bytes())
    out = tmp_path / "out.jsonl"
    out.write_bytes(OLD)
    partial = tmp_path / "out.jsonl.partial"
    stop([run_input, "-o", out, "-q"], out)
    record = json.loads((tmp_path / "out.jsonl.partial.resume").read_text())
    inputs, stdin = [run_input], None
    if change == "another INPUT":
        os.link(run_input, tmp_path / "other.jsonl")
        inputs = [tmp_path / "other.jsonl"]
    elif change == "INPUT changed":
        with open(run_input, "ab") as stream:
            stream.write(SAMPLE_TEXT[:SAMPLE_TEXT.index(b"\n") + 1])
    elif change == "partial changed":
        with open(partial, "r+b") as stream:
            stream.truncate(record["bytes"] - 1)
    elif change == "no record":
        os.unlink(tmp_path / "out.jsonl.partial.resume")
    elif change == "standard input":
        inputs, stdin = ["-"], SAMPLE_TEXT
    extra = extra(tmp_path) if extra else []
    kept = {name: (tmp_path / name).read_bytes() for name in listing(tmp_path)}
    completed = pipeline(*inputs, "-o", out, "-q", "--resume", *extra, stdin=stdin, timeout=60)
    reason = reason.format(tmp=tmp_path, input=run_input, partial=partial, size=record["bytes"] - 1,
                           bytes=record["bytes"])
    assert completed.returncode == 2, completed.stderr.decode()
    assert completed.stderr.decode() == "%s: error: cannot resume from %s: %s\n" % (PROG, partial, reason)
    assert {name: (tmp_path / name).read_bytes() for name in listing(tmp_path)} == kept


def test_resume_goes_on_after_a_broken_input_is_mended(tmp_path):
    """A truncated gzip INPUT: its spills before the break are kept; the INPUT whole again, --resume ends the run."""
    run_input = tmp_path / "run.jsonl.gz"
    run_input.write_bytes(SAMPLE.read_bytes()[:100000])
    out = tmp_path / "out.jsonl"
    completed = pipeline(run_input, "-o", out, "-q", "-j", "2")
    assert completed.returncode == 2, completed.stderr.decode()
    assert "out.jsonl.partial holds 119 spills" in completed.stderr.decode()
    run_input.write_bytes(SAMPLE.read_bytes())  # mended: its size and time changed, its start did not
    completed = pipeline(run_input, "-o", out, "-q", "-j", "2", "--resume")
    assert completed.returncode == 0, completed.stderr.decode()
    reference = pipeline(SAMPLE, "-q")
    assert out.read_bytes() == reference.stdout
    assert summary_lines(completed.stderr) == summary_lines(reference.stderr)
    assert listing(tmp_path) == ["out.jsonl", "run.jsonl.gz"]


def test_resume_without_a_partial_output_seeds_the_whole_run(tmp_path):
    """The same command serves the first run and every later one (a batch job run again after its time limit)."""
    out = tmp_path / "out.jsonl"
    completed = pipeline(SAMPLE, "-o", out, "-q", "--resume")
    assert completed.returncode == 0, completed.stderr.decode()
    assert out.read_bytes() == pipeline(SAMPLE, "-q").stdout
    assert listing(tmp_path) == ["out.jsonl"]


def test_a_run_named_relative_to_its_directory_is_told_to_resume(long_run):
    """OUTPUT named from the working directory, as users type it: the partial output keeps that name, and the
    advice is --resume, which finishes the run."""
    directory = long_run.parent
    stderr = stop([long_run.name, "-o", "relative.jsonl", "-q"], directory / "relative.jsonl", cwd=directory)
    spills = stopped_spills(stderr, "relative.jsonl.partial")
    assert 0 < spills
    completed = subprocess.run(PIPELINE + [long_run.name, "-o", "relative.jsonl", "-q", "--resume", "--no-progress"],
                               capture_output=True, env=pipeline_environment(), cwd=directory, timeout=120)
    assert completed.returncode == 0, completed.stderr.decode()
    whole = pipeline(long_run, "-o", directory / "whole.jsonl")
    assert whole.returncode == 0, whole.stderr.decode()
    assert (directory / "relative.jsonl").read_bytes() == (directory / "whole.jsonl").read_bytes()
    for name in ("relative.jsonl", "whole.jsonl"):
        os.unlink(directory / name)


@pytest.mark.parametrize("packed", [False, True])
def test_the_plot_of_a_partial_output_has_the_seeds_its_run_counted(tmp_path, packed):
    """The plot of a resumed run reads the seeds of the partial output's spills as the run counted them, in order:
    a spill the reader refused (kept as its own text, with seeds the module never read) adds none."""
    import types

    from KORA.resume import Resumption
    from KORA.seeding import Seeder
    from spill_cases import summary_run_lines
    refused = json.dumps({"daq_event_type": "physics_event", "run_number": 1.5, "recon_events": [
        {"scifi_event": {"seeds": [{"tracker": 0, "algorithm": 1, "state_vector": [1.0] * 5}]}}]}).encode()
    seeder = Seeder("{}")
    try:
        output, counts = seeder.seed_block(1, b"\n".join(summary_run_lines() + [refused]) + b"\n", True)
    finally:
        seeder.death()
    assert b'"run_number": 1.5' in output  # the refused spill's own text
    partial = tmp_path / "out.jsonl.partial"
    partial.write_bytes(gzip.compress(output) if packed else output)
    resumption = Resumption.__new__(Resumption)
    resumption.partial = str(partial)
    added = []
    resumption.plot_into(types.SimpleNamespace(add=added.append))
    assert repr([seed for part in added for seed in part]) == repr(list(counts.seed_values))
    assert [count for part in added for count in part.event_seeds] == counts.seed_values.event_seeds
