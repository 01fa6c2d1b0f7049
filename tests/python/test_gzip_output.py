"""A compressed OUTPUT: gzip members, each marked with its size and line count, cut by the input alone so that
the file is the same bytes at every -j; and the rule that cuts them (KORA.gzip_members)."""

import gzip
import os
import signal
import struct
import subprocess
import zlib

import pytest

from conftest import PIPELINE, ROOT, SAMPLE, pipeline, pipeline_environment, wait_for_output

from KORA.blocklines import LongLine
from KORA.gzip_members import member_blocks

SAMPLE_TEXT = gzip.decompress(SAMPLE.read_bytes())


def members(data):
    """(size, line count, text) of every member of ``data``, checked against its KS field, CRC32 and ISIZE."""
    found, at = [], 0
    while at < len(data):
        header = data[at:at + 24]
        assert header[:4] == b"\x1f\x8b\x08\x04" and header[4:10] == b"\0\0\0\0\0\xff"  # mtime 0, no name
        assert header[10:16] == b"\x0c\x00KS\x08\x00"
        size, lines = struct.unpack("<II", header[16:24])
        inflater = zlib.decompressobj(-zlib.MAX_WBITS)
        text = inflater.decompress(data[at + 24:at + size - 8])
        assert inflater.eof and not inflater.unused_data
        assert struct.unpack("<II", data[at + size - 8:at + size]) == (zlib.crc32(text), len(text))
        assert text.endswith(b"\n") and text.count(b"\n") == lines
        found.append((size, lines, text))
        at += size
    return found


@pytest.fixture(scope="module")
def sample_outputs(tmp_path_factory):
    """The sample run's plain output at -j 1, and its .gz output at -j 1, 2 and 5."""
    directory = tmp_path_factory.mktemp("gz")
    outputs = {}
    for name, jobs in [("plain.jsonl", 1), ("j1.jsonl.gz", 1), ("j2.jsonl.gz", 2), ("j5.jsonl.gz", 5)]:
        completed = pipeline(SAMPLE, "-o", directory / name, "-j", jobs, "--no-progress")
        assert completed.returncode == 0, completed.stderr.decode()
        outputs[name] = (directory / name).read_bytes()
    return directory, outputs


def test_a_gz_output_is_marked_members_the_same_at_every_jobs_count(sample_outputs):
    directory, outputs = sample_outputs
    serial = outputs["j1.jsonl.gz"]
    assert outputs["j2.jsonl.gz"] == serial and outputs["j5.jsonl.gz"] == serial
    found = members(serial)
    assert len(found) > 4  # several members, each of whole lines
    assert b"".join(text for _, _, text in found) == outputs["plain.jsonl"] == gzip.decompress(serial)
    assert subprocess.run(["gzip", "-t", str(directory / "j1.jsonl.gz")]).returncode == 0
    assert len(serial) < 1.2 * len(gzip.compress(outputs["plain.jsonl"], compresslevel=6, mtime=0))


def test_a_gz_output_through_a_link_to_standard_output_is_compressed(sample_outputs, tmp_path):
    """A descriptor named by a .gz name is written members, with -j too; standard output itself never is."""
    _, outputs = sample_outputs
    (tmp_path / "out.jsonl.gz").symlink_to("/dev/stdout")
    for jobs in ("1", "3"):
        completed = pipeline(SAMPLE, "-o", tmp_path / "out.jsonl.gz", "-j", jobs, "--no-progress")
        assert completed.returncode == 0, completed.stderr.decode()
        assert completed.stdout == outputs["j1.jsonl.gz"]
    assert pipeline(SAMPLE, "-q", "--no-progress").stdout == outputs["plain.jsonl"]


