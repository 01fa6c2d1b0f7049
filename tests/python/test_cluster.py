"""python3 -m KORA.pipeline --scheduler: the run on a real Dask scheduler and its workers on 127.0.0.1.

Every cluster is made of child processes in their own process groups, killed whatever happens; every wait has
a deadline. A cluster costs a few seconds to start: the tests share them where they can.
"""

import contextlib
import gzip
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

from conftest import (BUILD, PIPELINE, ROOT, SAMPLE, pipeline as run_pipeline, pipeline_environment,
                      summary_lines, wait_for_output)
from spill_cases import SUMMARY_RUN_ROWS, deep_run_lines, summary_run_lines

distributed = pytest.importorskip("distributed")

# The test's own client (waiting for workers) runs on Debian's tornado, which warns about Dask's use of it.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

START_TIMEOUT = 60      # seconds for a scheduler or worker to come up
RUN_TIMEOUT = 180       # seconds for a pipeline run
CONNECT_TIMEOUT = "3s"  # the pipeline's connect and probe timeout in these tests

# Quiet, quick Dask processes: no dashboard, no memory monitor, only errors in the logs.
DASK_ENV = {"DASK_LOGGING__DISTRIBUTED": "error", "DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT": CONNECT_TIMEOUT}


# The Python directory of this build, as the pipeline imports it.
PROJECT = BUILD / "python"


def environment(python_path=PROJECT):
    """The environment of a Dask process or a run: the project imported from ``python_path`` (None: not at all)."""
    env = pipeline_environment(**DASK_ENV)
    if python_path is None:
        del env["PYTHONPATH"]
    else:
        env["PYTHONPATH"] = str(python_path)
    return env


def pipeline(*args, timeout=RUN_TIMEOUT):
    return run_pipeline(*args, env=DASK_ENV, timeout=timeout)


