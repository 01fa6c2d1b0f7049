"""The benchmarks' own correctness (never their speed): make bench's script knows its sections, its check of
equal values tells unequal ones apart, and the native floors it times against do the pipeline's job."""

import gzip
import subprocess
import sys

import pytest

from conftest import BUILD, ROOT, SAMPLE, pipeline, pipeline_environment

BENCH = ROOT / "bench"
sys.path.insert(0, str(BENCH))

from sections import SECTIONS  # noqa: E402
from sections.common import same_values  # noqa: E402


def bench_script(*args):
    return subprocess.run([sys.executable, str(BENCH / "run_benchmarks.py"), *args], capture_output=True,
                          text=True, env=pipeline_environment(), cwd=ROOT)


def test_the_script_names_its_sections_and_refuses_an_unknown_one():
    listed = bench_script("--list")
    assert listed.returncode == 0, listed.stderr
    assert [line.split()[0] for line in listed.stdout.splitlines()] == [name for name, _, _ in SECTIONS]
    assert len(set(name for name, _, _ in SECTIONS)) == len(SECTIONS)
    assert bench_script("--help").returncode == 0
    refused = bench_script("--only", "no-such-section")
    assert refused.returncode == 2 and "no-such-section" in refused.stderr and not refused.stdout


@pytest.mark.parametrize("first, second, equal", [
    ('{"a": 1, "b": [1.5, NaN]}\n', '{"b": [1.5, NaN], "a": 1}\n', True),
    ('{"a": 1}\n', '{"a": 1.0}\n', False),               # an integer is not the float of its value
    ('{"a": [1.0, 2.0]}\n', '{"a": [1.0]}\n', False),
    ('{"a": 1}\n{"a": 2}\n', '{"a": 1}\n', False),       # a line more on one side
    ('{"a": "x"}\n', '{"a": "y"}\n', False),
])
def test_the_value_check_tells_unequal_runs_apart(tmp_path, first, second, equal):
    one, two = tmp_path / "one.jsonl", tmp_path / "two.jsonl"
    one.write_text(first)
    two.write_text(second)
    assert same_values(one, two) is equal
    assert same_values(two, one) is equal


@pytest.fixture(scope="module")
def sample_and_seeded(tmp_path_factory):
    """The sample run, plain, and the pipeline's output of it."""
    directory = tmp_path_factory.mktemp("floors")
    plain = directory / "sample.jsonl"
    plain.write_bytes(gzip.decompress(SAMPLE.read_bytes()))
    seeded = directory / "seeded.jsonl"
    finished = pipeline(plain, "-o", seeded)
    assert finished.returncode == 0, finished.stderr
    return plain, seeded


@pytest.mark.parametrize("floor", ["simdjson_floor", "native_floor"])
def test_a_floor_writes_the_pipelines_values(tmp_path, sample_and_seeded, floor):
    plain, seeded = sample_and_seeded
    output = tmp_path / "floor.jsonl"
    finished = subprocess.run([str(BUILD / "bin" / floor), str(plain), str(output)], capture_output=True,
                              text=True)
    assert finished.returncode == 0, finished.stderr
    assert " failures 0 " in finished.stderr
    assert same_values(seeded, output)
    # The sample holds a track with no longitudinal momentum: its seed's non-finite number reads back too.
    assert b"Infinity" in output.read_bytes() or b"NaN" in output.read_bytes()
