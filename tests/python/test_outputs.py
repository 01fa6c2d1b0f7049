"""The output's temporary file: its blocks reserved ahead of the writes, its size always what was written."""

import os
import subprocess
import zlib

import pytest

from KORA import outputs
from KORA.partial_output import write_record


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


def test_a_partial_output_never_replaces_a_file_but_the_one_it_resumed_from(tmp_path):
    """Another run's OUTPUT.partial stays as it is: the lines take the next numbered name. A run that started
    from OUTPUT.partial (--resume) holds its lines: its stop replaces it, its commit removes it and its record."""
    target, partial = tmp_path / "out.jsonl", tmp_path / "out.jsonl.partial"
    partial.write_bytes(b"another run's\n")
    (tmp_path / "out.jsonl.partial.2").symlink_to("nowhere")  # a name taken, by a link to nothing
    output = outputs.Output(str(target))
    output.write(b"{}\n" * 10)
    assert output.keep_partial() == str(tmp_path / "out.jsonl.partial.3")
    assert partial.read_bytes() == b"another run's\n"
    assert (tmp_path / "out.jsonl.partial.3").read_bytes() == b"{}\n" * 10

    write_record(str(partial), "its record\n")
    output = outputs.Output(str(target), resume_from=str(partial))
    output.write(b"[]\n")
    assert output.keep_partial() == str(partial)
    assert partial.read_bytes() == b"another run's\n[]\n"
    output = outputs.Output(str(target), resume_from=str(partial))
    output.write(b"[]\n")
    output.commit()
    assert target.read_bytes() == b"another run's\n[]\n[]\n"
    assert sorted(path.name for path in tmp_path.iterdir()) == ["out.jsonl", "out.jsonl.partial.2",
                                                                "out.jsonl.partial.3"]


def _start_time(pid):
    return int(open("/proc/%d/stat" % pid).read().rpartition(")")[2].split()[19])


HOST = "%08x" % zlib.crc32(os.uname().nodename.encode())


def test_a_temporary_file_left_by_a_killed_run_goes_with_the_next_run_for_its_output(tmp_path):
    """Only those of runs that are gone: a process under the same id that started at another time is another."""
    gone = subprocess.Popen(["true"])
    gone.wait()
    me, started = os.getpid(), _start_time(os.getpid())
    left = {".out.jsonl.%d-%d-%s.0123456789ab.tmp" % (gone.pid, 7, HOST): "removed",  # its process is gone
            ".out.jsonl.%d-%d-%s.0123456789ab.tmp" % (me, started + 1, HOST): "removed",  # its id taken
            ".out.jsonl.%d-%d-%s.0123456789ab.tmp" % (me, started, HOST): "kept",  # a run still going
            ".out.jsonl.%d-%d-0123abcd.0123456789ab.tmp" % (gone.pid, 7): "kept",  # another machine's
            ".other.jsonl.%d-%d-%s.0123456789ab.tmp" % (gone.pid, 7, HOST): "kept",  # another OUTPUT's
            ".out.jsonl.partial.resume.%d-%d-%s.0123456789ab.tmp" % (gone.pid, 7, HOST): "kept",
            ".out.jsonl.notes.tmp": "kept"}  # no run's
    for name in left:
        (tmp_path / name).write_bytes(b"{}\n")
    output = outputs.Output(str(tmp_path / "out.jsonl"))
    removed = sorted(str(tmp_path / name) for name, fate in left.items() if fate == "removed")
    assert sorted(output.stale_removed) == removed
    [temporary] = set(path.name for path in tmp_path.iterdir()) - set(left)
    assert temporary.startswith(".out.jsonl.%d-%d-%s." % (me, started, HOST)) and temporary.endswith(".tmp")
    output.commit()
    assert not any(os.path.exists(path) for path in removed)


@pytest.mark.parametrize("end", ["commit", "keep_partial", "discard"])
def test_the_output_takes_its_name_where_its_directory_went(tmp_path, end):
    """OUTPUT's directory renamed during the run: the lines take their name in it, under its new name, and no
    temporary file stays; a commit says where OUTPUT is, since it is not where it was asked for."""
    (tmp_path / "run").mkdir()
    output = outputs.Output(str(tmp_path / "run" / "out.jsonl"))
    output.write(b"{}\n" * 10)
    os.rename(tmp_path / "run", tmp_path / "moved")
    moved = tmp_path / "moved"
    if end == "commit":
        with pytest.raises(OSError, match="its directory was moved during the run: the whole output is at %s$"
                           % (moved / "out.jsonl")):
            output.commit()
        assert (moved / "out.jsonl").read_bytes() == b"{}\n" * 10
    elif end == "keep_partial":
        assert output.keep_partial() == str(moved / "out.jsonl.partial")
    else:
        output.discard()
    assert listing(moved) == {"commit": ["out.jsonl"], "keep_partial": ["out.jsonl.partial"], "discard": []}[end]
    assert listing(tmp_path) == ["moved"]


@pytest.mark.parametrize("failing", ["_ReservedFile", "copy_into", "replacement_mode"])
def test_a_failure_while_the_output_is_opened_leaves_nothing(tmp_path, monkeypatch, failing):
    def fail(*args, **kwargs):
        raise MemoryError()
    monkeypatch.setattr(outputs, failing, fail)
    (tmp_path / "out.jsonl.gz.partial").write_bytes(b"{}\n")
    with pytest.raises(MemoryError):
        outputs.Output(str(tmp_path / "out.jsonl.gz"), resume_from=str(tmp_path / "out.jsonl.gz.partial"))
    assert listing(tmp_path) == ["out.jsonl.gz.partial"]


def listing(directory):
    return sorted(path.name for path in directory.iterdir())


@pytest.mark.parametrize("name", ["o" * 238 + ".jsonl", "é" * 121 + ".jsonl", "o" * 249 + ".jsonl"],
                         ids=["244 bytes", "248 bytes of UTF-8", "255 bytes"])
def test_an_output_name_as_long_as_a_name_may_be_has_a_temporary_file_within_the_limit(tmp_path, name):
    """The temporary file's name keeps the start of OUTPUT's and a hash of the whole where it must be cut, so
    that a killed run's temporary file is still found by the next run for its OUTPUT."""
    gone = subprocess.Popen(["true"])
    gone.wait()
    output = outputs.Output(str(tmp_path / name))
    [temporary] = listing(tmp_path)
    assert len(os.fsencode(temporary)) <= 255 and temporary.startswith("." + name[:80])
    output.write(b"{}\n")
    left = temporary.replace(".%d-" % os.getpid(), ".%d-" % gone.pid)
    os.rename(tmp_path / temporary, tmp_path / left)  # as a killed run leaves it
    output = outputs.Output(str(tmp_path / name))
    assert output.stale_removed == [str(tmp_path / left)]
    output.write(b"[]\n")
    output.commit()
    assert listing(tmp_path) == [name]
    assert (tmp_path / name).read_bytes() == b"[]\n"