class Cluster:
    """A scheduler on 127.0.0.1 and its workers, each a child process in its own process group."""

    def __init__(self, directory):
        self.directory = directory
        self.scheduler_file = directory / "scheduler.json"
        self.processes = []
        self.workers = []
        self.address = None

    def _start(self, arguments, env, log_name):
        with open(self.directory / log_name, "ab") as log:
            process = subprocess.Popen([sys.executable, "-m", "dask", *arguments], env=env, cwd=self.directory,
                                       stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                       start_new_session=True)
        self.processes.append(process)
        return process

    def start_scheduler(self):
        self._start(["scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                     "--scheduler-file", str(self.scheduler_file)], environment(), "scheduler.log")
        deadline = time.monotonic() + START_TIMEOUT
        while self.address is None:
            assert time.monotonic() < deadline, (self.directory / "scheduler.log").read_text()
            time.sleep(0.1)
            with contextlib.suppress(OSError, ValueError, KeyError):
                self.address = json.loads(self.scheduler_file.read_text())["address"]

    def add_workers(self, count, python_path=PROJECT):
        """Start ``count`` workers (one thread each), the project imported from ``python_path`` (as
        ``environment`` takes it), and wait until the scheduler has them all."""
        for _ in range(count):
            name = "worker-%d" % len(self.workers)
            self.workers.append(self._start(
                ["worker", "--scheduler-file", str(self.scheduler_file), "--name", name, "--nthreads", "1",
                 "--nworkers", "1", "--no-nanny", "--no-dashboard", "--memory-limit", "0",
                 "--death-timeout", str(START_TIMEOUT)],
                environment(python_path), name + ".log"))
        with distributed.Client(self.address, timeout=START_TIMEOUT) as client:
            client.wait_for_workers(len(self.workers), timeout=START_TIMEOUT)

    def kill(self, process):
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGKILL)
        process.wait(timeout=START_TIMEOUT)

    def stop(self):
        for process in reversed(self.processes):
            self.kill(process)


@contextlib.contextmanager
def dask_cluster(directory, workers=2):
    cluster = Cluster(directory)
    try:
        cluster.start_scheduler()
        if workers:
            cluster.add_workers(workers)
        yield cluster
    finally:
        cluster.stop()


@pytest.fixture(scope="module")
def two_workers(tmp_path_factory):
    with dask_cluster(tmp_path_factory.mktemp("cluster")) as cluster:
        yield cluster


@pytest.fixture(scope="module")
def serial(tmp_path_factory):
    """The -j 1 output of the sample run, and its stderr."""
    output = tmp_path_factory.mktemp("serial") / "serial.jsonl"
    completed = pipeline(SAMPLE, "-o", output)
    assert completed.returncode == 0, completed.stderr.decode()
    return output.read_bytes(), completed.stderr.decode()


@pytest.mark.parametrize("batch_size", [1, 64, 1000])
def test_cluster_output_is_that_of_one_job(two_workers, serial, tmp_path, batch_size):
    """Plain, batched by --batch-size; gzip (batch size 64), batched by its members: the same bytes as -j 1's."""
    expected, serial_stderr = serial
    packed = batch_size == 64
    output, plot = tmp_path / ("cluster.jsonl.gz" if packed else "cluster.jsonl"), tmp_path / "seeds.png"
    where = ["--scheduler", two_workers.address] if batch_size != 64 \
        else ["--scheduler-file", two_workers.scheduler_file]
    completed = pipeline(SAMPLE, "-o", output, "--batch-size", batch_size, "--plot", plot, *where)
    stderr = completed.stderr.decode()
    assert completed.returncode == 0, stderr
    assert "Traceback" not in stderr
    if packed:
        assert pipeline(SAMPLE, "-o", tmp_path / "serial.jsonl.gz").returncode == 0
        assert output.read_bytes() == (tmp_path / "serial.jsonl.gz").read_bytes()
    assert (gzip.decompress(output.read_bytes()) if packed else output.read_bytes()) == expected
    assert summary_lines(stderr) == summary_lines(serial_stderr)
    assert plot.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")


def test_cluster_numbers_lines_as_one_job_across_blank_lines(two_workers, tmp_path):
    """Blank lines inside and between batches count in the line numbers of the summary's error records."""
    lines = [b"{}", b"", b"not json", b"  ", b"", b"", b"[1]", b"{\r", b"", b'"text"', b"{}}", b"{}"]
    run = tmp_path / "run.jsonl"
    run.write_bytes(b"\n".join(lines) + b"\n")
    expected = pipeline(run, "-o", tmp_path / "serial.jsonl")
    assert expected.returncode == 0, expected.stderr.decode()
    completed = pipeline(run, "-o", tmp_path / "cluster.jsonl", "--batch-size", "2",
                         "--scheduler", two_workers.address)
    assert completed.returncode == 0, completed.stderr.decode()
    assert (tmp_path / "cluster.jsonl").read_bytes() == (tmp_path / "serial.jsonl").read_bytes()
    assert summary_lines(completed.stderr.decode()) == summary_lines(expected.stderr.decode())
    assert "  line 8: " in completed.stderr.decode()


def test_cluster_seeds_lines_too_long_and_lines_that_look_like_them_as_one_job(two_workers, tmp_path):
    """Lines too long among spills and among data lines that start with a NUL byte, a stretch of blank lines
    longer than a batch holds: the output and the summary of -j 1."""
    spill = b'{"daq_event_type": "physics_event", "run_number": 3}'
    huge = b'{"padding": "%s"}' % (b"x" * 5000)
    lines = [spill, huge, b"\x00long line:", b"\x00long line:5:0", spill, huge, b"\x00", huge]
    run = tmp_path / "run.jsonl"
    run.write_bytes(b"\n".join(lines[:4]) + b"\n" * (3 << 16) + b"\n".join(lines[4:]))
    expected = pipeline(run, "-o", tmp_path / "serial.jsonl", "--max-spill-bytes", "4096")
    assert expected.returncode == 0, expected.stderr.decode()
    completed = pipeline(run, "-o", tmp_path / "cluster.jsonl", "--max-spill-bytes", "4096", "--batch-size", "3",
                         "--scheduler", two_workers.address)
    stderr = completed.stderr.decode()
    assert completed.returncode == 0, stderr
    assert (tmp_path / "cluster.jsonl").read_bytes() == (tmp_path / "serial.jsonl").read_bytes()
    assert summary_lines(stderr) == summary_lines(expected.stderr.decode())
    assert "more than --max-spill-bytes 4096" in stderr and "  line 3: Failed to parse JSON" in stderr


def test_a_batch_holds_no_long_stretch_of_blank_lines(tmp_path):
    """Blank lines between two spills travel with a batch up to BATCH_BLANK_LINES; a longer stretch ends it."""
    from KORA.cluster import BATCH_BLANK_LINES, _batches
    from KORA.runio import RunReader

    spill = b'{"daq_event_type": "end_of_run"}\n'
    run = tmp_path / "run.jsonl"
    run.write_bytes(spill + b"\n" * (20 * BATCH_BLANK_LINES) + spill + spill + b"\n" * BATCH_BLANK_LINES + spill)
    reader = RunReader(str(run))
    try:
        batches = [(first, last, len(block)) for first, last, block, _, _ in _batches(reader, 200)]
    finally:
        reader.close()
    second = 20 * BATCH_BLANK_LINES + 2
    assert batches == [(1, 1, len(spill)),
                       (second, second + 2 + BATCH_BLANK_LINES, 3 * len(spill) + BATCH_BLANK_LINES)]


@pytest.mark.parametrize("size", [1, 2, 200])
def test_batches_across_inputs_number_their_lines_as_the_run_does(tmp_path, size):
    """Inputs that end without a line end or start with blank lines (which are in no block of the reader's):
    the lines of each batch, numbered from its first, are the run's spills, numbered as the run numbers them."""
    from KORA.blocklines import block_spills
    from KORA.cluster import _batches
    from KORA.inputs import RunInputs

    contents = [b'{}\n\n{"x": 1}', b'\n\n{"y": 2}\n  \n{}\r\n', b'\n{"z": 3}\n']
    paths = []
    for index, content in enumerate(contents):
        paths.append(str(tmp_path / ("%d.jsonl" % index)))
        Path(paths[-1]).write_bytes(content)
    reader = RunInputs(paths)
    try:
        batches = list(_batches(reader, size))
    finally:
        reader.close()
    reader = RunInputs(paths)
    try:
        expected = list(reader)
    finally:
        reader.close()
    seen = [spill for first, _, block, long_lines, _ in batches for spill in block_spills(first, block, long_lines)]
    assert seen == expected == [(1, b"{}"), (3, b'{"x": 1}'), (6, b'{"y": 2}'), (8, b"{}"), (10, b'{"z": 3}')]
    assert [(first, last) for first, last, _, _, _ in batches] == \
        [[(1, 10)], [(1, 3), (6, 8), (10, 10)], [(n, n) for n, _ in expected]][[200, 2, 1].index(size)]


def test_cluster_summary_shows_seeds_by_tracker_and_non_finite_seeds_as_one_job(two_workers, tmp_path):
    """The rows by tracker and of non-finite seeds add up from batches of two spills in input order."""
    run = tmp_path / "run.jsonl"
    run.write_bytes(b"\n".join(summary_run_lines()) + b"\n")
    expected = pipeline(run, "-o", tmp_path / "serial.jsonl")
    assert expected.returncode == 0, expected.stderr.decode()
    completed = pipeline(run, "-o", tmp_path / "cluster.jsonl", "--batch-size", "2",
                         "--scheduler", two_workers.address)
    stderr = completed.stderr.decode()
    assert completed.returncode == 0, stderr
    assert (tmp_path / "cluster.jsonl").read_bytes() == (tmp_path / "serial.jsonl").read_bytes()
    assert summary_lines(stderr) == summary_lines(expected.stderr.decode())
    lines = stderr.splitlines()
    start = lines.index(SUMMARY_RUN_ROWS[0])
    assert lines[start:start + len(SUMMARY_RUN_ROWS)] == SUMMARY_RUN_ROWS


def test_cluster_reads_spills_as_deep_as_the_module_reads(two_workers, tmp_path):
    """Spills nested to the module's limit, with error records that the workers read back from their text."""
    from KORA import _converter
    run = tmp_path / "deep.jsonl"
    run.write_text("\n".join(deep_run_lines(_converter.NESTING_LIMIT)) + "\n")
    expected = pipeline(run, "-o", tmp_path / "serial.jsonl")
    assert expected.returncode == 0, expected.stderr.decode()
    completed = pipeline(run, "-o", tmp_path / "cluster.jsonl", "--batch-size", "2",
                         "--scheduler", two_workers.address)
    stderr = completed.stderr.decode()
    assert completed.returncode == 0, stderr
    assert "Traceback" not in stderr and "RecursionError" not in stderr
    assert (tmp_path / "cluster.jsonl").read_bytes() == (tmp_path / "serial.jsonl").read_bytes()
    assert summary_lines(stderr) == summary_lines(expected.stderr.decode())
    assert "  line 1: earlier failure" in stderr

def test_killing_a_worker_mid_run_loses_nothing(serial, tmp_path):
    expected, serial_stderr = serial
    output = tmp_path / "cluster.jsonl"
    with dask_cluster(tmp_path) as cluster:
        # Batches of one spill: hundreds of tasks, so the run is still going when the first results are out.
        run = subprocess.Popen(PIPELINE + [str(SAMPLE), "-o", str(output),
                                           "--scheduler", cluster.address, "--batch-size", "1"],
                               env=environment(), cwd=ROOT, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            wait_for_output(run, output, RUN_TIMEOUT, "a worker could be killed")
            cluster.kill(cluster.workers[0])
            _, stderr = run.communicate(timeout=RUN_TIMEOUT)
        finally:
            run.kill()
            run.wait()
    stderr = stderr.decode()
    assert run.returncode == 0, stderr
    assert output.read_bytes() == expected
    assert summary_lines(stderr) == summary_lines(serial_stderr)


def free_port():
    import socket
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.mark.parametrize("where, message", [
    (["--scheduler", "tcp://127.0.0.1:{port}"], "cannot reach the Dask scheduler at tcp://127.0.0.1:{port}: "),
    # Protocols that cannot reach a scheduler from here.
    (["--scheduler", "ucx://127.0.0.1:{port}"], "cannot reach the Dask scheduler at ucx://127.0.0.1:{port}: Dask's "
                                                "ucx:// protocol needs a module that this Python does not have "
                                                "(ModuleNotFoundError: No module named 'ucp')"),
    (["--scheduler", "inproc://127.0.0.1/1/1"], "cannot reach the Dask scheduler at inproc://127.0.0.1/1/1: an "
                                                "inproc:// address reaches only a scheduler in the same process"),
    (["--scheduler", "udp://127.0.0.1:{port}"], "cannot reach the Dask scheduler at udp://127.0.0.1:{port}: Dask "
                                                "has no protocol udp:// (it has inproc://, tcp://, tls://, "),
    (["--scheduler-file", "{tmp}/absent.json"], "cannot read scheduler file {tmp}/absent.json: "),
    (["--scheduler-file", "{tmp}/text.json"], "scheduler file {tmp}/text.json is not JSON"),
    (["--scheduler-file", "/dev/zero"], "cannot read scheduler file /dev/zero: more than 1 MiB, the most a scheduler "
                                        "file may hold\n"),
])
def test_unreachable_scheduler_exits_2_with_one_line(tmp_path, where, message):
    (tmp_path / "text.json").write_text("tcp://127.0.0.1:8786")
    (tmp_path / "out.jsonl").write_text("old\n")
    values = {"port": free_port(), "tmp": tmp_path}
    completed = pipeline(SAMPLE, "-o", tmp_path / "out.jsonl", *[w.format(**values) for w in where], timeout=60)
    stderr = completed.stderr.decode()
    assert completed.returncode == 2, stderr
    assert stderr.count("\n") == 1 and "Traceback" not in stderr, stderr
    assert stderr.startswith("python3 -m KORA.pipeline: error: " + message.format(**values)), stderr
    # The scheduler is reached before OUTPUT is touched: it keeps its content, no other file appears.
    assert (tmp_path / "out.jsonl").read_text() == "old\n"
    assert sorted(path.name for path in tmp_path.iterdir()) == ["out.jsonl", "text.json"]


def test_workers_that_cannot_import_the_module(serial, tmp_path):
    expected, _ = serial
    with dask_cluster(tmp_path, workers=0) as cluster:
        completed = pipeline(SAMPLE, "-o", tmp_path / "out.jsonl", "--scheduler", cluster.address, timeout=60)
        stderr = completed.stderr.decode()
        assert completed.returncode == 2, stderr
        assert stderr == "python3 -m KORA.pipeline: error: the Dask scheduler at %s has no worker " \
                         "(none joined within 3 s)\n" % cluster.address

        # A worker without the project on its path: not one worker can run the module.
        cluster.add_workers(1, python_path=None)
        completed = pipeline(SAMPLE, "-o", tmp_path / "out.jsonl", "--scheduler", cluster.address, timeout=60)
        stderr = completed.stderr.decode()
        assert completed.returncode == 2, stderr
        assert stderr.count("\n") == 1 and "Traceback" not in stderr, stderr
        assert stderr.startswith("python3 -m KORA.pipeline: error: no worker of the Dask scheduler at %s "
                                 "can import KORA.MapCppTrackerPRSeed (" % cluster.address), stderr
        assert "No module named 'KORA'" in stderr

        # With one that can, the run goes to that one only, with a warning about the other.
        cluster.add_workers(1)
        completed = pipeline(SAMPLE, "-o", tmp_path / "out.jsonl", "--scheduler", cluster.address,
                             "--batch-size", "10", timeout=RUN_TIMEOUT)
        stderr = completed.stderr.decode()
        assert completed.returncode == 0, stderr
        assert "warning: 1 of 2 workers cannot import KORA.MapCppTrackerPRSeed and get no batch" in stderr
        assert (tmp_path / "out.jsonl").read_bytes() == expected


@pytest.mark.parametrize("stop", [signal.SIGKILL, signal.SIGSTOP], ids=["killed", "stopped"])
def test_a_scheduler_lost_while_its_workers_are_probed(tmp_path, stop):
    """The only worker is stopped, so that its probe waits; the scheduler is then killed or stopped: the run
    says it lost the scheduler, not that no worker can import the module."""
    output = tmp_path / "out.jsonl"
    output.write_bytes(b"old\n")
    with dask_cluster(tmp_path, workers=1) as cluster:
        os.kill(cluster.workers[0].pid, signal.SIGSTOP)
        run = subprocess.Popen(PIPELINE + [str(SAMPLE), "-o", str(output), "--scheduler", cluster.address],
                               env=environment(), cwd=ROOT, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            with distributed.Client(cluster.address, timeout=START_TIMEOUT) as client:
                deadline = time.monotonic() + START_TIMEOUT
                while not any(str(key).startswith("kora-probe-")
                              for keys in client.processing().values() for key in keys):
                    assert time.monotonic() < deadline and run.poll() is None
                    time.sleep(0.05)
            os.kill(cluster.processes[0].pid, stop)
            _, stderr = run.communicate(timeout=60)
        finally:
            run.kill()
            run.wait()
    stderr = stderr.decode()
    assert run.returncode == 2, stderr
    assert stderr == "python3 -m KORA.pipeline: error: lost the Dask scheduler at %s (while probing its workers)\n" \
        % cluster.address
    assert output.read_bytes() == b"old\n"


def test_cluster_messages_and_errors_name_the_lines_past_the_first_block(two_workers, serial, tmp_path):
    """The module's messages, caught on the workers, and the error records come with the lines of the file,
    also past the first 64 KiB (the block the reader reads ahead), as in serial and -j runs."""
    run = tmp_path / "run.jsonl"
    run.write_bytes(gzip.decompress(SAMPLE.read_bytes()) * 2 + b'{"daq_event_type": "physics_event"}\n{\n')
    runs = {}
    for name, arguments in (("serial", []), ("jobs", ["-j", "2"]),
                            ("cluster", ["--scheduler", two_workers.address, "--batch-size", "64"])):
        completed = pipeline(run, "-o", tmp_path / ("%s.jsonl" % name), "-v", *arguments)
        stderr = completed.stderr.decode()
        assert completed.returncode == 0, stderr
        assert "Traceback" not in stderr
        runs[name] = stderr
    for stderr in runs.values():
        shown = [line for line in stderr.splitlines() if line.endswith("No recon events found")]
        assert shown == ["python3 -m KORA.pipeline: line %d: No recon events found" % number
                         for number in (6, 366, 456, 816, 901)]
        assert "  5x No recon events found (lines 6, 366, 456, 816, 901)" in stderr
        assert "  line 902: Failed to parse JSON" in stderr
    assert summary_lines(runs["cluster"]) == summary_lines(runs["serial"]) == summary_lines(runs["jobs"])


def _stop_a_cluster_run(tmp_path, cluster, stop):
    """A run on ``cluster`` with an existing OUTPUT, stopped by ``stop()`` once its first lines are written:
    (exit status, stderr, seconds from the stop to the end)."""
    output = tmp_path / "out.jsonl"
    output.write_bytes(b"old\n")
    run = subprocess.Popen(PIPELINE + [str(SAMPLE), "-o", str(output), "--scheduler", cluster.address,
                                       "--batch-size", "1", "--no-progress", "-q"],
                           env=environment(), cwd=ROOT, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        wait_for_output(run, output, RUN_TIMEOUT, "it could be stopped")
        stop(run)
        stopped = time.monotonic()
        _, stderr = run.communicate(timeout=RUN_TIMEOUT)
        seconds = time.monotonic() - stopped
    finally:
        run.kill()
        run.wait()
    assert output.read_bytes() == b"old\n"
    return run.returncode, stderr.decode(), seconds


@pytest.mark.parametrize("what", ["workers", "scheduler", "stopped scheduler", "SIGTERM"])
def test_a_cluster_run_that_loses_its_cluster_or_is_stopped(tmp_path, what):
    with dask_cluster(tmp_path, workers=1) as cluster:
        stops = {"workers": lambda run: cluster.kill(cluster.workers[0]),
                 "scheduler": lambda run: cluster.kill(cluster.processes[0]),
                 # It keeps its connections open and answers nothing.
                 "stopped scheduler": lambda run: os.kill(cluster.processes[0].pid, signal.SIGSTOP),
                 "SIGTERM": lambda run: run.send_signal(signal.SIGTERM)}
        status, stderr, seconds = _stop_a_cluster_run(tmp_path, cluster, stops[what])
    last_line = stderr.splitlines()[-1]  # after the summary: what went wrong
    assert "Traceback" not in stderr and " - ERROR - " not in stderr, stderr
    assert "summary          partial, stopped by " in stderr, stderr
    if what == "SIGTERM":
        assert status == 128 + signal.SIGTERM, stderr
        assert re.match(r"python3 -m KORA\.pipeline: stopped by SIGTERM: \S+/out\.jsonl\.partial holds \d+ spills",
                        last_line), stderr
        assert (tmp_path / "out.jsonl.partial").exists()
        return
    assert status == 2, stderr
    assert not (tmp_path / "out.jsonl.partial").exists()
    # Within the connect timeout (3 s here) and a little more.
    assert seconds < 20, "%.1f s" % seconds
    if what == "workers":
        assert re.match(r"python3 -m KORA\.pipeline: error: every worker of the Dask scheduler at \S+ is gone "
                        r"\(none for 3 s, at lines \d+ to \d+\)$", last_line), stderr
    else:
        assert re.match(r"python3 -m KORA\.pipeline: error: lost the Dask scheduler at \S+ \(at lines \d+ to \d+\)$",
                        last_line), stderr


def test_a_scheduler_stopped_while_the_client_reads_its_input(tmp_path):
    """The client, waiting for more of its standard input, next asks the cluster's size (every 2 s) of a
    scheduler stopped meanwhile: the scheduler is lost, as while a batch is waited for."""
    lines = gzip.decompress(SAMPLE.read_bytes()).splitlines(keepends=True)
    output = tmp_path / "out.jsonl"
    output.write_bytes(b"old\n")
    with dask_cluster(tmp_path, workers=1) as cluster:
        run = subprocess.Popen(PIPELINE + ["-", "-o", str(output), "--scheduler", cluster.address,
                                           "--batch-size", "1", "--no-progress", "-q"],
                               env=environment(), cwd=ROOT, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
        try:
            run.stdin.write(b"".join(lines[:300]))  # more than the reader reads at once
            run.stdin.flush()
            deadline = time.monotonic() + RUN_TIMEOUT
            while sum(path.read_bytes().count(b"\n") for path in tmp_path.glob(".out.jsonl.*.tmp")) < 250:
                assert time.monotonic() < deadline and run.poll() is None
                time.sleep(0.05)
            time.sleep(3)  # the client waits for input for longer than its interval between two looks at the size
            os.kill(cluster.processes[0].pid, signal.SIGSTOP)
            run.stdin.write(b"".join(lines[300:305]))  # within a pipe's buffer: written at once
            _, stderr = run.communicate(timeout=60)
        finally:
            run.kill()
            run.wait()
    stderr = stderr.decode()
    assert run.returncode == 2, stderr
    assert "Traceback" not in stderr, stderr
    match = re.match(r"python3 -m KORA\.pipeline: error: lost the Dask scheduler at \S+ \(at lines (\d+) to \1\)$",
                     stderr.splitlines()[-1])
    assert match and int(match.group(1)) > 1, stderr
    assert output.read_bytes() == b"old\n"
    assert not (tmp_path / "out.jsonl.partial").exists()


def test_cluster_seeds_several_inputs_as_one_job(two_workers, tmp_path):
    """Several INPUTs, the second gzip: the output and the summary (its lines named FILE:LINE) of -j 1."""
    first, second = tmp_path / "a.jsonl", tmp_path / "b.jsonl.gz"
    first.write_bytes(b'{}\n\nnot json\n{"daq_event_type": "physics_event"}\n')
    second.write_bytes(gzip.compress(b'\n{"run_number": 1.5}\n{}\n'))
    expected = pipeline(first, second, "-o", tmp_path / "serial.jsonl")
    assert expected.returncode == 0, expected.stderr.decode()
    completed = pipeline(first, second, "-o", tmp_path / "cluster.jsonl", "--batch-size", "2",
                         "--scheduler", two_workers.address)
    stderr = completed.stderr.decode()
    assert completed.returncode == 0, stderr
    assert (tmp_path / "cluster.jsonl").read_bytes() == (tmp_path / "serial.jsonl").read_bytes()
    assert summary_lines(stderr) == summary_lines(expected.stderr.decode())
    assert "  %s:3: " % first in stderr and "  %s:2: " % second in stderr
    assert "%s:4: No recon events found" % first in stderr


class Link:
    """A TCP proxy on 127.0.0.1 to the scheduler at ``address`` that passes at most ``rate`` bytes a second each
    way on each connection (None: as fast as it can), as a slow network between the pipeline and the cluster
    would; ``sent`` counts the bytes that the pipeline sent through it."""

    def __init__(self, address, rate=None):
        host, port = address.rsplit("/", 1)[-1].rsplit(":", 1)
        self.target, self.rate = (host, int(port)), rate
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.address = "tcp://127.0.0.1:%d" % self.listener.getsockname()[1]
        self.sockets = []
        self.sent = 0
        self._lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                near, _ = self.listener.accept()
                far = socket.create_connection(self.target)
            except OSError:
                return
            self.sockets += [near, far]
            for source, sink in ((near, far), (far, near)):
                threading.Thread(target=self._pass, args=(source, sink, source is near), daemon=True).start()

    def _pass(self, source, sink, from_pipeline):
        try:
            while True:
                data = source.recv(max(1, self.rate // 50) if self.rate else 1 << 16)
                if not data:
                    break
                sink.sendall(data)
                if from_pipeline:
                    with self._lock:
                        self.sent += len(data)
                if self.rate:
                    time.sleep(len(data) / self.rate)
        except OSError:
            pass
        for end in (source, sink):
            with contextlib.suppress(OSError):
                end.shutdown(socket.SHUT_RDWR)

    def close(self):
        self.listener.close()
        for end in self.sockets:
            end.close()


def test_cluster_waits_for_a_result_as_long_as_its_transfer_takes(two_workers, serial, tmp_path):
    """Through a link of 2 MB/s, each result of the default batches (about a megabyte) takes about half a
    second to arrive: the run waits for them, never cancelling a transfer and starting it again."""
    expected, serial_stderr = serial
    link = Link(two_workers.address, 2_000_000)
    try:
        # A few seconds; a client that cancels a fetch at a timeout of its own waits here for ever.
        completed = pipeline(SAMPLE, "-o", tmp_path / "cluster.jsonl", "--scheduler", link.address, timeout=60)
    finally:
        link.close()
    stderr = completed.stderr.decode()
    assert completed.returncode == 0, stderr
    assert "Traceback" not in stderr, stderr
    assert (tmp_path / "cluster.jsonl").read_bytes() == expected
    assert summary_lines(stderr) == summary_lines(serial_stderr)


def test_cluster_sends_the_datacards_once(two_workers, tmp_path):
    """Datacards of some 4 MB on a run of 23 batches: the pipeline sends them to the scheduler once, not with each
    batch (the client and the scheduler grew by a copy a batch in flight, and the run slowed down)."""
    cards = tmp_path / "cards.json"
    cards.write_text(json.dumps({"geometry": "test", "table": list(range(500_000))}))
    expected = pipeline(SAMPLE, "-o", tmp_path / "serial.jsonl", "--datacards", cards)
    assert expected.returncode == 0, expected.stderr.decode()
    link = Link(two_workers.address)
    try:
        completed = pipeline(SAMPLE, "-o", tmp_path / "cluster.jsonl", "--datacards", cards, "--batch-size", "20",
                             "--scheduler", link.address)
    finally:
        link.close()
    stderr = completed.stderr.decode()
    assert completed.returncode == 0, stderr
    assert (tmp_path / "cluster.jsonl").read_bytes() == (tmp_path / "serial.jsonl").read_bytes()
    assert summary_lines(stderr) == summary_lines(expected.stderr.decode())
    spills = len(gzip.decompress(SAMPLE.read_bytes()))
    assert link.sent < cards.stat().st_size + 2 * spills, "%d bytes sent" % link.sent


def patched_build(directory, how):
    """A copy of this build's Python directory in ``directory``, changed as ``how`` says: as a worker of
    another build (or another copy of the package) would import it."""
    copy = directory / "other-build"
    shutil.copytree(PROJECT, copy, ignore=shutil.ignore_patterns("__pycache__"))
    if how == "native":  # a byte past the end of an extension module: it loads and runs as before
        module = next((copy / "KORA").glob("_converter*.so"))
        module.write_bytes(module.read_bytes() + b"\0")
    elif how == "source":
        with open(copy / "KORA" / "seeding.py", "a") as source:
            source.write("# patched\n")
    else:
        version = copy / "KORA" / "_version.py"
        version.write_text(re.sub(r'__version__ = "[^"]*"', '__version__ = "0.0.0-other"', version.read_text()))
    return copy


OTHER_BUILD = r"runs another build of KORA \(([^ ,]+), build [0-9a-f]{16}; here [^ ,]+, build [0-9a-f]{16}\)"


@pytest.mark.parametrize("how", ["native", "source", "version"])
def test_a_worker_of_another_build_is_refused(tmp_path, how):
    """Beside a worker of this build, one whose copy of the package differs: the run refuses to start, naming
    that worker, before OUTPUT is touched."""
    other = patched_build(tmp_path, how)
    output = tmp_path / "out.jsonl"
    output.write_bytes(b"old\n")
    with dask_cluster(tmp_path, workers=1) as cluster:
        cluster.add_workers(1, python_path=other)
        completed = pipeline(SAMPLE, "-o", output, "--scheduler", cluster.address, "--batch-size", "10",
                             timeout=RUN_TIMEOUT)
        stranger = cluster.workers[1].pid
    stderr = completed.stderr.decode()
    assert completed.returncode == 2, stderr
    assert stderr.count("\n") == 1 and "Traceback" not in stderr, stderr
    match = re.match(r"python3 -m KORA\.pipeline: error: the worker tcp://127\.0\.0\.1:\d+ \(\S+ pid %d\) "
                     r"of the Dask scheduler at %s %s$" % (stranger, re.escape(cluster.address), OTHER_BUILD),
                     stderr.rstrip("\n"))
    assert match, stderr
    assert (match.group(1) == "0.0.0-other") == (how == "version"), stderr
    assert output.read_bytes() == b"old\n"


def test_a_worker_of_another_build_that_joins_mid_run_is_refused(tmp_path):
    """A worker of another build joins after the probe and the one of this build dies: every batch left goes
    to the stranger, which refuses to seed it; the run ends with exit status 2, naming it."""
    other = patched_build(tmp_path, "native")
    output = tmp_path / "out.jsonl"
    with dask_cluster(tmp_path, workers=1) as cluster:
        run = subprocess.Popen(PIPELINE + [str(SAMPLE), "-o", str(output), "--scheduler", cluster.address,
                                           "--batch-size", "1", "--no-progress", "-q"],
                               env=environment(), cwd=ROOT, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            wait_for_output(run, output, RUN_TIMEOUT, "a worker could join")
            os.kill(run.pid, signal.SIGSTOP)  # no batch is fetched while the workers change
            cluster.add_workers(1, python_path=other)
            cluster.kill(cluster.workers[0])
            os.kill(run.pid, signal.SIGCONT)
            _, stderr = run.communicate(timeout=RUN_TIMEOUT)
            stranger = cluster.workers[1].pid
        finally:
            run.kill()
            run.wait()
    stderr = stderr.decode()
    assert run.returncode == 2, stderr
    assert "Traceback" not in stderr, stderr
    assert re.match(r"python3 -m KORA\.pipeline: error: the worker tcp://127\.0\.0\.1:\d+ \(\S+ pid %d\) "
                    r"of the Dask scheduler at %s %s \(at lines \d+ to \d+\)$"
                    % (stranger, re.escape(cluster.address), OTHER_BUILD), stderr.splitlines()[-1]), stderr
    assert not output.exists()
