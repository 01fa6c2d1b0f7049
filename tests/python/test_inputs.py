"""Several INPUTs seeded as one run, in order: the output of their concatenation, --skip and -n across them,
messages that name FILE:LINE, every input checked before OUTPUT exists; and --check, which reads every spill
and writes nothing."""

import gzip
import re

import pytest

from conftest import SAMPLE, pipeline, summary_counts
from KORA.errors import EXIT_SPILLS_REFUSED, ModuleFailure
from KORA.inputs import RunInputs

SAMPLE_LINES = gzip.decompress(SAMPLE.read_bytes()).splitlines(keepends=True)
SPLIT = 200  # the sample's first SPLIT lines in a.jsonl, the rest in b.jsonl.gz


@pytest.fixture(scope="module")
def split_run(tmp_path_factory):
    """(directory, the sample whole, a.jsonl, b.jsonl.gz holding its two parts)."""
    directory = tmp_path_factory.mktemp("split")
    whole = directory / "whole.jsonl"
    whole.write_bytes(b"".join(SAMPLE_LINES))
    (directory / "a.jsonl").write_bytes(b"".join(SAMPLE_LINES[:SPLIT]))
    (directory / "b.jsonl.gz").write_bytes(gzip.compress(b"".join(SAMPLE_LINES[SPLIT:])))
    return directory, whole, directory / "a.jsonl", directory / "b.jsonl.gz"


@pytest.mark.parametrize("options", [[], ["-j", "2"], ["--skip", "150", "-n", "100"], ["--skip", "260"],
                                     ["-n", "200"]])
def test_several_inputs_give_the_output_of_their_concatenation(split_run, options):
    directory, whole, first, second = split_run
    expected = pipeline(whole, "-o", directory / "whole.out", "--no-progress", *options)
    assert expected.returncode == 0, expected.stderr.decode()
    run = pipeline(first, second, "-o", directory / "parts.out", "--no-progress", *options)
    assert run.returncode == 0, run.stderr.decode()
    assert (directory / "parts.out").read_bytes() == (directory / "whole.out").read_bytes()
    assert summary_counts(run.stderr) == summary_counts(expected.stderr)


def test_messages_name_the_file_and_its_line(split_run, tmp_path):
    directory, whole, first, second = split_run
    bad = tmp_path / "bad.jsonl"
    bad.write_bytes(b'{"daq_event_type": "end_of_burst"}\n\n{"run_number": 1.5}\n')
    one = pipeline(whole, "-o", tmp_path / "one.out", "--no-progress").stderr.decode()
    several = pipeline(first, second, bad, "-o", tmp_path / "out", "-j", "2", "--no-progress").stderr.decode()
    # The sample's two "No recon events" spills, lines 6 and 366 of the whole, shown and in the summary.
    assert re.findall(r"^python3 -m KORA.pipeline: (line \d+): No recon events found", one, re.M) == \
        ["line 6", "line 366"]
    assert re.findall(r"^python3 -m KORA.pipeline: (\S+): No recon events found", several, re.M) == \
        ["%s:6" % first, "%s:166" % second]
    assert "  2x No recon events found (%s:6, %s:166)" % (first, second) in several
    assert "non-finite       1 seed in 1 spill (%s:12)" % first in several
    assert "  %s:3: #/run_number: expected an integer that fits an int" % bad in several
    # One input: the messages as before.
    assert "  2x No recon events found (lines 6, 366)" in one and "(line 12)" in one


