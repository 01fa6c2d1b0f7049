"""python3 -m KORA.pipeline end to end, run as users run it: in a child process."""

import gzip
import json
import math
import os
import re
import signal
import subprocess
import sys
import threading
import time

import pytest

from conftest import BUILD, PIPELINE, ROOT, SAMPLE, pipeline, pipeline_environment, summary_counts


PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

# The sample's counts (data/README.md).
SAMPLE_SUMMARY = {"spills read": 450, "physics spills": 145, "recon events": 812, "SciFi events": 758,
                  "helical tracks": 1255, "straight tracks": 211, "seeds written": 1466, "error records": 0,
                  "tracker 0": 801, "tracker 1": 665, "non-finite": 1}


def read_documents(path):
    opener = gzip.open if str(path).endswith(".gz") else open
    with opener(path, "rb") as stream:
        return [json.loads(line) for line in stream if line.strip()]


@pytest.fixture(scope="module")
def make_run(tmp_path_factory):
    """The pipeline command of `make run`, taken from the Makefile, with its output in a temporary directory."""
    out = tmp_path_factory.mktemp("make_run")
    output, plot = out / "sample_run.seeded.jsonl.gz", out / "sample_run.seeds.png"
    dry_run = subprocess.run(["make", "-n", "run", "BUILD=%s" % BUILD, "PYTHON=%s" % sys.executable,
                              "RUN_OUTPUT=%s" % output, "RUN_PLOT=%s" % plot],
                             capture_output=True, text=True, cwd=ROOT, check=True)
    commands = [line for line in dry_run.stdout.splitlines() if "/kora-seed " in line]
    assert len(commands) == 1, dry_run.stdout
    completed = subprocess.run(commands[0], shell=True, capture_output=True, cwd=ROOT)
    return completed, output, plot


def test_make_run_seeds_every_kind_of_spill_of_the_sample(make_run):
    completed, output, _ = make_run
    assert completed.returncode == 0, completed.stderr.decode()
    assert "Traceback" not in completed.stderr.decode()
    assert summary_counts(completed.stderr) == SAMPLE_SUMMARY

    inputs, outputs = read_documents(SAMPLE), read_documents(output)
    assert len(outputs) == len(inputs)
    for before, after in zip(inputs, outputs):
        assert (after.get("run_number"), after.get("spill_number"), after.get("daq_event_type")) == \
               (before.get("run_number"), before.get("spill_number"), before.get("daq_event_type"))
        if before.get("daq_event_type") != "physics_event" or before.get("recon_events") is None:
            assert after == before  # passed through untouched, unknown members included
            continue
        for event_before, event_after in zip(before["recon_events"], after["recon_events"]):
            assert event_after.keys() == event_before.keys()
            scifi = event_after.get("scifi_event")
            if scifi is None:
                continue
            tracks = len(scifi.get("helical_tracks", ())) + len(scifi.get("straight_tracks", ()))
            assert len(scifi.get("seeds", ())) == tracks  # stale seeds replaced, none kept


def test_make_run_writes_the_plot_as_png(make_run):
    completed, _, plot = make_run
    data = plot.read_bytes()
    assert data.startswith(PNG_SIGNATURE) and len(data) > len(PNG_SIGNATURE)
    # The plot's time apart from the run's wall time, which does not count it.
    assert re.search(r"^wall time +[0-9.]+ s .*\nplot time +[0-9.]+ s \(%s\)$" % re.escape(str(plot)),
                     completed.stderr.decode(), re.MULTILINE), completed.stderr.decode()


@pytest.mark.parametrize("name", ["kora-seed", "seed-my-run"])
@pytest.mark.parametrize("arguments, message", [
    (["{tmp}/missing.jsonl"], "error: cannot read {tmp}/missing.jsonl: No such file or directory"),
    ([SAMPLE, "--batch-size", "10"], "error: --batch-size N: only with --scheduler or --scheduler-file\n"
                                     "try '{name} --help'"),
])
def test_messages_name_the_command_as_typed(tmp_path, name, arguments, message):
    """The installed command (or a link to it under another name) names itself in its messages."""
    command = tmp_path / name
    command.symlink_to(BUILD / "bin" / "kora-seed")
    arguments = [str(argument).format(tmp=tmp_path) for argument in arguments]
    completed = subprocess.run([command, *arguments, "-o", tmp_path / "out.jsonl"], capture_output=True,
                               cwd=tmp_path, timeout=120)
    stderr = completed.stderr.decode()
    assert completed.returncode == 2, stderr
    assert stderr == "%s: %s\n" % (name, message.format(tmp=tmp_path, name=name))


