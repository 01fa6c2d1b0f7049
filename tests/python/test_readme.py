"""The README's Python blocks run as written: all of them, in order, in one interpreter, as a user pastes them."""

import re
import subprocess
import sys

from conftest import ROOT, pipeline_environment


def python_blocks():
    return re.findall(r"^```python\n(.*?)^```$", (ROOT / "README.md").read_text(), re.M | re.S)


def test_the_readme_python_blocks_run_as_written():
    blocks = python_blocks()
    assert len(blocks) >= 2  # the module's use and the walk through the proxies
    completed = subprocess.run([sys.executable, "-c", "\n".join(blocks)], capture_output=True, text=True,
                               cwd=ROOT, env=pipeline_environment(), timeout=120)
    assert completed.returncode == 0, completed.stderr
    lines = completed.stdout.splitlines()
    assert lines[0] == "[1.0, 4.0, 2.0, 5.0, -0.005]"  # the helical seed, as the README's comment says
    assert lines[1] == "physics_event 7417 1"
    assert lines[2] == "0 1 5 1.0"  # tracker, algorithm flag, rows of the state vector, x
    assert lines[3] == "0 1.0 True"  # the seed's track: tracker, x, one of the event's tracks
    assert "{0: [6.403], 1: []} (5, 5) 6.403" in lines  # numpy over the state vectors and the covariance
    assert "0 False 1466" in lines  # the summary of the sample run, read from --summary-json
