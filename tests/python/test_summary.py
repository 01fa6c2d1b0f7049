"""The summary's rows of seeds by tracker and algorithm and of non-finite seeds, and the plot's time shown apart
from the run's wall time: a small run with known seeds, serial and with -j 2."""

import re

import pytest

from conftest import pipeline
from spill_cases import SUMMARY_RUN_ROWS, summary_run_lines


@pytest.fixture(scope="module")
def summary_run(tmp_path_factory):
    run = tmp_path_factory.mktemp("summary") / "run.jsonl"
    run.write_bytes(b"\n".join(summary_run_lines()) + b"\n")
    return run


def rows_from_seeds_on(stderr):
    """The summary's lines from "seeds written" up to the wall time."""
    lines = stderr.splitlines()
    start = next(index for index, line in enumerate(lines) if line.startswith("seeds written"))
    end = next(index for index, line in enumerate(lines) if line.startswith("wall time"))
    return lines[start:end]


@pytest.mark.parametrize("arguments", [[], ["-j", "2"], ["-j", "2", "--plot", "{tmp}/seeds.png"],
                                       ["--plot", "{tmp}/seeds.png"]])
def test_summary_shows_seeds_by_tracker_and_the_lines_of_non_finite_seeds(summary_run, tmp_path, arguments):
    arguments = [argument.format(tmp=tmp_path) for argument in arguments]
    completed = pipeline(summary_run, "-o", tmp_path / "out.jsonl", *arguments)
    stderr = completed.stderr.decode()
    assert completed.returncode == 0, stderr
    assert rows_from_seeds_on(stderr) == SUMMARY_RUN_ROWS
    # The existing lines stay as they were around the new rows.
    assert re.search(r"^wall time        \d+\.\d{3} s \(\d+\.\d spills/s\)$", stderr, re.MULTILINE), stderr
    assert "\nerror records    1 spill\n  line 11: Failed to parse JSON" in stderr
    plot_lines = re.findall(r"^plot time.*$", stderr, re.MULTILINE)
    if "--plot" in arguments:
        # The plot's time on a line of its own, right after the run's wall time, which does not count it.
        assert plot_lines == ["plot time        %s s (%s)" % (plot_lines[0].split()[2], tmp_path / "seeds.png")]
        assert float(plot_lines[0].split()[2]) > 0
        lines = stderr.splitlines()
        assert lines[lines.index(plot_lines[0]) - 1].startswith("wall time")
        assert (tmp_path / "seeds.png").stat().st_size > 0
    else:
        assert plot_lines == []