def test_workers_stdin_and_stdout_give_the_serial_output(make_run, tmp_path):
    _, serial_output, _ = make_run
    with gzip.open(serial_output, "rb") as stream:
        expected = stream.read()
    datacards = tmp_path / "datacards.json"
    datacards.write_text('{"verbose_level": 1}')

    parallel = pipeline(SAMPLE, "-o", tmp_path / "parallel.jsonl", "-j", "2", "--datacards", datacards)
    assert parallel.returncode == 0, parallel.stderr.decode()
    assert (tmp_path / "parallel.jsonl").read_bytes() == expected
    assert summary_counts(parallel.stderr) == SAMPLE_SUMMARY

    # Standard input to standard output: nothing the module prints may land among the spills.
    streamed = pipeline("-", "-j", "3", stdin=gzip.decompress(SAMPLE.read_bytes()))
    assert streamed.returncode == 0, streamed.stderr.decode()
    assert streamed.stdout == expected
    assert "No recon events found" in streamed.stderr.decode()

    # A plain file: many small blocks (the smallest towards the end), more workers than cores maybe.
    plain = tmp_path / "sample.jsonl"
    plain.write_bytes(gzip.decompress(SAMPLE.read_bytes()))
    many = pipeline(plain, "-o", tmp_path / "many.jsonl", "-j", "6")
    assert many.returncode == 0, many.stderr.decode()
    assert (tmp_path / "many.jsonl").read_bytes() == expected


def _children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as stream:
            return [int(child) for child in stream.read().split()]
    except OSError:
        pytest.skip("no /proc/PID/task/PID/children here")


@pytest.mark.parametrize("before", [[], ["first.jsonl"]])
def test_a_worker_that_dies_ends_the_run_with_exit_1(tmp_path, before):
    text = gzip.decompress(SAMPLE.read_bytes())
    inputs = [str(tmp_path / name) for name in before] + ["-"]  # the second case: a file, then standard input
    for name in before:
        (tmp_path / name).write_bytes(text[:text.index(b"\n", 5000) + 1])
    run = subprocess.Popen(PIPELINE + inputs + ["-o", str(tmp_path / "out.jsonl"), "-j", "3", "--no-progress"],
                           stdin=subprocess.PIPE, stderr=subprocess.PIPE, env=pipeline_environment(), cwd=ROOT)
    try:
        try:
            run.stdin.write(text)  # workers are forked as the first blocks go out
            run.stdin.flush()
            deadline = time.monotonic() + 30
            while not _children(run.pid) and time.monotonic() < deadline:
                time.sleep(0.01)
            os.kill(_children(run.pid)[0], signal.SIGKILL)
            for _ in range(20):  # more blocks: the dead worker is due some
                run.stdin.write(text)
            run.stdin.close()
        except BrokenPipeError:
            pass  # the run already ended
        stderr = run.communicate(timeout=60)[1].decode()
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    assert run.returncode == 1, stderr
    assert stderr.startswith("python3 -m KORA.pipeline: the module failed: a worker process died"), stderr
    if before:  # the line named in its file
        assert re.search(r"died \(at most (%s|standard input):\d+ had been read\)" % re.escape(inputs[0]),
                         stderr), stderr


