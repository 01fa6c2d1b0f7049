"""The blocks a run is read in: every line of the file in them, numbered as in the file, a line too long said
beside the block's bytes; where a block's bytes are the file's own, block_range says where they lie in it (the
workers of -j N read such a block from the file rather than through a pipe)."""

import gzip
import os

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