@pytest.mark.parametrize("second, message", [
    ("missing.jsonl", "cannot read {tmp}/missing.jsonl: No such file or directory"),
    ("text.txt", "{tmp}/text.txt is not a run of spills: its first line, line 2, is not a JSON object"),
    ("out.jsonl", "OUTPUT {tmp}/out.jsonl is the same file as INPUT {tmp}/out.jsonl"),
    ("-", 'standard input, "-", can be an INPUT only once'),
])
def test_a_bad_later_input_is_refused_before_output_exists(tmp_path, second, message):
    (tmp_path / "good.jsonl").write_bytes(b"".join(SAMPLE_LINES[:5]))
    (tmp_path / "text.txt").write_text("\nsome notes\n")
    old = b"an OUTPUT from before\n"
    (tmp_path / "out.jsonl").write_bytes(old)
    inputs = [tmp_path / "good.jsonl", "-", second] if second == "-" else [tmp_path / "good.jsonl",
                                                                          tmp_path / second]
    run = pipeline(*inputs, "-o", tmp_path / "out.jsonl", stdin=b"")
    assert run.returncode == 2
    assert run.stderr.decode() == "python3 -m KORA.pipeline: error: %s\n" % message.format(tmp=tmp_path)
    assert (tmp_path / "out.jsonl").read_bytes() == old
    assert sorted(path.name for path in tmp_path.iterdir()) == ["good.jsonl", "out.jsonl", "text.txt"]


def test_run_wide_line_numbers_map_back_to_their_file(tmp_path):
    # A file without its last line end, an empty file, a file of blank lines only and one that starts with them:
    # numbered as the files are, one after the other.
    (tmp_path / "a").write_bytes(b"{}\n\n{}")
    (tmp_path / "b").write_bytes(b"")
    (tmp_path / "c").write_bytes(b"\n \n\r\n  ")
    (tmp_path / "d").write_bytes(b"\n{}\n{}\n")
    paths = [str(tmp_path / name) for name in "abcd"]
    reader = RunInputs(paths)
    try:
        numbers = [number for number, _ in reader]
        assert [reader.where(number) for number in numbers] == [(paths[0], 1), (paths[0], 3), (paths[3], 2),
                                                                 (paths[3], 3)]
        assert [reader.names.line(number) for number in numbers[:2]] == ["%s:1" % paths[0], "%s:3" % paths[0]]
        assert reader.names.failure(ModuleFailure("ValueError: x", 9)) == "%s:2: ValueError: x" % paths[3]
    finally:
        reader.close()


def test_check_reports_the_refused_spills_and_writes_nothing(tmp_path):
    (tmp_path / "good.jsonl").write_bytes(b"".join(SAMPLE_LINES[:30]))
    (tmp_path / "bad.jsonl").write_bytes(b'{"run_number": 1}\n\n{"run_number": 1.5}\n{\n' + b"{}" * 20000 + b"\n")
    before = sorted(tmp_path.iterdir())

    good = pipeline("--check", tmp_path / "good.jsonl", "-o", tmp_path / "out.jsonl")
    assert good.returncode == 0, good.stderr.decode()
    assert good.stdout == b""
    assert good.stderr.decode() == \
        "python3 -m KORA.pipeline: checked 30 spills of %s: 30 read, 0 refused\n" % (tmp_path / "good.jsonl")

    bad = pipeline("--check", tmp_path / "good.jsonl", tmp_path / "bad.jsonl", "--max-spill-bytes", "30000",
                   "--plot", tmp_path / "plot.png")
    assert bad.returncode == EXIT_SPILLS_REFUSED == 3, bad.stderr.decode()
    name = tmp_path / "bad.jsonl"
    assert bad.stdout.decode().splitlines() == [
        "%s:3: #/run_number: expected an integer that fits an int" % name,
        "%s:4: Failed to parse JSON: * Line 1, Column 2 Missing '}' or object member name" % name,
        "%s:5: the spill's line is 40000 bytes long, more than --max-spill-bytes 30000: not read" % name]
    assert bad.stderr.decode().endswith(": 31 read, 3 refused\n")
    assert sorted(tmp_path.iterdir()) == before

    not_a_run = pipeline("--check", tmp_path / "good.jsonl", SAMPLE.parent)
    assert not_a_run.returncode == 2 and not_a_run.stdout == b""