def test_summary_lists_error_records_and_skips_blank_lines(tmp_path):
    physics = {"daq_event_type": "physics_event", "run_number": 1, "spill_number": 1, "recon_events": [
        {"part_event_number": 0, "scifi_event": {
            "helical_tracks": [{"tracker": 0, "charge": 1, "position": {"x": 1.0, "y": 2.0, "z": 3.0},
                                "momentum": {"x": 4.0, "y": 5.0, "z": 200.0}}],
            "straight_tracks": [{"tracker": 1, "position": {"x": 1.0, "y": 2.0, "z": 3.0},
                                 "momentum": {"x": 4.0, "y": 5.0, "z": 200.0}}]}},
        {"part_event_number": 1}]}
    bad = ["not json", "[1]", '{"run_number": 1.5}', "{", '{"recon_events": 5}', '"text"', "{}}"]
    lines = [json.dumps(physics), "", "   "] + bad + [json.dumps({"daq_event_type": "end_of_burst"})]
    run = tmp_path / "run.jsonl"
    run.write_text("\n".join(lines) + "\n")

    completed = pipeline(run, "-o", tmp_path / "out.jsonl.gz", "-j", "2")
    assert completed.returncode == 0, completed.stderr.decode()
    assert summary_counts(completed.stderr) == {
        "spills read": 9, "physics spills": 1, "recon events": 2, "SciFi events": 1, "helical tracks": 1,
        "straight tracks": 1, "seeds written": 2, "error records": 7, "tracker 0": 1, "tracker 1": 1,
        "non-finite": 0}
    stderr = completed.stderr.decode()
    # The first five in full with their line numbers (blank lines counted), then a count of the rest.
    assert re.findall(r"^  line (\d+): ", stderr, re.MULTILINE) == ["4", "5", "6", "7", "8"]
    assert "  line 6: #/run_number: expected an integer that fits an int" in stderr
    assert "  ... and 2 more" in stderr
    outputs = read_documents(tmp_path / "out.jsonl.gz")
    assert len(outputs) == 9
    assert [bool(doc.get("errors")) for doc in outputs] == [False] + [True] * 7 + [False]


USAGE = "usage: "  # a row's message that is a usage error
HINT = re.escape("try 'python3 -m KORA.pipeline --help'\n")  # a usage error's second line

# A refusal of the run is one line; a usage error (the command line) two: the error, and where the help is.
@pytest.mark.parametrize("arguments, message", [
    (["{tmp}/missing.jsonl"], "cannot read {tmp}/missing.jsonl: No such file or directory"),
    ([SAMPLE, "-o", "{tmp}/no/such/dir/out.jsonl"], "cannot write {tmp}/no/such/dir/out.jsonl"),
    ([SAMPLE, "--datacards", "{tmp}/list.json"], "datacards {tmp}/list.json are not a JSON object"),
    ([SAMPLE, "--datacards", "{tmp}/text.json"], "datacards {tmp}/text.json are not JSON"),
    ([SAMPLE, "--datacards", "{tmp}/absent.json"], "cannot read datacards {tmp}/absent.json"),
    ([SAMPLE, "--datacards", "/dev/zero"], "cannot read datacards /dev/zero: more than 256 MiB, the most datacards "
                                           "may hold"),
    (["{tmp}/not_gzip.jsonl.gz"], "cannot read {tmp}/not_gzip.jsonl.gz at line 1"),
    ([SAMPLE, "--summary-json", "{tmp}/no/dir/summary.json"], "cannot write summary JSON {tmp}/no/dir/summary.json: "
                                                              "no directory {tmp}/no/dir"),
    ([SAMPLE, "--summary-json", "{tmp}"], "cannot write summary JSON {tmp}: it is a directory"),
] + [(arguments, USAGE + message) for arguments, message in [
    ([SAMPLE, "--batch-size", "10"], "--batch-size N: only with --scheduler or --scheduler-file"),
    ([SAMPLE, "-j", "-1"], "-j N: N must be 0 or more"),
    # Counts are ASCII digits: int() alone takes other digits, "_" between them, a sign and white space.
    ([SAMPLE, "--skip", "\u0661\u0662"], "argument --skip: not a whole number: '\u0661\u0662'"),
    ([SAMPLE, "--skip", "5_0"], "argument --skip: not a whole number: '5_0'"),
    ([SAMPLE, "-n", "+3"], "argument -n/--max-spills: not a whole number: '+3'"),
    ([SAMPLE, "--max-spill-bytes", " 99"], "argument --max-spill-bytes: not a whole number: ' 99'"),
    ([SAMPLE, "-j", "\u0662"], "argument -j/--jobs: not a whole number: '\u0662'"),
    ([SAMPLE, "--batch-size", "1_0", "--scheduler", "tcp://127.0.0.1:1"],
     "argument --batch-size: not a whole number: '1_0'"),
    # An empty name names no file.
    ([SAMPLE, "--plot", ""], "--plot: an empty name names no file"),
    ([SAMPLE, "-o", ""], "-o OUTPUT: an empty name names no file"),
    ([SAMPLE, "--datacards", ""], "--datacards: an empty name names no file"),
    ([SAMPLE, "--summary-json", ""], "--summary-json: an empty name names no file"),
    ([SAMPLE, ""], "INPUT: an empty name names no file"),
    (["--no-such-option", SAMPLE], "unrecognized arguments: --no-such-option"),
    ([], "the following arguments are required: INPUT"),
]])
def test_bad_invocations_exit_2_with_one_or_two_lines(tmp_path, arguments, message):
    (tmp_path / "list.json").write_text("[1, 2]")
    (tmp_path / "text.json").write_text("verbose_level = 1")
    (tmp_path / "not_gzip.jsonl.gz").write_bytes(b"\x1f\x8b\x08 not a gzip stream\n")
    arguments = [str(argument).format(tmp=tmp_path) for argument in arguments]
    completed = pipeline(*arguments, "-o", tmp_path / "out.jsonl") if "-o" not in arguments \
        else pipeline(*arguments)
    stderr = completed.stderr.decode()
    assert completed.returncode == 2, stderr
    usage = message.startswith(USAGE)
    message = message[len(USAGE):] if usage else message
    lines = stderr.splitlines()
    assert lines[0].startswith("python3 -m KORA.pipeline: error: " + message.format(tmp=tmp_path)), stderr
    assert lines[1:] == (["try 'python3 -m KORA.pipeline --help'"] if usage else []) and "Traceback" not in stderr
    assert completed.stdout == b""


