"""A run never destroys or silently loses data: what is at OUTPUT (and OUTPUT.partial) after every kind of end,
inputs recognised by what they hold, --skip and --max-spills, the module's messages with their lines."""

import gzip
import json
import os
import re
import resource
import shlex
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import pytest

from conftest import (PIPELINE, ROOT, SAMPLE, ending, output_started, pipeline, pipeline_environment,
                      summary_counts, wait_for_output)
from KORA.interrupts import Interrupted, Interrupts

SAMPLE_TEXT = gzip.decompress(SAMPLE.read_bytes())
OLD = b"an OUTPUT from before\n"

# The sample repeated: a run long enough to be stopped while it goes (a few seconds serially).
REPEATS = 12


@pytest.fixture(scope="module")
def sample_output(tmp_path_factory):
    """The serial output of the sample and its stderr."""
    output = tmp_path_factory.mktemp("sample") / "out.jsonl"
    completed = pipeline(SAMPLE, "-o", output, "--no-progress")
    assert completed.returncode == 0, completed.stderr.decode()
    return output.read_bytes(), completed.stderr.decode()


@pytest.fixture(scope="module")
def long_run(tmp_path_factory):
    """A run of REPEATS samples, plain and gzip; every spill is seeded on its own, so its output is the sample's
    output repeated."""
    directory = tmp_path_factory.mktemp("long")
    plain, packed = directory / "long.jsonl", directory / "long.jsonl.gz"
    plain.write_bytes(SAMPLE_TEXT * REPEATS)
    packed.write_bytes(gzip.compress(SAMPLE_TEXT * REPEATS, compresslevel=1))
    return plain, packed


def listing(directory):
    return sorted(path.name for path in directory.iterdir())


def read_text(path):
    data = path.read_bytes()
    return gzip.decompress(data) if data[:2] == b"\x1f\x8b" else data


# --------------------------------------------------------------------------------------------------------------
# Every end but exit 0 leaves an existing OUTPUT as it was and makes no new file.

def _write_cases(tmp):
    (tmp / "run.jsonl").write_bytes(SAMPLE_TEXT)
    (tmp / "run.jsonl.gz").write_bytes(SAMPLE.read_bytes())
    os.symlink(tmp / "run.jsonl", tmp / "symlink.jsonl")
    os.link(tmp / "run.jsonl", tmp / "hardlink.jsonl")
    (tmp / "binary.jsonl").write_bytes(bytes(range(256)) * 64)
    (tmp / "array.jsonl").write_text("\n  \n[1, 2]\n{}\n")
    (tmp / "text.jsonl").write_text("run 7417, spills 1 to 450\n")
    (tmp / "seeds.jsonl.partial").write_bytes(SAMPLE_TEXT)
    (tmp / "seeds.jsonl.partial.resume").write_bytes(SAMPLE_TEXT)


# (arguments with {tmp} and {out} for OUTPUT; the exit status; the message's start; whether the run had started,
# so that a summary follows the message)
REFUSALS = [
    (["{tmp}/run.jsonl", "-o", "{tmp}/run.jsonl"], 2,
     "error: OUTPUT {tmp}/run.jsonl is the same file as INPUT {tmp}/run.jsonl", False),
    (["{tmp}/run.jsonl.gz", "-o", "{tmp}/run.jsonl.gz"], 2, "error: OUTPUT {tmp}/run.jsonl.gz is the same file", False),
    (["{tmp}/run.jsonl", "-o", "{tmp}/symlink.jsonl"], 2, "error: OUTPUT {tmp}/symlink.jsonl is the same file", False),
    (["{tmp}/symlink.jsonl", "-o", "{tmp}/hardlink.jsonl"], 2,
     "error: OUTPUT {tmp}/hardlink.jsonl is the same file as INPUT {tmp}/symlink.jsonl", False),
    (["{tmp}/run.jsonl", "-o", "{out}", "--plot", "{out}"], 2,
     "error: the plot {out} is the same file as OUTPUT {out}", False),
    (["{tmp}/run.jsonl", "-o", "{out}", "--plot", "{tmp}/hardlink.jsonl"], 2,
     "error: the plot {tmp}/hardlink.jsonl is the same file as INPUT", False),
    (["{tmp}/run.jsonl", "-o", "{out}", "--plot", "{tmp}/no/dir/seeds.png"], 2,
     "error: cannot write plot {tmp}/no/dir/seeds.png: no directory {tmp}/no/dir", False),
    (["{tmp}/run.jsonl", "-o", "{out}", "--plot", "{tmp}/seeds.nothing"], 2,
     "error: cannot write plot {tmp}/seeds.nothing: matplotlib writes no .nothing file", False),
    (["{tmp}/binary.jsonl", "-o", "{out}"], 2,
     "error: {tmp}/binary.jsonl is not a run of spills: its first line, line 1, is not a JSON object", False),
    (["{tmp}/array.jsonl", "-o", "{out}"], 2,
     "error: {tmp}/array.jsonl is not a run of spills: its first line, line 3, is not a JSON object", False),
    (["{tmp}/text.jsonl", "-o", "{out}"], 2, "error: {tmp}/text.jsonl is not a run of spills: its first line", False),
    # The files a stop would write: OUTPUT.partial and its record.
    (["{tmp}/seeds.jsonl.partial", "-o", "{tmp}/seeds.jsonl"], 2,
     "error: OUTPUT.partial {tmp}/seeds.jsonl.partial is the same file as INPUT {tmp}/seeds.jsonl.partial", False),
    (["{tmp}/run.jsonl", "{tmp}/seeds.jsonl.partial.resume", "-o", "{tmp}/seeds.jsonl"], 2,
     "error: the record of OUTPUT.partial {tmp}/seeds.jsonl.partial.resume is the same file as INPUT "
     "{tmp}/seeds.jsonl.partial.resume", False),
    (["{tmp}/run.jsonl", "-o", "{out}", "--scheduler-file", "{tmp}/absent.json"], 2,
     "error: cannot read scheduler file {tmp}/absent.json", False),
    # A name that leaves no room for OUTPUT.partial.resume beside it (255 bytes at most).
    (["{tmp}/run.jsonl", "-o", "{tmp}/%s" % ("s" * 241)], 2,
     "error: OUTPUT {tmp}/%s: its name is too long to keep a partial beside it (%s.partial.resume would be 256 "
     "bytes, over the 255 of a name there)\n" % ("s" * 241, "s" * 241), False),
]


@pytest.mark.parametrize("out_name, arguments, status, message, started", [
    (out_name, *case) for case in REFUSALS for out_name in ("out.jsonl", "out.jsonl.gz")
    if "{out}" in case[0] or out_name == "out.jsonl"])
def test_a_run_that_fails_leaves_output_as_it_was(tmp_path, out_name, arguments, status, message, started):
    _write_cases(tmp_path)
    out = tmp_path / out_name
    out.write_bytes(OLD)
    inputs = {name: (tmp_path / name).read_bytes() for name in ("run.jsonl", "run.jsonl.gz")}
    before = listing(tmp_path)
    values = {"tmp": tmp_path, "out": out}
    completed = pipeline(*[argument.format(**values) for argument in arguments], "--no-progress", "-q",
                         timeout=120)
    stderr = completed.stderr.decode()
    assert completed.returncode == status, stderr
    assert stderr.startswith("python3 -m KORA.pipeline: " + message.format(**values)), stderr
    assert "Traceback" not in stderr
    if started:  # the counts so far, marked as partial
        assert "summary          partial, stopped by the error below" in stderr, stderr
    else:
        assert stderr.count("\n") == 1, stderr
    assert out.read_bytes() == OLD
    assert {name: (tmp_path / name).read_bytes() for name in inputs} == inputs
    assert listing(tmp_path) == before  # no OUTPUT.partial, no temporary file


