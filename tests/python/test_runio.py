"""The blocks a run is read in: every line of the file in them, numbered as in the file, a line too long said
beside the block's bytes; where a block's bytes are the file's own, block_range says where they lie in it (the
workers of -j N read such a block from the file rather than through a pipe)."""

import gzip
import os
import re
import sys

import pytest

from KORA.blocklines import LongLine
from KORA.runio import RunReader, lines_of

SPILL = b'{"spill_number": %d, "daq_event_type": "physics_event", "recon_events": []}'


def _run(lines):
    return b"".join(lines)


# name -> the file's bytes
FILES = {
    "plain": _run(SPILL % n + b"\n" for n in range(200)),
    "blank lines and CRLF": b"\n\n" + _run((SPILL % n) + (b"\r\n" if n % 3 else b"\n\n  \n") for n in range(200)),
    "no last line end": _run(SPILL % n + b"\n" for n in range(99)) + SPILL % 99,
    "long lines": _run((SPILL % n if n % 17 else b'{"x": "' + b"y" * 3000 + b'"}') + b"\n" for n in range(200)),
    "a long line last": _run(SPILL % n + b"\n" for n in range(50)) + b'{"x": "' + b"y" * 5000,
    "a long line first": b"\n \n" + b'{"x": "' + b"y" * 5000 + b'"}\n' + _run(SPILL % n + b"\n" for n in range(50)),
    # Blank lines before the first line, white space and CRLF among them, more than any block.
    "many blank lines first": b"\n" * 300000 + b" \t\r\n" * 2000 + b"  " + _run(SPILL % n + b"\n" for n in range(50)),
    "many blank lines between": _run(SPILL % n + b"\n" * (1 + n % 2 * 100000) for n in range(20)) + b"\n\r\n  ",
    "only blank lines": b"\n" * 100000 + b"\r\n  \t",
    # Data that looks like what once stood in a block for a line too long.
    "lines starting with NUL": _run((SPILL % n if n % 5 else b"\x00long line:%d:1" % n) + b"\n" for n in range(1, 100)),
}

LIMIT = 2000


def _file_spills(data):
    """(number, line) of every spill of the file ``data`` as the reader hands them out: a line longer than LIMIT
    as its LongLine, a blank line not at all."""
    lines = data.split(b"\n")
    if data.endswith(b"\n"):
        lines.pop()
    return [(number, LongLine(len(line), LIMIT) if len(line) > LIMIT else line)
            for number, line in enumerate(lines, 1) if line.strip() or len(line) > LIMIT]


@pytest.mark.parametrize("skip, max_spills", [(0, None), (7, None), (0, 31), (33, 10)])
@pytest.mark.parametrize("block_bytes", [1, 700, 1 << 20])
@pytest.mark.parametrize("name", sorted(FILES))
def test_the_blocks_hold_the_files_lines_within_about_a_block(tmp_path, name, block_bytes, skip, max_spills):
    path = tmp_path / "run.jsonl"
    path.write_bytes(FILES[name])
    spills = _file_spills(FILES[name])[skip:None if max_spills is None else skip + max_spills]
    reader = RunReader(str(path), max_spill_bytes=LIMIT, skip=skip, max_spills=max_spills)
    try:
        in_blocks = []
        for first, parts, long_lines, _ in reader.blocks(block_bytes):
            block = b"".join(parts)
            # Blank lines are not gathered: a block is its size, the rest of a read and a line at most.
            assert len(block) <= max(block_bytes, 1 << 16) * 2 + LIMIT
            long_at = dict(long_lines)
            for index, line in enumerate(block.split(b"\n")):
                if index in long_at:
                    in_blocks.append((first + index, long_at.pop(index)))
                elif line.strip():
                    in_blocks.append((first + index, line))
            assert not long_at
    finally:
        reader.close()
    assert in_blocks == spills
    reader = RunReader(str(path), max_spill_bytes=LIMIT, skip=skip, max_spills=max_spills)
    try:
        assert list(lines_of(reader)) == [(number, line if isinstance(line, LongLine) else line.rstrip(b"\r"))
                                          for number, line in spills]
    finally:
        reader.close()


@pytest.mark.parametrize("skip, max_spills", [(0, None), (7, None), (0, 61), (33, 40)])
@pytest.mark.parametrize("block_bytes", [1, 700, 4096, 1 << 20])
@pytest.mark.parametrize("name", sorted(FILES))
def test_a_block_range_holds_exactly_the_blocks_bytes(tmp_path, name, block_bytes, skip, max_spills):
    path = tmp_path / "run.jsonl"
    path.write_bytes(FILES[name])
    reader = RunReader(str(path), max_spill_bytes=LIMIT, skip=skip, max_spills=max_spills)
    try:
        for _, parts, long_lines, _ in reader.blocks(block_bytes):
            block = b"".join(parts)
            if long_lines:  # a line not held: not the file's bytes
                assert reader.block_range is None
                continue
            if reader.block_range is None:  # allowed only where a line was replaced before the lines skipped
                assert b"y" * 2001 in FILES[name] and skip
                continue
            fd, offset = reader.block_range
            assert os.pread(fd, len(block), offset) == block
    finally:
        reader.close()