def _limited(jobs, open_files, *arguments):
    """The pipeline with ``-j jobs`` and a limit of ``open_files`` descriptors (which also bounds what a -j
    without a bound could fork). The limit is set by a shell, in the process the pipeline runs in: under
    Valgrind a limit set before exec is Valgrind's own and would not reach it."""
    command = PIPELINE + [str(SAMPLE), "-j", str(jobs), "--no-progress", "-q"] + [str(a) for a in arguments]
    return subprocess.run(["/bin/sh", "-c", 'ulimit -n %d && exec "$@"' % open_files, "sh"] + command,
                          capture_output=True, env=pipeline_environment(), cwd=ROOT, timeout=120)


def test_jobs_past_four_a_cpu_or_the_open_files_limit_are_refused(tmp_path):
    bound = 4 * len(os.sched_getaffinity(0))
    for jobs in (bound + 1, 10000, 2 ** 63 - 1):
        completed = _limited(jobs, 256, "-o", tmp_path / "out.jsonl")
        stderr = completed.stderr.decode()
        assert completed.returncode == 2, stderr
        assert re.fullmatch(r"python3 -m KORA\.pipeline: error: -j %d: more than 4 workers a CPU \(this process "
                            r"may run on \d+ CPUs?: at most -j %d\)\n%s" % (jobs, bound, HINT), stderr), stderr
    completed = _limited(bound, 2 * bound + 8, "-o", tmp_path / "out.jsonl")
    stderr = completed.stderr.decode()
    assert completed.returncode == 2, stderr
    assert re.fullmatch(r"python3 -m KORA\.pipeline: error: -j %d: its workers need about \d+ open files, more "
                        r"than this process may have \(%d, ulimit -n\)\n%s" % (bound, 2 * bound + 8, HINT),
                        stderr), stderr
    assert not (tmp_path / "out.jsonl").exists()
    assert "at most 4 a CPU, here %d" % bound in " ".join(pipeline("--help").stdout.decode().split())


