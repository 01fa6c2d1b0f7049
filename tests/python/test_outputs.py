"""The output's temporary file: its blocks reserved ahead of the writes, its size always what was written."""

import pytest

from KORA import outputs


@pytest.mark.parametrize("reserving", [True, False], ids=["reserved", "not-reserved"])
def test_the_output_holds_exactly_what_was_written(tmp_path, monkeypatch, reserving):
    monkeypatch.setattr(outputs, "PREALLOCATION_BYTES", 1 << 20)  # several reservations in a short run
    if not reserving:  # a file system that cannot reserve, or a nearly full disk
        monkeypatch.setattr(outputs, "_fallocate_keep_size", lambda: (lambda fd, offset, length: False))
    target = tmp_path / "out.jsonl"
    output = outputs.Output(str(target))
    [temporary] = list(tmp_path.iterdir())
    lines = b'{"spill_number": 1}\n' * 6500  # 130 kB a write
    for count in range(1, 31):
        output.write(lines)
        output.flush()
        # A look at the temporary file shows how far the run is, never a reserved byte.
        assert temporary.stat().st_size == count * len(lines)
    output.commit()
    assert target.read_bytes() == lines * 30
    status = target.stat()
    assert status.st_blocks * 512 < status.st_size + (64 << 10)  # the blocks reserved beyond the end went back


def test_a_stopped_run_keeps_exactly_its_lines_as_partial(tmp_path):
    output = outputs.Output(str(tmp_path / "out.jsonl"))
    output.write(b"{}\n" * 1000)
    partial = output.keep_partial()
    assert open(partial, "rb").read() == b"{}\n" * 1000