@pytest.mark.parametrize("input_name, arguments, message", [
    ("run.jsonl", ["-o", "{tmp}/run.jsonl"], "OUTPUT {tmp}/run.jsonl is the same file as standard input"),
    ("run.jsonl", ["-o", "{tmp}/out.jsonl", "--plot", "{tmp}/link.jsonl"],
     "the plot {tmp}/link.jsonl is the same file as standard input"),
    ("out.jsonl.partial", ["-o", "{tmp}/out.jsonl"],
     "OUTPUT.partial {tmp}/out.jsonl.partial is the same file as standard input"),
])
def test_standard_input_is_checked_by_its_descriptor(tmp_path, input_name, arguments, message):
    """``kora-seed - -o run.jsonl < run.jsonl``: standard input is the file that the run would replace."""
    (tmp_path / input_name).write_bytes(SAMPLE_TEXT)
    os.symlink(input_name, tmp_path / "link.jsonl")
    before = listing(tmp_path)
    with open(tmp_path / input_name, "rb") as stdin:
        completed = subprocess.run(PIPELINE + ["-"] + [a.format(tmp=tmp_path) for a in arguments] + ["-q"],
                                   stdin=stdin, capture_output=True, env=pipeline_environment(), cwd=ROOT,
                                   timeout=120)
    stderr = completed.stderr.decode()
    assert completed.returncode == 2, stderr
    assert stderr == "python3 -m KORA.pipeline: error: %s\n" % message.format(tmp=tmp_path)
    assert (tmp_path / input_name).read_bytes() == SAMPLE_TEXT
    assert listing(tmp_path) == before


def test_closed_standard_streams_exit_2_with_one_line(tmp_path):
    out = tmp_path / "out.jsonl"
    out.write_bytes(OLD)
    cases = [("-", "-o", str(out), "stdin", "standard input is closed"),
             (str(SAMPLE), "-o", "-", "stdout", "standard output is closed")]
    for *arguments, stream, message in cases:
        closing = {"stdin": "0<&-", "stdout": "1>&-"}[stream]
        command = " ".join(PIPELINE + arguments) + " " + closing
        completed = subprocess.run(command, shell=True, capture_output=True, env=pipeline_environment(), cwd=ROOT)
        assert completed.returncode == 2, completed.stderr
        assert completed.stderr.decode() == "python3 -m KORA.pipeline: error: %s\n" % message
    # With standard error closed there is nowhere to say it: the status says it.
    completed = subprocess.run(" ".join(PIPELINE + [str(SAMPLE), "-o", str(out)]) + " 2>&-", shell=True,
                               env=pipeline_environment(), cwd=ROOT)
    assert completed.returncode == 2
    # Closed but not needed: standard input of a run read from a file.
    completed = subprocess.run(" ".join(PIPELINE + [str(SAMPLE), "-o", str(out), "-q"]) + " 0<&-", shell=True,
                               capture_output=True, env=pipeline_environment(), cwd=ROOT)
    assert completed.returncode == 0, completed.stderr.decode()
    assert out.read_bytes() != OLD
    assert listing(tmp_path) == ["out.jsonl"]


def test_a_processed_run_replaces_output_keeping_links_and_permissions(tmp_path, sample_output):
    expected, _ = sample_output
    out = tmp_path / "out.jsonl"
    completed = pipeline(SAMPLE, "-o", out, "-q")
    assert completed.returncode == 0, completed.stderr.decode()
    assert out.read_bytes() == expected
    umask = os.umask(0)
    os.umask(umask)
    assert out.stat().st_mode & 0o777 == 0o666 & ~umask  # as a file that open() makes
    # An existing OUTPUT is replaced with its permissions; through a symbolic link, the file it names.
    out.write_bytes(OLD)
    out.chmod(0o640)
    os.symlink(out.name, tmp_path / "link.jsonl")
    completed = pipeline(SAMPLE, "-o", tmp_path / "link.jsonl", "-q")
    assert completed.returncode == 0, completed.stderr.decode()
    assert (tmp_path / "link.jsonl").is_symlink() and out.read_bytes() == expected
    assert out.stat().st_mode & 0o777 == 0o640
    assert listing(tmp_path) == ["link.jsonl", "out.jsonl"]


def test_an_output_that_is_a_pipe_is_written_as_it_goes(tmp_path, sample_output):
    """A FIFO (as /dev/null, a device) is no file to replace: it stays what it is and gets the spills."""
    expected, _ = sample_output
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    with open(tmp_path / "read", "wb") as read:
        reader = subprocess.Popen(["cat", str(fifo)], stdout=read)
        completed = pipeline(SAMPLE, "-o", fifo, "-q", "-j", "2", timeout=60)
        reader.wait(timeout=60)
    assert completed.returncode == 0, completed.stderr.decode()
    assert (tmp_path / "read").read_bytes() == expected
    assert fifo.is_fifo() and listing(tmp_path) == ["fifo", "read"]


# OUTPUT naming a descriptor the run was given: written through it as it is (a file opened for appending is
# appended to), never replaced by rename.

@pytest.mark.parametrize("name, jobs", [
    ("/dev/stdout", "1"),
    ("/dev/stdout", "3"),  # the workers must not write into it themselves
    ("/proc/self/fd/1", "1"),
    ("link.jsonl", "1"),   # a symbolic link to /dev/stdout
    ("/dev/fd/{fd}", "1"),
    ("/dev/fd/{fd}", "2"),
])
@pytest.mark.parametrize("target", ["appended file", "pipe"])
def test_an_output_naming_a_descriptor_is_written_through_it(tmp_path, sample_output, name, jobs, target):
    expected, _ = sample_output
    log = tmp_path / "log.jsonl"
    log.write_bytes(OLD)
    if name == "link.jsonl":
        os.symlink("/dev/stdout", tmp_path / name)
        name = str(tmp_path / name)
    if target == "pipe":
        read_end, fd = os.pipe()
    else:
        fd = os.open(log, os.O_WRONLY | os.O_APPEND)
    on_stdout = "{fd}" not in name
    try:
        run = subprocess.Popen(PIPELINE + [str(SAMPLE), "-o", name.format(fd=fd), "-j", jobs, "-q"],
                               stdout=fd if on_stdout else subprocess.DEVNULL, pass_fds=() if on_stdout else (fd,),
                               stderr=subprocess.PIPE, env=pipeline_environment(), cwd=ROOT)
    finally:
        os.close(fd)
    if target == "pipe":
        with open(read_end, "rb") as reader:
            assert reader.read() == expected
    stderr = run.communicate(timeout=60)[1].decode()
    assert run.returncode == 0, stderr
    assert log.read_bytes() == (OLD if target == "pipe" else OLD + expected)
    assert [path.name for path in tmp_path.iterdir() if not path.is_symlink()] == ["log.jsonl"]


SAME_FILE = "error: OUTPUT /dev/stdout is the same file as INPUT {tmp}/run.jsonl"