@pytest.mark.parametrize("jobs", ["1", "3"])
def test_a_gz_output_stopped_by_sigint_leaves_a_complete_gzip_partial(tmp_path, jobs):
    run_input, out = tmp_path / "long.jsonl", tmp_path / "out.jsonl.gz"
    run_input.write_bytes(SAMPLE_TEXT * 30)
    run = subprocess.Popen(PIPELINE + [str(run_input), "-o", str(out), "-j", jobs, "--no-progress", "-q"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=pipeline_environment(), cwd=ROOT,
                           preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        wait_for_output(run, out, 60, "SIGINT")
        run.send_signal(signal.SIGINT)
        stderr = run.communicate(timeout=60)[1].decode()
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    assert run.returncode == 128 + signal.SIGINT, stderr
    partial = tmp_path / "out.jsonl.gz.partial"
    assert subprocess.run(["gzip", "-t", str(partial)]).returncode == 0
    text = b"".join(text for _, _, text in members(partial.read_bytes()))
    whole = pipeline(SAMPLE, "-q", "--no-progress").stdout * 30
    assert 0 < len(text) < len(whole) and whole.startswith(text)


def blocks_of(text, size):
    """``text`` in blocks of whole lines of about ``size`` bytes, as a reader hands them out (first line's
    number, parts, long lines, position, where in the file): the line of "-" is a line too long to be read."""
    first, at = 1, 0
    while at < len(text):
        end = text.find(b"\n", at + size - 1)
        end = len(text) if end < 0 else end + 1
        block = text[at:end]
        long_lines = tuple((index, LongLine(99, 10)) for index, line in enumerate(block.split(b"\n"))
                           if line == b"-")
        yield first, [block[:3], block[3:]], long_lines, end, None if long_lines else (7, at)
        first += block.count(b"\n") + (not block.endswith(b"\n"))
        at = end


@pytest.mark.parametrize("text", [
    b"".join(b"%d %s\n" % (n, b"x" * (n % 37)) for n in range(400)),
    b"aaaa\n\n\n-\n" * 60 + b"tail without a line end",
    b"\n" * 300 + b"b" * 500 + b"\n",
], ids=["spills", "blank, long and a last line", "one long line"])
def test_member_blocks_cut_by_the_text_whatever_the_reading(text):
    """The same member blocks (first line, text, long lines) and where they lie in the file, for every cut of
    the reading; each block but the last closes after the line that brings it to the member size."""
    def cut(size):
        found = []
        for first, parts, long_lines, _, in_file in member_blocks(blocks_of(text, size), 100):
            block = b"".join(parts)
            assert in_file is None or text[in_file[1]:in_file[1] + len(block)] == block
            found.append((first, block, long_lines))
        return found
    expected = cut(len(text))
    assert b"".join(block for _, block, _ in expected) == text
    for first, block, long_lines in expected[:-1]:
        assert len(block) >= 100 and len(block) - len(block[:-1].rsplit(b"\n", 1)[-1]) - 1 < 100
    at = 0
    for first, block, long_lines in expected:
        assert all(block.split(b"\n")[index] == b"-" for index, _ in long_lines)
        assert first == text.count(b"\n", 0, at) + 1
        at += len(block)
    for size in (1, 7, 64, 150, 333):
        assert cut(size) == expected


def test_the_native_members_in_this_process():
    """gzip_member and MemberCompressor's thread: members in order, an empty text none, the errors Python's."""
    from KORA._converter import MemberCompressor, gzip_member
    texts = [SAMPLE_TEXT[:SAMPLE_TEXT.index(b"\n", 300000) + 1], b"", bytearray(b"one line\n"), SAMPLE_TEXT]
    compressor = MemberCompressor()
    for text in texts:
        compressor.put(text)
    assert compressor.pending == 4
    taken = [compressor.take() for _ in texts]
    assert taken == [gzip_member(text) for text in texts] and taken[1] == b""
    assert [text for member in taken for _, _, text in members(member)] == [bytes(t) for t in texts if t]
    with pytest.raises(IndexError):
        compressor.take()
    with pytest.raises(TypeError):
        compressor.put("not bytes")
    with pytest.raises(TypeError):
        gzip_member(None)
    compressor.put(SAMPLE_TEXT)  # dropped with its text still being compressed
    del compressor
