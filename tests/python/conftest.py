"""Fixtures and helpers shared by the Python tests: the project's paths, running the pipeline as users run it,
reading its summary."""

import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

# Tests started with SIGINT ignored (a shell's background job, nohup) would hand that on to every run they start:
# the pipeline then rightly keeps ignoring Ctrl-C, and the tests that stop a run with SIGINT would wait for ever.
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("KORA_BINARY_DIR", ROOT / "build"))
SAMPLE = ROOT / "data" / "sample_run.jsonl.gz"

# The command of the pipeline, as the README gives it.
PIPELINE = [sys.executable, "-m", "KORA.pipeline"]


def marked_member(text, lines=None, size_change=0, crc_change=0, isize_change=0):
    """One gzip member of ``text`` marked as the pipeline's .gz outputs mark theirs (its size and line count in a
    "KS" extra field); the changes make it corrupt: its line count ``lines``, its size field, CRC or ISIZE off."""
    import struct
    import zlib
    deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = deflate.compress(text) + deflate.flush()
    size = 24 + len(body) + 8 + size_change
    lines = text.count(b"\n") if lines is None else lines
    head = b"\x1f\x8b\x08\x04\0\0\0\0\x00\xff" + struct.pack("<H2sHII", 12, b"KS", 8, size, lines)
    return head + body + struct.pack("<II", (zlib.crc32(text) + crc_change) & 0xffffffff,
                                     (len(text) + isize_change) & 0xffffffff)


def marked_members(text, cut=4096):
    """``text`` (whole lines) as marked members of about ``cut`` bytes of text each, cut at line ends."""
    members, start = [], 0
    while start < len(text):
        end = text.find(b"\n", start + cut) + 1 or len(text)
        members.append(marked_member(text[start:end]))
        start = end
    return b"".join(members)


def pipeline_environment(**extra):
    """The environment of a child process that imports this build: this one's, with ``extra`` set."""
    return dict(os.environ, **extra, PYTHONPATH=str(BUILD / "python"))


def pipeline(*args, stdin=None, env=None, timeout=None):
    """``python3 -m KORA.pipeline ARGS`` in a child process, from the repository root, with ``env`` (a dict)
    added to its environment; the finished process, its output as bytes."""
    return subprocess.run(PIPELINE + [str(arg) for arg in args], input=stdin, capture_output=True,
                          env=pipeline_environment(**(env or {})), cwd=ROOT, timeout=timeout)


def output_started(path):
    """Whether the run writing OUTPUT ``path`` has written its first lines: OUTPUT takes its name only at the
    end, the lines go first to a temporary file beside it (.NAME.*.tmp)."""
    path = Path(path)
    return any(candidate.stat().st_size > 0 for candidate in path.parent.glob(".%s.*.tmp" % path.name))


def wait_for_output(run, path, timeout, what):
    """Waits until ``run`` (a Popen of the pipeline writing OUTPUT ``path``) has written its first lines; fails
    when the run ends first (``what``: what needed it still running) or after ``timeout`` seconds."""
    deadline = time.monotonic() + timeout
    while not output_started(path) and run.poll() is None:
        assert time.monotonic() < deadline
        time.sleep(0.005)
    assert run.poll() is None, "the run ended before %s" % what


def _text(stderr):
    return stderr.decode() if isinstance(stderr, bytes) else stderr


def ending(stderr, lines=1):
    """The last ``lines`` lines of standard error, each with its line end: a run that failed says there what went
    wrong, after its summary."""
    return "".join(line + "\n" for line in _text(stderr).splitlines()[-lines:])


def summary_counts(stderr):
    """name -> the leading integer of each summary line, but the wall time and the plot's time."""
    counts = {}
    for line in _text(stderr).splitlines():
        match = re.match(r"^(\S.*?)\s{2,}(\d+)", line)
        if match and match.group(1) not in ("wall time", "plot time"):
            counts[match.group(1)] = int(match.group(2))
    return counts


def summary_lines(stderr):
    """The summary's lines, from "spills read" on, without the wall time and the plot's time."""
    lines = [line for line in _text(stderr).splitlines() if not line.startswith(("wall time", "plot time"))]
    return lines[lines.index(next(line for line in lines if line.startswith("spills read"))):]


@pytest.fixture(scope="module")
def mapper():
    """A MapCppTrackerPRSeed after birth("{}"), shared by the tests of one file; its death() after them."""
    from KORA import MapCppTrackerPRSeed

    mapper = MapCppTrackerPRSeed()
    mapper.birth("{}")
    yield mapper
    mapper.death()