def test_no_more_workers_than_blocks_are_forked(tmp_path):
    from KORA.inputs import RunInputs
    from KORA.runio import DEFAULT_MAX_SPILL_BYTES
    from KORA.workers import block_bytes

    text = gzip.decompress(SAMPLE.read_bytes())
    run = tmp_path / "run.jsonl"
    run.write_bytes(text[:text.index(b"\n", 80000) + 1])
    jobs = min(8, 4 * len(os.sched_getaffinity(0)))
    reader = RunInputs([str(run)], DEFAULT_MAX_SPILL_BYTES, 0, None)
    blocks = sum(1 for _ in reader.blocks(lambda: block_bytes(jobs, reader.size, reader.position())))
    reader.close()
    assert 1 < blocks < jobs
    # The pipeline with its forks counted, in the process that writes the summary.
    count = ("import atexit, os, runpy, sys; forks = []; fork = os.fork\n"
             "def counted():\n    pid = fork()\n    forks.append(pid)\n    return pid\n"
             "os.fork = counted\n"
             "atexit.register(lambda: print('forks', sum(1 for pid in forks if pid), file=sys.stderr))\n"
             "sys.argv[0] = 'python3 -m KORA.pipeline'\n"
             "runpy.run_module('KORA.pipeline', run_name='__main__')\n")
    completed = subprocess.run([sys.executable, "-c", count, str(run), "-o", str(tmp_path / "out.jsonl"), "-j",
                                str(jobs), "--no-progress", "-q"], capture_output=True, env=pipeline_environment(),
                               cwd=ROOT, timeout=60)
    stderr = completed.stderr.decode()
    assert completed.returncode == 0, stderr
    assert re.search(r"^forks (\d+)$", stderr, re.MULTILINE).group(1) == str(blocks), stderr


# The pipeline with a short wait before it names a worker it waits for.
QUIET_WORKER_SECONDS = 0.2
WITH_A_SHORT_WAIT = """
import sys
import KORA.worker_waits
KORA.worker_waits.QUIET_WORKER_SECONDS = %r
from KORA.pipeline import main
sys.exit(main(sys.argv[1:]))
""" % QUIET_WORKER_SECONDS


@pytest.mark.parametrize("then, status", [(signal.SIGCONT, 0), (signal.SIGINT, 130)])
def test_a_stopped_worker_is_named_while_the_run_waits_for_it(make_run, tmp_path, then, status):
    """The workers stopped (SIGSTOP) with blocks in flight: the run says which worker it waits for, now and then,
    and waits on; once they go on it ends as ever, and Ctrl-C still stops it meanwhile."""
    text = gzip.decompress(SAMPLE.read_bytes())
    out = tmp_path / "out.jsonl"
    run = subprocess.Popen([PIPELINE[0], "-c", WITH_A_SHORT_WAIT, "-", "-o", out, "-j", "2", "--no-progress", "-q"],
                           stdin=subprocess.PIPE, stderr=subprocess.PIPE, env=pipeline_environment(), cwd=ROOT)
    lines = []
    try:
        run.stdin.write(text)  # the workers are forked as the first block goes out
        run.stdin.flush()
        deadline = time.monotonic() + 30
        while len(_children(run.pid)) < 2 and time.monotonic() < deadline:
            time.sleep(0.001)
        workers = _children(run.pid)
        for pid in workers:
            os.kill(pid, signal.SIGSTOP)
        stopped = time.monotonic()
        # More blocks than the stopped workers take in flight (three each, of 1 MiB): the run then waits on them.
        def feed():
            try:
                run.stdin.write(text * 5)
            except (BrokenPipeError, ValueError):
                pass  # stopped before it took it all
        feeder = threading.Thread(target=feed, daemon=True)
        feeder.start()
        # Without a word the run would wait for ever; the stopped workers, orphaned, would keep its stderr open.
        timer = threading.Timer(60, lambda: [os.kill(pid, signal.SIGKILL) for pid in [run.pid] + workers])
        timer.start()
        while len(lines) < 2:
            lines.append(run.stderr.readline().decode())
        timer.cancel()
        if then == signal.SIGCONT:
            for pid in workers:
                os.kill(pid, signal.SIGCONT)
            waited = time.monotonic() - stopped
            feeder.join(timeout=60)
            run.stdin.close()
        else:
            os.kill(run.pid, signal.SIGINT)
            waited = None
        lines += run.stderr.read().decode().splitlines(keepends=True)
        run.wait(timeout=60)
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    stderr = "".join(lines)
    assert run.returncode == status, stderr
    said = [re.match(r"python3 -m KORA\.pipeline: waiting for worker process (\d+): nothing back from it for \d+ s; "
                     r"it is stopped \(kill -CONT (\d+) lets it go on\)\n$", line) for line in lines[:2]]
    assert all(said), stderr
    assert said[0].group(1) == said[0].group(2) and int(said[0].group(1)) in workers
    if then == signal.SIGCONT:
        # Each time the wait has doubled, no more often, while they were stopped (after that, a slow build's
        # blocks may take longer than the short wait too: each such wait is named once more). One more for a
        # look at the workers just as they went on.
        stopped_lines = stderr.count("it is stopped (kill -CONT")
        assert stopped_lines <= 2 + math.log2(waited / QUIET_WORKER_SECONDS), stderr
        with gzip.open(make_run[1], "rb") as stream:
            assert out.read_bytes() == stream.read() * 6
    else:
        assert "stopped by SIGINT" in stderr