@pytest.mark.parametrize("output, redirection, message", [
    (["-o", "/dev/stdout"], ">> {tmp}/run.jsonl", SAME_FILE),
    ([], ">> {tmp}/run.jsonl", "error: standard output is the same file as INPUT {tmp}/run.jsonl"),
    (["-o", "/dev/stdout"], "1< /dev/null",
     "error: cannot write /dev/stdout: descriptor 1 is open for reading only"),
    (["-o", "/dev/stdout"], ">&-", "error: standard output is closed"),
])
def test_an_output_naming_a_descriptor_is_refused_with_one_line(tmp_path, output, redirection, message):
    (tmp_path / "run.jsonl").write_bytes(SAMPLE_TEXT)
    command = " ".join(PIPELINE + ["%s/run.jsonl" % tmp_path] + output + ["-q"]) + " " + \
        redirection.format(tmp=tmp_path)
    completed = subprocess.run(command, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               env=pipeline_environment(), cwd=ROOT, timeout=60)
    assert completed.returncode == 2, completed.stderr
    assert completed.stderr.decode() == "python3 -m KORA.pipeline: %s\n" % message.format(tmp=tmp_path)
    assert (tmp_path / "run.jsonl").read_bytes() == SAMPLE_TEXT
    assert listing(tmp_path) == ["run.jsonl"]
    # A descriptor that is not open: refused before the run opens a file that would take its number.
    completed = pipeline(tmp_path / "run.jsonl", "-o", "/dev/fd/9", "-q", timeout=60)
    assert completed.returncode == 2, completed.stderr
    assert completed.stderr.decode() == "python3 -m KORA.pipeline: error: descriptor 9 (OUTPUT /dev/fd/9) is " \
        "closed\n"


# --------------------------------------------------------------------------------------------------------------
# Signals: the complete lines written so far as OUTPUT.partial, and how to go on.

def _start(arguments, stdout=subprocess.DEVNULL, stdin=None):
    """The pipeline in a child process; with ``stdin`` (bytes) its standard input is a pipe that gets them and
    stays open, so that the run cannot end before it is stopped."""
    run = subprocess.Popen(PIPELINE + [str(argument) for argument in arguments] + ["--no-progress", "-q"],
                           stdout=stdout, stderr=subprocess.PIPE, env=pipeline_environment(), cwd=ROOT,
                           stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
                           bufsize=0)  # a read of the first byte takes only that one
    if stdin is not None:
        def feed():
            try:
                run.stdin.write(stdin)
            except (BrokenPipeError, ValueError):
                pass  # stopped before it took it all
        run.feeder = threading.Thread(target=feed, daemon=True)
        run.feeder.start()
    return run


def _stop_when(run, started, number, timeout=60):
    deadline = time.monotonic() + timeout
    try:
        while not started() and run.poll() is None:
            assert time.monotonic() < deadline
            time.sleep(0.005)
        assert run.poll() is None, "the run ended before it could be stopped"
        os.kill(run.pid, number)
        stdout, stderr = (run.stdout.read() if run.stdout else None), run.stderr.read()
        run.wait(timeout=timeout)
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
        if run.stdin is not None:
            run.stdin.close()
    return stdout, stderr.decode()


STOPPED = re.compile(r"^python3 -m KORA\.pipeline: stopped by (SIG[\w+]+): (.+?) holds (\d+) spills; to go on, (.+)\n")

# The ways the message of a stopped run says how to go on: (command, then the files to put one after the other).
GO_ON = [re.compile(r"^run again with --resume: (?P<command>.+)$"),
         re.compile(r"^seed the rest with (?P<command>.+), then cat (?P<first>\S+) (?P<rest>\S+) > (?P<whole>\S+)$"),
         re.compile(r"^the rest of the run comes from: (?P<command>.+)$")]


def go_on(advice, stdin=None):
    """Runs the command that the message of a stopped run gives (``advice``, what follows "to go on, "), with
    ``stdin`` (bytes) on its standard input, through the shell, as a user would paste it; the completed process,
    and the files to cat after it (or None)."""
    match = next(filter(None, (pattern.match(advice) for pattern in GO_ON)))
    command = match.group("command")
    assert command.startswith("python3 -m KORA.pipeline ")
    command = shlex.quote(PIPELINE[0]) + command[len("python3"):]
    completed = subprocess.run(command, shell=True, input=stdin, capture_output=True, env=pipeline_environment(),
                               cwd=ROOT, timeout=120)
    assert completed.returncode == 0, completed.stderr.decode()
    cat = (match.group("first"), match.group("rest")) if "first" in match.groupdict() else None
    return completed, cat


@pytest.mark.parametrize("jobs, suffix", [(1, ".jsonl"), (4, ".jsonl"), (1, ".jsonl.gz"), (4, ".jsonl.gz")])
def test_an_output_that_cannot_be_written_ends_the_run_with_one_line(tmp_path, long_run, jobs, suffix):
    # A limit on the size of the files the run may write stands for a full disk: past it a write fails (EFBIG;
    # Python ignores SIGXFSZ). With -j 4 the first block's output (a third of a MiB) is written by the run itself,
    # the others, which pass the limit, by the workers (gzip members too).
    out = tmp_path / ("out" + suffix)
    out.write_bytes(OLD)
    limit = 1 << 20

    def limit_file_size():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    completed = subprocess.run(PIPELINE + [str(long_run[0]), "-o", str(out), "-j", str(jobs), "--no-progress",
                                           "-q"],
                               capture_output=True, env=pipeline_environment(), cwd=ROOT, timeout=120,
                               preexec_fn=limit_file_size)
    stderr = completed.stderr.decode()
    assert completed.returncode == 2, stderr
    assert ending(stderr) == "python3 -m KORA.pipeline: error: cannot write %s: File too large\n" % out, stderr
    assert "Traceback" not in stderr
    assert out.read_bytes() == OLD
    assert listing(tmp_path) == [out.name]


@pytest.mark.parametrize("number, jobs, source, suffix", [
    (signal.SIGINT, 1, "file", ".jsonl"),
    (signal.SIGTERM, 4, "gzip on a pipe", ".jsonl.gz"),
    (signal.SIGHUP, 1, "gzip on a pipe", ".jsonl.gz"),
    (signal.SIGTERM, 4, "pipe", ".jsonl"),
    # Every signal that would end the process stops the run as SIGTERM does.
    (signal.SIGQUIT, 1, "file", ".jsonl"),
    (signal.SIGALRM, 4, "file", ".jsonl"),
    (signal.SIGUSR1, 1, "gzip on a pipe", ".jsonl.gz"),
    (signal.SIGUSR2, 4, "file", ".jsonl"),
    (signal.SIGXCPU, 1, "file", ".jsonl"),
    (signal.SIGRTMIN + 2, 1, "file", ".jsonl"),
])
def test_a_stopped_run_keeps_its_complete_lines_as_partial(tmp_path, long_run, sample_output, number, jobs,
                                                            source, suffix):
    expected = sample_output[0] * REPEATS
    out = tmp_path / ("out" + suffix)
    out.write_bytes(OLD)
    if source == "file":
        run = _start([long_run[0], "-o", out, "-j", jobs])
    else:
        run = _start(["-", "-o", out, "-j", jobs], stdin=long_run[source == "gzip on a pipe"].read_bytes())
    _, stderr = _stop_when(run, lambda: output_started(out), number)
    assert run.returncode == 128 + number, stderr
    match = STOPPED.match(ending(stderr))
    assert match, stderr
    name, partial, spills, advice = match.groups()
    assert (name, partial) == (Interrupted(number).name, "%s.partial" % out)
    assert "summary          partial, stopped by %s" % name in stderr
    assert summary_counts(stderr)["spills read"] == int(spills)
    assert out.read_bytes() == OLD
    # Beside it the record of its run, for --resume; but where the run was read from a pipe, which cannot be
    # read again to be checked.
    record = [out.name + ".partial.resume"] if source == "file" else []
    assert listing(tmp_path) == sorted([out.name, out.name + ".partial"] + record)
    kept = read_text(tmp_path / (out.name + ".partial"))  # a complete gzip stream for .gz
    assert 0 < int(spills) < 450 * REPEATS
    assert kept == b"".join(expected.splitlines(keepends=True)[:int(spills)])

    if source == "pipe":  # and the run goes on where it stopped, as the message says
        assert advice.startswith("seed the rest with "), advice
        _, (first, rest) = go_on(advice, stdin=long_run[0].read_bytes())
        assert kept + (ROOT / rest).read_bytes() == expected


