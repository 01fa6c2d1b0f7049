"""A gzip INPUT read natively: marked members (the pipeline's own .gz outputs) read whole in the reading process or
handed to the -j workers, mixed with ordinary members (Python's gzip, gzip(1)) and padding; a corrupt or cut
marked member reported at its first line, with the same message, status and kept spills at every -j."""

import gzip
import re
import subprocess

import pytest

from conftest import SAMPLE, marked_member, marked_members, pipeline, summary_counts
from KORA.blocklines import block_spills
from KORA.decompressors import unpacker
from KORA.errors import InputBroken
from KORA.gzip_input import MemberAt, member_text
from KORA.runio import RunReader, lines_of

TEXT = gzip.decompress(SAMPLE.read_bytes())
LINES = TEXT.splitlines(keepends=True)
CUT = 64 << 10  # text bytes a member: the sample makes about 30

# Where members of other writers go: after line 100, and in the middle of line 201.
AT_100 = len(b"".join(LINES[:100]))
IN_201 = len(b"".join(LINES[:200])) + 77


def _gzip_1(data):
    return subprocess.run(["gzip", "-c", "-n", "-6"], input=data, stdout=subprocess.PIPE, check=True).stdout


def _every_header_field(text):
    """An ordinary member whose header has every optional field: an extra field that is no mark (BGZF's), a name,
    a comment and the header's CRC."""
    import struct
    import zlib
    deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
    head = (b"\x1f\x8b\x08\x1e\0\0\0\0\x00\x03" + struct.pack("<H2sHH", 6, b"BC", 2, 0) + b"run.jsonl\0"
            + b"a comment\0")
    head += struct.pack("<H", zlib.crc32(head) & 0xffff)
    return (head + deflate.compress(text) + deflate.flush()
            + struct.pack("<II", zlib.crc32(text), len(text) & 0xffffffff))


# name -> the bytes of a file whose text is TEXT.
GOOD = {
    "marked members": lambda: marked_members(TEXT, CUT),
    "one marked member": lambda: marked_member(TEXT),
    "Python's gzip, then marked members": lambda: gzip.compress(TEXT[:AT_100]) + marked_members(TEXT[AT_100:], CUT),
    "marked, gzip(1) to the middle of a line, marked": lambda: (marked_members(TEXT[:AT_100], CUT)
                                                                  + _gzip_1(TEXT[AT_100:IN_201])
                                                                  + marked_members(TEXT[IN_201:], CUT)),
    "every header field, then marked members": lambda: (_every_header_field(TEXT[:AT_100])
                                                         + marked_members(TEXT[AT_100:], CUT)),
    "marked, empty members and zero padding": lambda: (marked_members(TEXT, CUT) + marked_member(b"")
                                                        + gzip.compress(b"") + b"\x00" * 700),
}


def _spills(first_line_number, block, long_lines):
    return list(block_spills(first_line_number, block, long_lines))


def _read_apart(path, limit):
    """(the spills of every block, the blocks that were marked members), the members handed out apart and read as
    a worker reads them."""
    reader = RunReader(str(path), max_spill_bytes=limit)
    reader.hand_out_members()
    spills, members = [], 0
    try:
        for first, parts, long_lines, _ in reader.blocks(16 << 10):
            if isinstance(reader.block_range, MemberAt):
                members += 1
                assert not parts
                block, long_lines = member_text(reader.block_range.fd, reader.block_range)
            else:
                block = b"".join(parts)
            spills += _spills(first, block, long_lines)
    finally:
        reader.close()
    return spills, members


@pytest.mark.parametrize("name", sorted(GOOD))
@pytest.mark.parametrize("limit", [64 << 20, 3000])  # --max-spill-bytes: 3000 makes some lines too long
def test_marked_and_ordinary_members_read_as_the_text_whoever_inflates_them(tmp_path, name, limit):
    path = tmp_path / "run.jsonl.gz"
    path.write_bytes(GOOD[name]())
    expected = _spills(1, TEXT, ()) if limit > len(TEXT) else None
    reader = RunReader(str(path), max_spill_bytes=limit)
    try:
        serial = list(lines_of(reader))
    finally:
        reader.close()
    apart, members = _read_apart(path, limit)
    assert apart == serial
    assert expected is None or serial == expected
    assert members > (0 if name != "one marked member" else -1)


def test_a_stream_inflates_marked_members_read_in_any_pieces():
    """The native inflater, fed a byte at a time and in odd pieces, gives every member's text (its checks, a
    marked one's size and line count among them, pass where the bytes are whole)."""
    data = gzip.compress(TEXT[:500]) + marked_members(TEXT[500:40000], 5000) + marked_member(b"") + b"\x00" * 3
    for cuts in ([1], [7, 1, 3000], [1 << 16]):
        pieces, at, index = [], 0, 0
        while at < len(data):
            pieces.append(data[at:at + cuts[index % len(cuts)]])
            at, index = at + len(pieces[-1]), index + 1

        def fail(message):
            raise InputBroken(message)
        read, text = unpacker("gzip", "run", lambda size: pieces.pop(0) if pieces else b"", fail), []
        while True:
            piece = read(13)
            if not piece:
                break
            text.append(piece)
        assert b"".join(text) == TEXT[:40000]