# The pipeline with a module that writes a line at its death, before the death's look: in this process and in
# every -j worker (forked from it), whose lines reach this process's capture as the workers end.
WITH_DEATH_MESSAGES = """
import os, sys
import KORA.seeding
death = KORA.seeding.Seeder.death
def with_a_message(seeder):
    os.write(1, b"Death of the module\\n")
    death(seeder)
KORA.seeding.Seeder.death = with_a_message
from KORA.pipeline import main
sys.exit(main(sys.argv[1:]))
"""


@pytest.mark.parametrize("jobs", ["1", "2"])
@pytest.mark.parametrize("verbosity", ["-q", None])
def test_the_modules_death_messages_are_shown_as_they_are_but_under_quiet(tmp_path, jobs, verbosity):
    arguments = [str(SAMPLE), "-o", str(tmp_path / "out.jsonl"), "-j", jobs, "--no-progress"]
    completed = subprocess.run([PIPELINE[0], "-c", WITH_DEATH_MESSAGES] + arguments + [verbosity] * bool(verbosity),
                               capture_output=True, env=pipeline_environment(), cwd=ROOT, timeout=120)
    stderr = completed.stderr.decode()
    assert completed.returncode == 0, stderr
    deaths = stderr.splitlines().count("Death of the module")
    assert deaths == (0 if verbosity else 1 + (int(jobs) if jobs != "1" else 0)), stderr
    shown = re.findall(r"^python3 -m KORA\.pipeline: line (\d+): No recon events found$", stderr, re.M)
    assert shown == ([] if verbosity else ["6", "366"])


# A sitecustomize that sends its process SIGINT as the code of the file ending in $SIGINT_AT starts to run (its
# module being imported): a Ctrl-C at that moment of the start, every time.
SIGINT_AT_A_MODULE = """
import os, signal, sys
_at, _sent = os.environ["SIGINT_AT"], []
def _hook(event, args):
    if not _sent and event == "exec" and getattr(args[0], "co_filename", "").endswith(_at):
        _sent.append(True)
        os.kill(os.getpid(), signal.SIGINT)
sys.addaudithook(_hook)
"""


@pytest.mark.parametrize("command", ["python3 -m", "kora-seed"])
@pytest.mark.parametrize("module", ["KORA/pipeline.py", "KORA/arguments.py", "KORA/seeding.py"])
def test_ctrl_c_while_the_modules_load_ends_the_command_at_once(tmp_path, command, module):
    """From the package's import on (before it, the interpreter's own start is all there is): no traceback, the
    process ends by SIGINT, as a shell's Ctrl-C ends a tool."""
    (tmp_path / "sitecustomize.py").write_text(SIGINT_AT_A_MODULE)
    run = (PIPELINE if command == "python3 -m" else [str(BUILD / "bin" / "kora-seed")]) + [
        SAMPLE, "-o", tmp_path / "out.jsonl", "--no-progress"]
    environment = pipeline_environment(SIGINT_AT=module)
    environment["PYTHONPATH"] = "%s:%s" % (tmp_path, environment["PYTHONPATH"])
    completed = subprocess.run([str(argument) for argument in run], capture_output=True, env=environment, cwd=ROOT,
                               timeout=60)
    assert completed.returncode == -signal.SIGINT and completed.stderr == b"", completed.stderr.decode()
    assert {path.name for path in tmp_path.iterdir()} <= {"__pycache__", "sitecustomize.py"}  # no output made