def test_a_stopped_run_keeps_its_partial_beside_the_file_a_link_names_on_another_file_system(tmp_path, long_run,
                                                                                             sample_output):
    """OUTPUT a symbolic link into another file system: the lines stay on that one, as OUTPUT.partial beside the
    file it names (a rename never crosses file systems), and no hidden temporary file is left."""
    elsewhere = Path("/dev/shm")
    if not elsewhere.is_dir() or elsewhere.stat().st_dev == tmp_path.stat().st_dev:
        pytest.skip("no other file system at /dev/shm")
    target_directory = Path(tempfile.mkdtemp(dir=elsewhere))
    try:
        target, link = target_directory / "target.jsonl", tmp_path / "link.jsonl"
        link.symlink_to(target)
        arguments = [long_run[0], "-o", link]
        _, stderr = _stop_when(_start(arguments), lambda: output_started(target), signal.SIGTERM)
        match = STOPPED.match(ending(stderr))
        assert match and match.group(2) == "%s.partial" % target, stderr
        assert listing(target_directory) == ["target.jsonl.partial", "target.jsonl.partial.resume"]
        assert listing(tmp_path) == ["link.jsonl"]
        lines = (sample_output[0] * REPEATS).splitlines(keepends=True)
        assert (target_directory / "target.jsonl.partial").read_bytes() == b"".join(lines[:int(match.group(3))])
        go_on(match.group(4))  # --resume through the link finds it there
        assert target.read_bytes() == b"".join(lines)
        assert listing(target_directory) == ["target.jsonl"]
    finally:
        shutil.rmtree(target_directory)


def test_the_temporary_file_of_a_killed_run_goes_with_the_next_run_for_its_output(tmp_path, long_run,
                                                                                  sample_output):
    out = tmp_path / "out.jsonl"
    run = _start([long_run[0], "-o", out])
    _stop_when(run, lambda: output_started(out), signal.SIGKILL)
    [left] = listing(tmp_path)  # named as the run's
    assert left.startswith(".out.jsonl.%d-" % run.pid) and left.endswith(".tmp"), left
    completed = pipeline(SAMPLE, "-o", out, "-q", "--no-progress")
    stderr = completed.stderr.decode()
    assert completed.returncode == 0, stderr
    assert stderr.startswith("python3 -m KORA.pipeline: removed %s, left by a run that was killed\n"
                             % (tmp_path / left)), stderr
    assert listing(tmp_path) == ["out.jsonl"]
    assert out.read_bytes() == sample_output[0]


@pytest.mark.parametrize("where", ["file", "standard output"])
@pytest.mark.parametrize("options", [["-n", "5000"], ["--skip", "300", "-n", "5000"], ["--skip", "300"]])
def test_the_command_given_after_a_stop_finishes_exactly_the_run_asked_for(tmp_path, long_run, sample_output,
                                                                            where, options):
    """With -n the rest is the spills left of the N asked for, after those of --skip; OUTPUT's name, with a space
    and a quote, pasted into a shell as the message gives it."""
    lines = (sample_output[0] * REPEATS).splitlines(keepends=True)
    skip = int(options[options.index("--skip") + 1]) if "--skip" in options else 0
    most = int(options[options.index("-n") + 1]) if "-n" in options else None
    wanted = b"".join(lines[skip:None if most is None else skip + most])
    if where == "file":
        out = tmp_path / "seeded 'run'.jsonl"
        run = _start([long_run[0], "-o", out, *options])
        _, stderr = _stop_when(run, lambda: output_started(out), signal.SIGTERM)
        match = STOPPED.match(ending(stderr))
        assert match and match.group(2) == "%s.partial" % out, stderr
        go_on(match.group(4))
        assert out.read_bytes() == wanted
        assert listing(tmp_path) == [out.name]
    else:
        run = _start([long_run[0], *options], stdout=subprocess.PIPE)
        first = run.stdout.read(1)  # the first bytes are out: the run is going
        stdout, stderr = _stop_when(run, lambda: True, signal.SIGTERM)
        match = re.match(r"python3 -m KORA\.pipeline: stopped by SIGTERM after (\d+) spills on standard output; "
                         r"to go on, (.+)\n", ending(stderr))
        assert match, stderr
        rest, _ = go_on(match.group(2))
        assert first + stdout + rest.stdout == wanted