def _members(corrupt):
    """The sample as marked members of 50 lines, the third (lines 101 to 150) made by ``corrupt(text)``."""
    chunks = [b"".join(LINES[start:start + 50]) for start in range(0, len(LINES), 50)]
    return b"".join(corrupt(chunk) if index == 2 else marked_member(chunk) for index, chunk in enumerate(chunks))


WHOLE = _members(marked_member)

# name -> (the file's bytes, the message after "cannot read FILE at line N: ", N).
BROKEN = {
    "a wrong CRC": (lambda: _members(lambda text: marked_member(text, crc_change=1)),
                    "not a valid gzip stream (incorrect data check)", 101),
    "a wrong ISIZE": (lambda: _members(lambda text: marked_member(text, isize_change=-1)),
                      "not a valid gzip stream (incorrect length check)", 101),
    "a wrong line count": (lambda: _members(lambda text: marked_member(text, lines=49)),
                           "not a valid gzip stream (a member marked with 49 lines holds 50)", 101),
    "a size field one byte long": (lambda: _members(lambda text: marked_member(text, size_change=1)),
                                   "not a valid gzip stream (", 101),
    "a size field past the end": (lambda: WHOLE + marked_member(TEXT[:5000].rpartition(b"\n")[0] + b"\n",
                                                                size_change=400),
                                  "the gzip stream ends before its end (a truncated file)", 451),
    "a cut file": (lambda: WHOLE[:-100], "the gzip stream ends before its end (a truncated file)", 401),
    "garbage after the members": (lambda: WHOLE + b"x", "not a valid gzip stream (incorrect header check)", 451),
    "garbage after zeros": (lambda: WHOLE + b"\x00" * 9 + b"x",
                            "bytes other than zeros after the end of the gzip stream", 451),
}


@pytest.fixture(scope="module")
def sample_lines(tmp_path_factory):
    """The lines of the sample's output."""
    output = tmp_path_factory.mktemp("sample") / "out.jsonl"
    completed = pipeline(SAMPLE, "-o", output, "--no-progress", "-q")
    assert completed.returncode == 0, completed.stderr.decode()
    return output.read_bytes().splitlines(keepends=True)


@pytest.mark.parametrize("name", sorted(BROKEN))
def test_a_corrupt_marked_member_is_reported_at_its_line_keeping_the_spills_before(tmp_path, sample_lines, name):
    make, message, line = BROKEN[name]
    broken = tmp_path / "run.jsonl.gz"
    broken.write_bytes(make())
    out = tmp_path / "out.jsonl"
    kept = {}
    for jobs in ("1", "3"):
        completed = pipeline(broken, "-o", out, "-j", jobs, "--no-progress", "-q", timeout=120)
        stderr = completed.stderr.decode()
        assert completed.returncode == 2, stderr
        assert "Traceback" not in stderr
        error = stderr.splitlines()[-1]  # a run that failed says why last
        assert error.startswith("python3 -m KORA.pipeline: error: cannot read %s at line %d: %s"
                                % (broken, line, message)), (jobs, error)
        assert summary_counts(stderr)["spills read"] == line - 1
        kept[jobs] = (tmp_path / "out.jsonl.partial").read_bytes()
        assert kept[jobs] == b"".join(sample_lines[:line - 1])
        for name in ("out.jsonl.partial", "out.jsonl.partial.resume"):
            (tmp_path / name).unlink()


@pytest.mark.parametrize("options", [["-j", "3"], ["-j", "3", "--skip", "120", "-n", "200"], ["--check"]])
def test_marked_members_with_other_inputs_seed_as_the_plain_run(tmp_path, options):
    """Marked members among plain and ordinary gzip INPUTs, standard input one of them: the plain run's output,
    --skip and -n counted across them."""
    plain = tmp_path / "plain.jsonl"
    plain.write_bytes(TEXT * 3)
    parts = [tmp_path / "a.jsonl", tmp_path / "b.jsonl.gz"]
    parts[0].write_bytes(TEXT)
    parts[1].write_bytes(GOOD["marked, gzip(1) to the middle of a line, marked"]())
    standard_input = gzip.compress(TEXT[:AT_100]) + marked_members(TEXT[AT_100:], CUT)
    check = "--check" in options
    expected = pipeline(plain, *([] if check else ["-o", tmp_path / "plain.out"]), "--no-progress", *options)
    run = pipeline(parts[0], parts[1], "-", *([] if check else ["-o", tmp_path / "parts.out"]), "--no-progress",
                   *options, stdin=standard_input)
    assert expected.returncode == run.returncode == 0, run.stderr.decode()
    if not check:
        assert (tmp_path / "parts.out").read_bytes() == (tmp_path / "plain.out").read_bytes()
    assert summary_counts(run.stderr) == summary_counts(expected.stderr)
    assert re.search(r"(spills read +|checked )%d\b" % (200 if "-n" in options else 1350), run.stderr.decode())