def test_a_compressed_run_has_no_block_ranges(tmp_path):
    path = tmp_path / "run.jsonl"
    path.write_bytes(gzip.compress(FILES["plain"]))
    reader = RunReader(str(path))
    try:
        ranges = [reader.block_range for _ in reader.blocks(4096)]
    finally:
        reader.close()
    assert set(ranges) == {None}


# First lines a run may start with: spills the direct reader reads, and texts that it leaves to json (NaN, text
# that is not UTF-8, lone surrogates, forms left to the module's own reader) and that json may refuse.
FIRST_LINES = [
    SPILL % 7,
    b'  {"spill_number": 7, "recon_events": [{"part_event_number": 0, "scifi_event": {"spacepoints": []}}]} \r',
    b'{"spill_number": NaN}', b'{"x": [Infinity, -Infinity]}', b'{"x": Inf}', b'{"x": -Inf}', b'{"x": nan}',
    '{"run": "caf\u00e9"}'.encode(), b'{"run": "caf\xe9"}', b'{"run": "\xed\xa0\x80"}', b'{"run": "\\ud800"}',
    b'{"spill_number": "seven"}', b'{"x": 1, "x": 2}', b'{"x": 1,}', b'{"x": 01}', b'{"x": 1} {}', b'{"x": 1} x',
    b'{"x": "a\tb"}', b'{"x": 1e400}', b'{"x": -0}', b'{"x": /* note */ 1}', b'{} ', b'{', b'{"x"}',
]


@pytest.mark.parametrize("line", FIRST_LINES)
def test_a_run_starts_with_a_json_object_as_json_reads_it(tmp_path, line):
    from KORA import _depth
    from KORA.errors import UsageError

    try:
        expected = isinstance(_depth.loads(line), dict)
    except ValueError:
        expected = False
    path = tmp_path / "run.jsonl"
    path.write_bytes(b"\n" + line + b"\n" + SPILL % 8 + b"\n")
    try:
        RunReader(str(path)).close()
        accepted = True
    except UsageError as error:
        assert str(error).startswith("%s is not a run of spills: its first line, line 2, is not " % path)
        accepted = False
    assert accepted == expected


def _xz(data):
    import lzma
    return lzma.compress(data, lzma.FORMAT_XZ)


def _bzip2(data):
    import bz2
    return bz2.compress(data, 1)


def _zstd(data):
    zstd = pytest.importorskip("zstd")  # Debian's python3-zstd, where it is installed
    return zstd.compress(data)


TEXT = FILES["blank lines and CRLF"]
HALF = len(TEXT) // 2
ZEROS_PAST_A_READ = b"\x00" * ((1 << 16) * 3 + 5)

# name -> the bytes of a file whose text is TEXT. Zeros after the last member are padding (as tape and
# block-device copies pad); a member may end at a read's end, the zeros start in the next.
TEXT_FILES = {
    "gzip": lambda: gzip.compress(TEXT),
    "gzip and zeros": lambda: gzip.compress(TEXT) + b"\x00" * 512,
    "gzip and zeros past a read": lambda: gzip.compress(TEXT) + ZEROS_PAST_A_READ,
    "gzip members and a zero": lambda: gzip.compress(TEXT[:HALF]) + gzip.compress(TEXT[HALF:]) + b"\x00",
    "bzip2": lambda: _bzip2(TEXT),
    "bzip2 streams and zeros": lambda: _bzip2(TEXT[:HALF]) + _bzip2(TEXT[HALF:]) + ZEROS_PAST_A_READ,
    "xz": lambda: _xz(TEXT),
    "xz streams with padding between": lambda: _xz(TEXT[:HALF]) + b"\x00" * 8 + _xz(TEXT[HALF:]) + b"\x00" * 3,
    "zstd": lambda: _zstd(TEXT),
    "a byte-order mark": lambda: b"\xef\xbb\xbf" + TEXT,
    "a byte-order mark in gzip": lambda: gzip.compress(b"\xef\xbb\xbf" + TEXT),
    "a byte-order mark in xz": lambda: _xz(b"\xef\xbb\xbf" + TEXT),
}


@pytest.mark.parametrize("name", sorted(TEXT_FILES))
def test_compressed_runs_and_a_byte_order_mark_read_as_the_plain_text(tmp_path, name):
    path = tmp_path / "run"
    path.write_bytes(TEXT_FILES[name]())
    reader = RunReader(str(path), max_spill_bytes=LIMIT)
    try:
        assert list(lines_of(reader)) == [(number, line.rstrip(b"\r")) for number, line in _file_spills(TEXT)]
        assert reader.input_ended
    finally:
        reader.close()