def test_a_signal_ignored_from_the_start_stays_ignored(tmp_path, sample_output):
    """nohup's SIGHUP (and SIGINT of a shell's background job): the run goes on."""
    out = tmp_path / "out.jsonl"
    run = subprocess.Popen(PIPELINE + ["-", "-o", str(out), "-q"], stdin=subprocess.PIPE, stderr=subprocess.PIPE,
                           env=pipeline_environment(), cwd=ROOT,
                           preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
    try:
        run.stdin.write(SAMPLE_TEXT)
        run.stdin.flush()
        wait_for_output(run, out, 60, "SIGHUP could be sent")
        run.send_signal(signal.SIGHUP)
        run.stdin.write(SAMPLE_TEXT)
        stderr = run.communicate(timeout=60)[1].decode()
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    assert run.returncode == 0, stderr
    assert out.read_bytes() == sample_output[0] * 2


@pytest.mark.parametrize("look", [True, False])
def test_a_signal_in_nested_deferred_blocks_waits_for_a_look_or_the_outermost_end(look):
    """A cluster run holds signals over Dask's code and looks for one between its steps, while each block of
    output is written in a deferred block of its own: the inner end must not raise it."""
    steps = []
    with Interrupts() as interrupts:
        with pytest.raises(Interrupted) as stopped:
            with interrupts.deferred():
                with interrupts.deferred():
                    os.kill(os.getpid(), signal.SIGTERM)  # its handler runs at once, in this thread
                    steps.append("inner block")
                steps.append("outer block")
                if look:
                    interrupts.raise_pending()
                steps.append("after the look")
    assert stopped.value.signal_number == signal.SIGTERM
    assert steps == ["inner block", "outer block"] + ([] if look else ["after the look"])


def test_a_stopped_run_on_standard_output_ends_after_a_complete_line(long_run, sample_output):
    expected = sample_output[0] * REPEATS
    run = _start(["-", "-j", "2"], stdout=subprocess.PIPE, stdin=long_run[0].read_bytes())
    first = run.stdout.read(1)  # the first bytes are out: the run is going
    stdout, stderr = _stop_when(run, lambda: True, signal.SIGTERM)
    stdout = first + stdout
    assert run.returncode == 128 + signal.SIGTERM, stderr
    match = re.match(r"python3 -m KORA\.pipeline: stopped by SIGTERM after (\d+) spills on standard output; "
                     r"to go on, (.+)\n", ending(stderr))
    assert match, stderr
    assert stdout.endswith(b"\n") and stdout.count(b"\n") == int(match.group(1))
    assert expected.startswith(stdout)
    rest, _ = go_on(match.group(2), stdin=long_run[0].read_bytes())
    assert stdout + rest.stdout == expected


@pytest.mark.parametrize("signals, gap, jobs", [(200, 0.0005, 1), (200, 0.0005, 4), (2, 0.004, 1), (2, 0.008, 4)])
def test_a_burst_of_signals_keeps_the_partial_with_one_line(tmp_path, long_run, sample_output, signals, gap, jobs):
    """The later signals of a burst come while the first one's end is under way: while the handlers are swapped
    back, the partial is kept, the message written."""
    expected = sample_output[0] * REPEATS
    out = tmp_path / "out.jsonl"
    run = _start(["-", "-o", out, "-j", jobs], stdin=long_run[0].read_bytes())
    try:
        wait_for_output(run, out, 60, "the burst")
        for _ in range(signals):
            os.kill(run.pid, signal.SIGINT)  # a process that ended stays until it is waited for
            time.sleep(gap)
        stderr = run.communicate(timeout=60)[1].decode()
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
        run.stdin.close()
    assert run.returncode == 130, stderr
    match = STOPPED.match(ending(stderr))
    assert match and "Traceback" not in stderr and stderr.count("python3 -m KORA.pipeline: ") == 1, stderr
    assert listing(tmp_path) == [out.name + ".partial"]
    kept = (tmp_path / (out.name + ".partial")).read_bytes()
    assert kept == b"".join(expected.splitlines(keepends=True)[:int(match.group(3))])


def _raise_where_it_comes(interrupts):
    os.kill(os.getpid(), signal.SIGTERM)  # its handler runs at once, in this thread


def _turned_into_another_error(interrupts):
    try:
        os.kill(os.getpid(), signal.SIGTERM)
    except BaseException:
        raise ImportError("as numpy's import of its C parts does") from None


def _swallowed_then_a_look(interrupts):
    try:
        os.kill(os.getpid(), signal.SIGTERM)
    except Interrupted:
        pass
    with interrupts.deferred():
        pass


def _a_burst(interrupts):
    try:
        os.kill(os.getpid(), signal.SIGTERM)
    except Interrupted:
        for _ in range(5):
            os.kill(os.getpid(), signal.SIGINT)  # ignored: the run already winds down
        raise


def _noted_while_failing(interrupts):
    with interrupts.held():
        os.kill(os.getpid(), signal.SIGTERM)
        raise ValueError("the run's own failure")


def _noted_before(interrupts):
    with interrupts.held():
        os.kill(os.getpid(), signal.SIGTERM)
    with interrupts.armed():  # raised as the inner armed block starts
        pytest.fail("not reached")


@pytest.mark.parametrize("body, ends_with", [
    (_raise_where_it_comes, Interrupted),
    (_turned_into_another_error, Interrupted),
    (_swallowed_then_a_look, Interrupted),
    (_a_burst, Interrupted),
    (_noted_while_failing, ValueError),
    (_noted_before, Interrupted),
])
def test_how_an_armed_block_ends_after_a_signal(body, ends_with):
    previous = signal.getsignal(signal.SIGTERM)
    with Interrupts() as interrupts:
        with pytest.raises(BaseException) as ended:
            with interrupts.armed():
                body(interrupts)
    assert ended.type is ends_with
    assert interrupts.received == signal.SIGTERM
    assert signal.getsignal(signal.SIGTERM) is previous  # not the command's: the handlers come back


def test_a_handler_of_its_own_stays_where_a_default_that_ends_the_process_is_taken_over():
    def own(number, frame):  # a profiler's, say
        pass
    previous = signal.signal(signal.SIGUSR2, own)
    try:
        with Interrupts() as interrupts:
            assert signal.getsignal(signal.SIGUSR2) is own
            signal.raise_signal(signal.SIGUSR1)  # outside an armed block: noted, the process goes on
        assert interrupts.received == signal.SIGUSR1
        assert signal.getsignal(signal.SIGUSR1) is signal.SIG_DFL
    finally:
        signal.signal(signal.SIGUSR2, previous)


@pytest.mark.parametrize("end", ["signal", "full disk"])
def test_a_plot_that_fails_or_is_stopped_leaves_output_and_the_plot_as_they_were(tmp_path, sample_output, end):
    """The plot is drawn before OUTPUT takes its name: a failing end keeps both as they were (a stop keeps the
    run's lines as OUTPUT.partial, and the command it gives makes both)."""
    out, plot = tmp_path / "out.jsonl", tmp_path / "seeds.png"
    out.write_bytes(OLD)
    if end == "signal":
        plot.write_bytes(OLD)
        run = _start([SAMPLE, "-o", out, "--plot", plot])
        _, stderr = _stop_when(run, lambda: any(tmp_path.glob(".seeds.png.*.tmp")), signal.SIGTERM)
        status = run.returncode
    else:
        plot.symlink_to("/dev/full")  # written as it goes, and full
        completed = pipeline(SAMPLE, "-o", out, "--plot", plot, "-q", "--no-progress")
        stderr, status = completed.stderr.decode(), completed.returncode
    assert "Traceback" not in stderr
    assert out.read_bytes() == OLD
    if end == "full disk":
        assert status == 2, stderr
        assert ending(stderr) == ("python3 -m KORA.pipeline: error: cannot write plot %s: No space left on device\n"
                                  % plot), stderr
        assert "summary          partial, stopped by the error below" in stderr
        assert listing(tmp_path) == ["out.jsonl", "seeds.png"]
        return
    assert status == 128 + signal.SIGTERM, stderr
    match = re.match(r"python3 -m KORA\.pipeline: stopped by SIGTERM while the plot %s was made: %s\.partial holds "
                     r"450 spills; to go on, (.+)\n" % (re.escape(str(plot)), re.escape(str(out))), ending(stderr))
    assert match, stderr
    assert "summary          partial, stopped by SIGTERM" in stderr
    assert plot.read_bytes() == OLD
    assert listing(tmp_path) == ["out.jsonl", "out.jsonl.partial", "out.jsonl.partial.resume", "seeds.png"]
    go_on(match.group(1))
    assert out.read_bytes() == sample_output[0]
    assert plot.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert listing(tmp_path) == ["out.jsonl", "seeds.png"]


def test_a_stopped_run_on_a_descriptor_output_leaves_it_what_it_got(tmp_path, long_run, sample_output):
    """-o /dev/stdout >> log: a stream, as standard output is; nothing is renamed, no partial is made."""
    expected = sample_output[0] * REPEATS
    log = tmp_path / "log.jsonl"
    log.write_bytes(OLD)
    with open(log, "ab") as appended:
        run = _start(["-", "-o", "/dev/stdout", "-j", "2"], stdout=appended, stdin=long_run[0].read_bytes())
    _, stderr = _stop_when(run, lambda: log.stat().st_size > len(OLD), signal.SIGTERM)
    assert run.returncode == 128 + signal.SIGTERM, stderr
    match = re.match(r"python3 -m KORA\.pipeline: stopped by SIGTERM after (\d+) spills on /dev/stdout; ",
                     ending(stderr))
    assert match, stderr
    assert log.read_bytes() == OLD + b"".join(expected.splitlines(keepends=True)[:int(match.group(1))])
    assert listing(tmp_path) == ["log.jsonl"] and not os.path.exists("/dev/stdout.partial")


@pytest.mark.parametrize("arguments", [["-j", "1"], ["-j", "4"], ["--check"]], ids=["j1", "j4", "check"])
def test_a_closed_pipe_on_standard_output_ends_quietly_with_141(tmp_path, long_run, arguments):
    run_path = long_run[0]
    if arguments == ["--check"]:  # a run whose refusals --check reports on standard output, line by line
        run_path = tmp_path / "refused.jsonl"
        run_path.write_bytes(b'{"run_number": 1}\n' + b'{"run_number": 1.5}\n' * 100000)
    run = _start([run_path] + arguments, stdout=subprocess.PIPE)
    run.stdout.readline()
    run.stdout.close()
    stderr = run.communicate(timeout=60)[1].decode()
    assert run.returncode == 141, stderr
    assert stderr == ""


# --------------------------------------------------------------------------------------------------------------
# Inputs by what they hold; --skip and --max-spills; long lines.

def _compressed(form, text):
    import bz2
    import lzma
    return bz2.compress(text, 1) if form == "bzip2" else lzma.compress(text)


@pytest.mark.parametrize("form, cut", [("gzip", "truncated"), ("gzip", "corrupt"), ("bzip2", "truncated"),
                                       ("xz", "truncated")])
def test_an_input_that_breaks_off_keeps_the_spills_before_the_break_as_partial(tmp_path, sample_output, form,
                                                                                cut):
    """As after a signal, with the same counts and lines at every -j: the whole lines before the break."""
    data = SAMPLE.read_bytes() if form == "gzip" else _compressed(form, SAMPLE_TEXT)
    broken = tmp_path / "run.jsonl.gz"
    if form != "gzip":  # cut halfway
        broken.write_bytes(data[:len(data) // 2])
    else:
        broken.write_bytes(data[:100000] if cut == "truncated" else data[:5000] + b"\x00" * 5000)
    expected = sample_output[0].splitlines(keepends=True)
    out = tmp_path / "out.jsonl"
    kept = {}
    for jobs in ("1", "3", "4"):
        completed = pipeline(broken, "-o", out, "-j", jobs, "--no-progress", "-q", timeout=120)
        stderr = completed.stderr.decode()
        assert completed.returncode == 2, stderr
        assert "Traceback" not in stderr
        advice, error = stderr.splitlines()[-2:]  # the error last, after the summary
        line = int(re.match(r"python3 -m KORA\.pipeline: error: cannot read %s at line (\d+): "
                            % re.escape(str(broken)), error).group(1))
        if cut == "truncated":
            assert error.endswith("the %s stream ends before its end (a truncated file)" % form)
            assert line > 1 and (line == 120 or form != "gzip")  # the sample's first 100000 bytes: 119 lines
        assert advice.startswith("python3 -m KORA.pipeline: %s.partial holds %d spills; to go on once %s is whole "
                                 "again, run again with --resume: " % (out, line - 1, broken)), stderr
        assert "summary          partial, stopped by the error below" in stderr
        assert summary_counts(stderr)["spills read"] == line - 1
        kept[jobs] = (tmp_path / "out.jsonl.partial").read_bytes()
        assert kept[jobs] == b"".join(expected[:line - 1])
        assert listing(tmp_path) == ["out.jsonl.partial", "out.jsonl.partial.resume", "run.jsonl.gz"]
        for name in ("out.jsonl.partial", "out.jsonl.partial.resume"):
            os.unlink(tmp_path / name)
    # The spills asked for all come before the break: the run is processed.
    completed = pipeline(broken, "-o", out, "-n", line - 1, "-j", "3", "-q")
    assert completed.returncode == 0, completed.stderr.decode()
    assert out.read_bytes() == kept["1"]


# The pipeline with the file INPUT cut (truncated) as its reader hands out block BLOCK, at INTO bytes into the
# block, before the workers read it from the file; the cut block's first line, in INPUT, goes to NOTE.
CUT_UNDER_THE_WORKERS = """
import os, sys
from pathlib import Path
from KORA import runio
from KORA.pipeline import main
cut_path, cut_block, into, note = sys.argv[1:5]
blocks = runio.RunReader.blocks
def cutting(reader, block_bytes):
    for index, block in enumerate(blocks(reader, block_bytes)):
        if reader.path == cut_path and index == int(cut_block):
            os.truncate(reader.path, reader.block_range[1] + int(into))
            Path(note).write_text(str(block[0]))
        yield block
runio.RunReader.blocks = cutting
sys.exit(main(sys.argv[5:]))
"""


@pytest.mark.parametrize("inputs, cut_block, into", [(1, 3, 0), (1, 3, 9000), (1, 0, 0), (2, 2, 0)])
def test_an_input_cut_while_the_workers_read_it_keeps_the_spills_before_as_partial(tmp_path, sample_output, inputs,
                                                                                  cut_block, into):
    """A plain INPUT's blocks are read from the file by the workers themselves: one cut under them (truncated or
    rewritten shorter mid-run) is the input's fault, as a gzip stream that breaks off, not the module's."""
    expected = sample_output[0].splitlines(keepends=True)
    paths = [tmp_path / ("run%d.jsonl" % number) for number in range(inputs)]
    for path in paths:
        path.write_bytes(SAMPLE_TEXT)
    out, note = tmp_path / "out.jsonl", tmp_path / "cut_at"
    completed = subprocess.run([PIPELINE[0], "-c", CUT_UNDER_THE_WORKERS, paths[-1], str(cut_block), str(into),
                                note] + paths + ["-o", out, "-j", "3", "--no-progress", "-q"],
                               capture_output=True, env=pipeline_environment(), cwd=ROOT, timeout=120)
    stderr = completed.stderr.decode()
    assert completed.returncode == 2, stderr
    line = int(note.read_text())
    assert ending(stderr) == ("python3 -m KORA.pipeline: error: cannot read %s at line %d: the file became shorter "
                              "while the run read it\n" % (paths[-1], line)), stderr
    before = (inputs - 1) * len(expected) + line - 1
    if before:
        assert "summary          partial, stopped by the error below" in stderr
        assert summary_counts(stderr)["spills read"] == before
    else:  # a run that wrote no spill shows no table of zeros
        assert "spills read" not in stderr and stderr.count("\n") == 2, stderr
    assert (tmp_path / "out.jsonl.partial").read_bytes() == b"".join((expected * inputs)[:before])
    assert listing(tmp_path) == sorted(["cut_at", "out.jsonl.partial", "out.jsonl.partial.resume"]
                                       + [path.name for path in paths])


def test_gzip_is_recognised_by_its_content(tmp_path, sample_output):
    expected, _ = sample_output
    named = tmp_path / "named.jsonl"
    named.write_bytes(SAMPLE.read_bytes())
    plain_named_gz = tmp_path / "plain.jsonl.gz"
    plain_named_gz.write_bytes(SAMPLE_TEXT)
    for arguments, stdin in (([named], None), (["-"], SAMPLE.read_bytes()), ([plain_named_gz], None),
                             (["-", "-j", "2"], SAMPLE.read_bytes())):
        completed = pipeline(*arguments, "-q", stdin=stdin)
        assert completed.returncode == 0, completed.stderr.decode()
        assert completed.stdout == expected
        assert summary_counts(completed.stderr)["error records"] == 0


@pytest.mark.parametrize("skip, most", [(0, 0), (0, 7), (3, 5), (448, 10), (449, None), (460, None), (120, 1),
                                        (450, None), (450, 3), (460, 0)])
@pytest.mark.parametrize("jobs", ["1", "3"])
def test_skip_and_max_spills_count_spills_not_lines(tmp_path, sample_output, skip, most, jobs):
    expected = sample_output[0].splitlines(keepends=True)
    # Blank lines between the spills: not spills, but counted in the line numbers.
    lines = SAMPLE_TEXT.splitlines(keepends=True)
    run = tmp_path / "run.jsonl"
    run.write_bytes(b"".join(line + (b"\n  \n" if number % 3 == 0 else b"") for number, line in enumerate(lines)))
    arguments = ["--skip", skip] + (["-n", most] if most is not None else [])
    completed = pipeline(run, "-o", tmp_path / "out.jsonl", "-j", jobs, *arguments, "-v")
    assert completed.returncode == 0, completed.stderr.decode()
    chosen = expected[skip:None if most is None else skip + most]
    assert (tmp_path / "out.jsonl").read_bytes() == b"".join(chosen)
    assert summary_counts(completed.stderr)["spills read"] == len(chosen)
    # A --skip that leaves out every spill of the run (not -n 0, which reads none) says so.
    assert ("python3 -m KORA.pipeline: skipped all 450 spills: nothing to seed\n" in completed.stderr.decode()) \
        == (skip >= 450 and most != 0)
    # The messages name the file's lines: spill i (from 0) is on line i + 1 + 2 * (i // 3) + ...
    file_lines = {}
    number = 0
    for index, line in enumerate(lines):
        number += 1
        file_lines[index] = number
        if index % 3 == 0:
            number += 2
    shown = [int(n) for n in re.findall(r"^python3 -m KORA.pipeline: line (\d+): No recon events found",
                                        completed.stderr.decode(), re.MULTILINE)]
    wanted = [file_lines[index] for index in (5, 365) if skip <= index < (skip + most if most is not None else 450)]
    assert shown == wanted


def test_a_line_longer_than_max_spill_bytes_is_an_error_record(tmp_path):
    spill = json.dumps({"daq_event_type": "start_of_run", "run_number": 1})
    huge = '{"daq_event_type": "physics_event", "padding": "%s"}' % ("x" * 300000)
    run = tmp_path / "run.jsonl"
    run.write_text("\n".join([spill, huge, spill, huge[:5000], spill, huge]))  # the last one without line end
    for jobs in ("1", "2"):
        completed = pipeline(run, "-o", tmp_path / "out.jsonl", "--max-spill-bytes", "4096", "-j", jobs)
        stderr = completed.stderr.decode()
        assert completed.returncode == 0, stderr
        documents = [json.loads(line) for line in (tmp_path / "out.jsonl").read_text().splitlines()]
        assert len(documents) == 6
        assert [document.get("run_number") for document in documents[::2]] == [1, 1, 1]
        for line_number, length in ((2, len(huge)), (4, 5000), (6, len(huge))):
            record = documents[line_number - 1]["errors"]["MapCppTrackerPRSeed"][-1]
            message = "the spill's line is %d bytes long, more than --max-spill-bytes 4096: not read" % length
            assert record["message"] == message
            assert "  line %d: %s" % (line_number, message) in stderr
        assert summary_counts(stderr)["error records"] == 3


# Data lines that look like what the reader once wrote into a block in the place of a line too long.
MARK_LIKE_LINES = [b"\x00long line:", b"\x00long line:99999999999999999999999999:1", b"\x00long line:5:0",
                   b"\x00long line:x:y", b"\x00", b"\x00{}"]


def test_a_data_line_is_never_taken_for_the_pipelines_own_signalling(tmp_path, sample_output):
    """Lines that start with a NUL byte are data, among spills and lines too long: every -j gives the output of
    the module seeding each line as it is, and --check reports them as the module's reader refuses them."""
    from KORA import _converter
    from KORA.seeding import Seeder

    spills = SAMPLE_TEXT.splitlines(keepends=True)
    seeded = sample_output[0].splitlines(keepends=True)
    seeder = Seeder("{}")
    try:
        refused = [_converter.seed_line(seeder._module.process, line, False)[0] for line in MARK_LIKE_LINES]
    finally:
        seeder.death()
    huge = b'{"padding": "%s"}' % (b"x" * 300000)
    lines, expected, notes = [], [], []
    for index, spill in enumerate(spills):  # spread over the blocks of -j 3
        lines.append(spill)
        expected.append(seeded[index])
        if index % 50 == 7:
            mark_like = MARK_LIKE_LINES[index // 50 % len(MARK_LIKE_LINES)]
            lines.append(mark_like + b"\n")
            expected.append(refused[index // 50 % len(MARK_LIKE_LINES)])
            notes.append((len(lines), None))
        if index % 100 == 30:
            lines.append(huge + b"\n")
            expected.append(None)
            notes.append((len(lines), len(huge)))
    run = tmp_path / "run.jsonl"
    run.write_bytes(b"".join(lines))
    too_long = "the spill's line is %d bytes long, more than --max-spill-bytes 100000: not read" % len(huge)
    for jobs in ("1", "3"):
        out = tmp_path / ("out%s.jsonl" % jobs)
        completed = pipeline(run, "-o", out, "--max-spill-bytes", "100000", "-j", jobs, "-q")
        assert completed.returncode == 0, completed.stderr.decode()
        written = out.read_bytes().splitlines(keepends=True)
        assert len(written) == len(expected)
        for line, wanted in zip(written, expected):
            if wanted is None:
                assert json.loads(line)["errors"]["MapCppTrackerPRSeed"][-1]["message"] == too_long
            else:
                assert line == wanted
    assert (tmp_path / "out1.jsonl").read_bytes() == (tmp_path / "out3.jsonl").read_bytes()
    checked = pipeline("--check", run, "--max-spill-bytes", "100000")
    assert checked.returncode == 3, checked.stderr.decode()
    reported = checked.stdout.decode().splitlines()
    assert [int(line.split(":")[0][len("line "):]) for line in reported] == [number for number, _ in notes]
    for line, (_, length) in zip(reported, notes):
        assert (too_long in line) == (length is not None) and ("Failed to parse JSON" in line) == (length is None)


def test_a_huge_line_does_not_grow_memory(tmp_path):
    """A 200 MB line past --max-spill-bytes: the run's memory stays far below the line's size."""
    run = tmp_path / "run.jsonl"
    with open(run, "wb") as stream:
        stream.write(b'{"daq_event_type": "start_of_run"}\n{"padding": "')
        chunk = b"x" * (1 << 20)
        for _ in range(200):
            stream.write(chunk)
        stream.write(b'"}\n')
    # Started by a small process of its own: a child's peak counts that of the process it was forked from.
    measure = ("import os, sys; pid = os.spawnv(os.P_NOWAIT, sys.executable, [sys.executable] + sys.argv[1:]); "
               "_, status, usage = os.wait4(pid, 0); print(os.waitstatus_to_exitcode(status), usage.ru_maxrss)")
    command = [PIPELINE[0], "-c", measure] + PIPELINE[1:] + [str(run), "-o", str(tmp_path / "out.jsonl"),
                                                             "--max-spill-bytes", "1000000", "-q"]
    completed = subprocess.run(command, capture_output=True, env=pipeline_environment(), cwd=ROOT, timeout=120)
    stderr = completed.stderr.decode()
    status, peak_kib = (int(word) for word in completed.stdout.split())
    assert status == 0, stderr
    assert summary_counts(stderr)["error records"] == 1
    assert peak_kib < 150 * 1024, "peak %d KiB" % peak_kib


# Blank lines, the run's spills between them: newlines before the first spill, white-space lines (CRLF among
# them) in the middle, newlines at the end.
BLANK_STRETCHES = (b"\n" * (64 << 20), b" \t\r\n" * (8 << 20), b"\n" * (32 << 20))


@pytest.fixture(scope="module")
def blank_run(tmp_path_factory):
    """The run of three spills among BLANK_STRETCHES, plain and gzip; and the numbers of its spills' lines."""
    directory = tmp_path_factory.mktemp("blank")
    spills = SAMPLE_TEXT.splitlines(keepends=True)[:2] + [b"not json\n"]
    text = b"".join(stretch + spill for stretch, spill in zip(BLANK_STRETCHES, spills)) + BLANK_STRETCHES[-1]
    plain, packed = directory / "blank.jsonl", directory / "blank.jsonl.gz"
    plain.write_bytes(text)
    packed.write_bytes(gzip.compress(text, compresslevel=1))
    numbers = [text[:text.index(spill)].count(b"\n") + 1 for spill in spills]
    return {"plain": plain, "gzip": packed}, numbers


@pytest.mark.parametrize("arguments", [["-j", "1"], ["-j", "3"], ["--check"]], ids=["j1", "j3", "check"])
@pytest.mark.parametrize("kind", ["plain", "gzip"])
def test_blank_lines_do_not_grow_memory(tmp_path, blank_run, sample_output, kind, arguments):
    """Stretches of blank lines of 32 to 64 MiB, anywhere in a run: under an address-space limit of a few times
    what a run of the sample takes (none needs more than 128 MiB), the run seeds (or checks) its spills and
    names their lines."""
    paths, numbers = blank_run
    limit = 384 << 20

    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    out = tmp_path / "out.jsonl"
    completed = subprocess.run(PIPELINE + [str(paths[kind]), "-o", str(out)] + arguments, capture_output=True,
                               env=pipeline_environment(), cwd=ROOT, timeout=120, preexec_fn=limited)
    stderr = completed.stderr.decode()
    assert "Traceback" not in stderr
    if arguments == ["--check"]:
        assert completed.returncode == 3, stderr
        assert completed.stdout.decode().startswith("line %d: Failed to parse JSON" % numbers[2])
        assert "checked 3 spills of %s: 2 read, 1 refused" % paths[kind] in stderr
        return
    assert completed.returncode == 0, stderr
    written = out.read_bytes().splitlines(keepends=True)
    assert written[:2] == sample_output[0].splitlines(keepends=True)[:2] and len(written) == 3
    assert "  line %d: Failed to parse JSON" % numbers[2] in stderr


# --------------------------------------------------------------------------------------------------------------
# A spill the framework's reader refused keeps its content.

def test_a_refused_spill_keeps_its_content_with_the_error_record_appended(tmp_path):
    refused = [
        {"run_number": 1, "spill_number": 2, "daq_event_type": "physics_event", "recon_events": 7,
         "unknown": {"kept": [1, 2.5, None]}, "errors": {"Other": ["x"], "MapCppTrackerPRSeed": [{"message": "old"}]}},
        {"run_number": 1.5, "text": "\u00e9t\u00e9"},
        {"errors": "wrongly typed", "spill_number": "s"},
    ]
    lines = [json.dumps(document) for document in refused] + ["[1]", "{", '{"daq_event_type": "end_of_run"}']
    run = tmp_path / "run.jsonl"
    run.write_text("\n".join(lines) + "\n")
    completed = pipeline(run, "-o", tmp_path / "out.jsonl", "-q")
    stderr = completed.stderr.decode()
    assert completed.returncode == 0, stderr
    documents = [json.loads(line) for line in (tmp_path / "out.jsonl").read_text(encoding="utf-8").splitlines()]
    records = [document["errors"]["MapCppTrackerPRSeed"][-1] for document in documents[:5]]
    assert [record["location"] for record in records] == ["JsonCppSpillConverter::_convert"] * 4 + \
        ["JsonWrapper::StringToJson"]
    for before, after, record in zip(refused, documents, records):
        errors = before.get("errors")
        if isinstance(errors, dict):
            wanted_errors = dict(errors, MapCppTrackerPRSeed=errors.get("MapCppTrackerPRSeed", []) + [record])
        else:  # as the error handler keeps a wrongly typed errors member: in the list
            wanted_errors = {"MapCppTrackerPRSeed": ([errors] if errors is not None else []) + [record]}
        assert after == dict(before, errors=wanted_errors)
    # Not a JSON object: the module's empty spill with its record, as before.
    assert [list(document) for document in documents[3:5]] == [["errors"], ["errors"]]
    assert documents[5] == {"daq_event_type": "end_of_run"}
    # The summary lists them as before: by the module's records, none counted as a physics spill.
    counts = summary_counts(stderr)
    assert (counts["error records"], counts["physics spills"], counts["spills read"]) == (5, 0, 6)
    assert "  line 1: #/recon_events: expected a list of recon events" in stderr


def test_a_refused_spill_with_a_lone_surrogate_is_written_as_it_was_and_read_again(tmp_path):
    """Its escape has no UTF-8 form: written as the escape, not as the bytes of no UTF-8 text."""
    run = tmp_path / "run.jsonl"
    run.write_bytes(b'{"daq_event_type":"physics_event","note":"\\udc80","recon_events":[]}\n')
    outputs = [run]
    for again in range(2):
        outputs.append(tmp_path / ("out%d.jsonl" % again))
        completed = pipeline(outputs[-2], "-o", outputs[-1], "-q")
        assert completed.returncode == 0, completed.stderr.decode()
        text = outputs[-1].read_bytes()
        assert text.startswith(b'{"daq_event_type":"physics_event","note":"\\udc80","recon_events":[],"errors":')
        records = json.loads(text.decode("utf-8"))["errors"]["MapCppTrackerPRSeed"]
        assert [record["message"] for record in records] == \
            ["Failed to parse JSON: #/note: lone surrogate \\udc80, which no UTF-8 text holds"] * (again + 1)


# --------------------------------------------------------------------------------------------------------------
# The module's messages: caught per spill, with their lines, never in OUTPUT.

@pytest.mark.parametrize("jobs", ["1", "3"])
def test_module_messages_name_their_lines_and_never_reach_the_output(tmp_path, sample_output, jobs):
    expected = sample_output[0] * 3
    run = tmp_path / "run.jsonl"
    run.write_bytes(SAMPLE_TEXT * 3 + b'{"daq_event_type": "physics_event"}\n' + b"{\n")
    lines = [6, 366, 456, 816, 906, 1266, 1351]  # "No recon events found", past the first 64 KiB too
    prefix = "python3 -m KORA.pipeline: line "
    found = {}
    for loudness in ("-q", None, "-v"):
        completed = pipeline(run, "-j", jobs, *([loudness] if loudness else []))
        stderr = completed.stderr.decode()
        assert completed.returncode == 0, stderr
        assert completed.stdout.startswith(expected) and b"No recon" not in completed.stdout
        found[loudness] = [int(n) for n in re.findall("^%s(\\d+): No recon events found" % re.escape(prefix),
                                                      stderr, re.MULTILINE)]
        assert "module messages  by text, 7 in all" in stderr
        assert "  7x No recon events found (lines 6, 366, 456, 816, 906, ...)" in stderr
        assert "  line 1352: Failed to parse JSON" in stderr  # the error records' lines, past 64 KiB
    assert found == {"-q": [], None: lines[:3], "-v": lines}


@pytest.mark.parametrize("stderr", ["pipe without a reader", "/dev/full"])
@pytest.mark.parametrize("arguments, status", [([], 0), (["-q"], 0), (["-j", "3"], 0), (["-n", "x"], 2),
                                               (["--datacards", "/no/such/file"], 2)])
def test_a_standard_error_that_cannot_be_written_stops_the_messages_not_the_run(tmp_path, sample_output, stderr,
                                                                                 arguments, status):
    out = tmp_path / "out.jsonl"
    if stderr == "/dev/full":  # every write fails: the disk is full
        error_fd = os.open(stderr, os.O_WRONLY)
    else:
        read_end, error_fd = os.pipe()
        os.close(read_end)
    try:
        completed = subprocess.run(PIPELINE + [str(SAMPLE), "-o", str(out)] + arguments, stdout=subprocess.DEVNULL,
                                   stderr=error_fd, env=pipeline_environment(), cwd=ROOT, timeout=60)
    finally:
        os.close(error_fd)
    assert completed.returncode == status
    if status == 0:
        assert out.read_bytes() == sample_output[0]
    assert listing(tmp_path) == (["out.jsonl"] if status == 0 else [])


def test_jobs_0_is_one_worker_per_cpu_the_process_may_run_on():
    from KORA.pipeline import parse_arguments
    allowed = os.sched_getaffinity(0)
    try:
        os.sched_setaffinity(0, {min(allowed)})
        assert parse_arguments(["run.jsonl", "-j", "0"]).jobs == 1
    finally:
        os.sched_setaffinity(0, allowed)
    assert parse_arguments(["run.jsonl", "-j", "0"]).jobs == len(allowed)