def _unpacked(kind, data, cuts):
    """The text that KORA.decompressors' reader of ``kind`` gives for ``data`` read in pieces cut at ``cuts``."""
    from KORA.decompressors import unpacker
    from KORA.errors import InputBroken

    pieces = [data[start:end] for start, end in zip([0] + cuts, cuts + [len(data)])]

    def read_raw(size):
        return pieces.pop(0) if pieces else b""

    def fail(message):
        raise InputBroken(message)
    read, text = unpacker(kind, "run", read_raw, fail), []
    while True:
        data = read(4096)
        if not data:
            return b"".join(text)
        text.append(data)


@pytest.mark.parametrize("kind, compress", [("gzip", gzip.compress), ("bzip2", _bzip2), ("xz", _xz)])
def test_zeros_after_the_last_member_are_passed_over_wherever_a_read_ends(kind, compress):
    members = compress(TEXT[:HALF]) + compress(TEXT[HALF:])
    data = members + b"\x00" * 9
    # A read that ends in a member, at its end, in the zeros or at the data's end.
    for cut in (len(members) - 1, len(members), len(members) + 1, len(members) + 4, len(data) - 1):
        assert _unpacked(kind, data, [cut]) == TEXT
        assert _unpacked(kind, data, [cut, cut + 1]) == TEXT


# The ends of a compressed run that are refused: the message after "cannot read FILE at line N: ".
BROKEN_ENDS = [
    ("gzip", lambda: gzip.compress(TEXT) + b"\x00" * 700 + b"x", "bytes other than zeros after the end of the "
     "gzip stream"),
    ("gzip", lambda: gzip.compress(TEXT) + ZEROS_PAST_A_READ + gzip.compress(TEXT), "bytes other than zeros after "
     "the end of the gzip stream"),
    ("gzip", lambda: gzip.compress(TEXT) + b"x\x00", "not a valid gzip stream (incorrect header check)"),
    ("gzip", lambda: gzip.compress(TEXT)[:-9], "the gzip stream ends before its end (a truncated file)"),
    ("gzip", lambda: gzip.compress(TEXT)[:-8] + b"\x00" * 8, "not a valid gzip stream (incorrect data check)"),
    ("bzip2", lambda: _bzip2(TEXT) + b"\x00\x00x", "bytes other than zeros after the end of the bzip2 stream"),
    ("bzip2", lambda: _bzip2(TEXT) + b"BZh9 garbage", "not a valid bzip2 stream (Invalid data stream)"),
    ("bzip2", lambda: _bzip2(TEXT)[:-9], "the bzip2 stream ends before its end (a truncated file)"),
    ("xz", lambda: _xz(TEXT) + b"\x00" * 3 + _xz(TEXT), "bytes other than zeros after the end of the xz stream"),
    ("xz", lambda: _xz(TEXT)[:-30], "the xz stream ends before its end (a truncated file)"),
    ("xz", lambda: _xz(TEXT)[:100] + b"\x55" * 200 + _xz(TEXT)[300:], "not a valid xz stream ("),
]


@pytest.mark.parametrize("kind, make, message", BROKEN_ENDS)
def test_a_compressed_run_that_breaks_off_or_ends_in_garbage_is_refused(tmp_path, kind, make, message):
    from KORA.errors import InputBroken

    path = tmp_path / "run"
    path.write_bytes(make())
    with pytest.raises(InputBroken) as caught:
        reader = RunReader(str(path))
        try:
            list(lines_of(reader))
        finally:
            reader.close()
    assert re.match(r"cannot read %s at line \d+: " % re.escape(str(path)), str(caught.value))
    assert message in str(caught.value)


def test_a_zstd_run_without_a_zstd_module_is_refused_naming_zstd(tmp_path, monkeypatch):
    from KORA.errors import UsageError

    path = tmp_path / "run.jsonl"
    path.write_bytes(b"\x28\xb5\x2f\xfd" + b"\x00" * 20)
    monkeypatch.setitem(sys.modules, "zstd", None)  # as where python3-zstd is not installed
    with pytest.raises(UsageError) as caught:
        RunReader(str(path))
    assert str(caught.value) == ("%s is zstd-compressed: reading it needs Python's zstd module (Debian's "
                                 "python3-zstd), which is not installed; unpack it with zstd -d first" % path)


@pytest.mark.parametrize("compress", [bytes, gzip.compress])
def test_a_byte_order_mark_is_no_part_of_the_first_line(tmp_path, compress):
    path = tmp_path / "run.jsonl"
    path.write_bytes(compress(b"\xef\xbb\xbf" + SPILL % 1 + b"\n\n" + SPILL % 2 + b"\n"))
    reader = RunReader(str(path))
    try:
        assert list(lines_of(reader)) == [(1, SPILL % 1), (3, SPILL % 2)]
    finally:
        reader.close()
