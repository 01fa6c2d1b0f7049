"""The command as a user meets it: --help and its exit statuses, the summary JSON at every end that shows a
summary, the last line of a run that failed, the names of standard input and output, and the progress bar (on a
terminal) with and without tqdm, and when the run is stopped."""

import gzip
import json
import os
import pty
import re
import resource
import select
import signal
import subprocess
import time

import pytest

from conftest import PIPELINE, ROOT, SAMPLE, ending, pipeline, pipeline_environment, summary_counts

PROG = "python3 -m KORA.pipeline"
SAMPLE_TEXT = gzip.decompress(SAMPLE.read_bytes())
OLD = b'{"old": "summary"}\n'


def test_help_gives_the_exit_statuses_and_examples():
    completed = pipeline("--help")
    assert completed.returncode == 0 and completed.stderr == b""
    text = completed.stdout.decode()
    assert text.startswith("Usage: %s " % PROG)
    statuses = re.findall(r"^  (\d+(?:\+N)?) ", text.split("Exit status:\n")[1].split("\n\n")[0], re.MULTILINE)
    assert statuses == ["0", "1", "2", "3", "128+N", "141"]
    examples = re.findall(r"^  (%s .+)$" % re.escape(PROG), text.split("Examples:\n")[1], re.MULTILINE)
    assert len(examples) == 3 and any("--summary-json" in example for example in examples)
    assert pipeline("--version").returncode == 0


def _started(tmp_path, *arguments, **popen):
    """The pipeline on standard input, a pipe held open: the run waits for more until it is stopped."""
    return subprocess.Popen(PIPELINE + [str(argument) for argument in arguments], stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=pipeline_environment(),
                            cwd=ROOT, **popen)


def _stopped(tmp_path, out, *arguments):
    """A run stopped by SIGTERM once it has written some spills: (exit status, stderr)."""
    run = _started(tmp_path, "-", "-o", out, *arguments)
    try:
        run.stdin.write(SAMPLE_TEXT)
        run.stdin.flush()
        deadline = time.monotonic() + 60
        while not any(path.stat().st_size for path in tmp_path.glob(".%s.*.tmp" % out.name)):
            assert time.monotonic() < deadline and run.poll() is None
            time.sleep(0.01)
        run.send_signal(signal.SIGTERM)
        stderr = run.communicate(timeout=60)[1]
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    return run.returncode, stderr.decode()


def _limited_output(tmp_path, out, *arguments):
    """A run whose OUTPUT cannot grow past 1 MiB (RLIMIT_FSIZE): it fails mid-run, as on a full disk."""
    plain = tmp_path / "run.jsonl"
    plain.write_bytes(SAMPLE_TEXT)

    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    completed = subprocess.run(PIPELINE + [str(plain), "-o", str(out)] + [str(a) for a in arguments],
                               capture_output=True, env=pipeline_environment(), cwd=ROOT, timeout=120,
                               preexec_fn=limit)
    return completed.returncode, completed.stderr.decode()


def _processed(tmp_path, out, *arguments):
    completed = pipeline(SAMPLE, "-o", out, *arguments, timeout=120)
    return completed.returncode, completed.stderr.decode()


def _broken(tmp_path, out, *arguments):
    broken = tmp_path / "broken.jsonl.gz"
    broken.write_bytes(SAMPLE.read_bytes()[:100000])
    completed = pipeline(broken, "-o", out, *arguments, timeout=120)
    return completed.returncode, completed.stderr.decode()


@pytest.mark.parametrize("end, status, partial, last_line", [
    (_processed, 0, False, None),
    (_broken, 2, True, r"error: cannot read \S+broken\.jsonl\.gz at line 120: the gzip stream ends"),
    (_stopped, 143, True, r"stopped by SIGTERM: \S+out\.jsonl\.partial holds \d+ spills; to go on, seed the rest "
                          r"with .* --summary-json \S+summary\.json .*--skip \d+, then cat "),
    (_limited_output, 2, True, r"error: cannot write \S+out\.jsonl: File too large$"),
])
def test_summary_json_is_written_at_every_end_that_shows_a_summary(tmp_path, end, status, partial, last_line):
    out, summary = tmp_path / "out.jsonl", tmp_path / "summary.json"
    summary.write_bytes(OLD)
    code, stderr = end(tmp_path, out, "--summary-json", summary, "-q", "--no-progress")
    assert code == status, stderr
    value = json.loads(summary.read_text())
    text_counts = summary_counts(stderr)
    assert (value["exit_status"], value["partial"], value["format"]) == (status, partial, "kora-seed summary 1")
    assert value["counts"]["spills"] == text_counts["spills read"] > 0
    assert [value["counts"][key] for key in ("physics", "scifi_events", "seeds", "error_count")] == [
        text_counts[row] for row in ("physics spills", "SciFi events", "seeds written", "error records")]
    for tracker in "01":
        seeds = value["seeds_by_tracker"][tracker]
        row = re.search(r"^tracker %s +(\d+) seeds?: (\d+) helical, (\d+) straight$" % tracker, stderr, re.M)
        assert [seeds["helical"] + seeds["straight"], seeds["helical"], seeds["straight"]] == [
            int(number) for number in row.groups()]
    assert value["wall_seconds"] > 0 and value["inputs"] and value["output"] == str(out)
    if partial:
        # The line that says what went wrong is the last, after the summary, and the JSON has it too.
        assert re.match(r"%s: %s" % (re.escape(PROG), last_line), ending(stderr)), stderr
        assert value["ending"] == ending(stderr)[len(PROG) + 2:-1]
        assert re.search(r"^summary +partial, stopped by ", stderr, re.M)
        assert value["partial_reason"].startswith("stopped by ")
    else:
        assert value["ending"] is None and value["partial_reason"] is None
        assert value["nonfinite_lines"] == [{"input": str(SAMPLE), "line": 12}]
        assert [(entry["text"], entry["count"]) for entry in value["module_messages"]] == [
            ("No recon events found", 2)]
    assert sorted(path.name for path in tmp_path.iterdir() if path.name.startswith(".")) == []


@pytest.mark.parametrize("arguments, message", [
    # Refused as every file the run writes: never over an INPUT, OUTPUT or the plot.
    (["{sample}", "-o", "{tmp}/out.jsonl", "--summary-json", "{sample}"],
     "the summary JSON {sample} is the same file as INPUT {sample}"),
    (["{sample}", "-o", "{tmp}/out.jsonl", "--summary-json", "{tmp}/out.jsonl"],
     "the summary JSON {tmp}/out.jsonl is the same file as OUTPUT {tmp}/out.jsonl"),
    (["{sample}", "--plot", "{tmp}/s.png", "--summary-json", "{tmp}/s.png"],
     "the summary JSON {tmp}/s.png is the same file as the plot {tmp}/s.png"),
    # Not into the stream of OUTPUT.
    (["{sample}", "--summary-json", "-"], "the summary JSON - is written to standard output: OUTPUT goes there"),
    (["{sample}", "-o", "/dev/stdout", "--summary-json", "/proc/self/fd/1"],
     "the summary JSON /proc/self/fd/1 is written to standard output: OUTPUT goes there"),
    # A run that does not start leaves an existing file as it was.
    (["{sample}", "-o", "{tmp}/out.jsonl", "--datacards", "{tmp}/summary.json", "--summary-json",
      "{tmp}/other.json"], "datacards {tmp}/summary.json are not a JSON object"),
])
def test_summary_json_is_refused_as_the_other_files_a_run_writes(tmp_path, arguments, message):
    summary = tmp_path / "summary.json"
    summary.write_text("[]")
    values = {"tmp": tmp_path, "sample": SAMPLE}
    completed = pipeline(*[argument.format(**values) for argument in arguments], stdin=b"")
    assert completed.returncode == 2
    assert completed.stderr.decode() == "%s: error: %s\n" % (PROG, message.format(**values))
    assert summary.read_text() == "[]" and sorted(path.name for path in tmp_path.iterdir()) == ["summary.json"]


def test_summary_json_that_cannot_be_written_at_the_end_fails_the_run(tmp_path):
    completed = pipeline(SAMPLE, "-o", tmp_path / "out.jsonl", "--summary-json", "/dev/full", "-q")
    stderr = completed.stderr.decode()
    assert completed.returncode == 2, stderr
    assert ending(stderr) == "%s: error: cannot write summary JSON /dev/full: No space left on device\n" % PROG
    assert summary_counts(stderr)["spills read"] == 450


@pytest.mark.parametrize("arguments, stdin, expected", [
    # A run that wrote no spill shows no table of zeros.
    (["-n", "0"], None, "spills read      0\n"),
    # Standard input and output are named so, never "-".
    (["-"], b"\x1f\x8b\x08\x00broken", "%s: error: cannot read standard input at line 1: " % PROG),
    (["-"], b"[1, 2]\n", "%s: error: standard input is not a run of spills: its first line, line 1, is not a "
                         "JSON object\n" % PROG),
    (["-", "-o", "{tmp}/out.jsonl"], b"", "spills read      0\n"),
    (["--check", "-"], b"{}\n", "%s: checked 1 spill of standard input: 1 read, 0 refused\n" % PROG),
])
def test_short_ends_and_the_names_of_the_standard_streams(tmp_path, arguments, stdin, expected):
    arguments = [argument.format(tmp=tmp_path) for argument in arguments]
    if not arguments or arguments[0].startswith("-n"):
        arguments = [str(SAMPLE), "-o", str(tmp_path / "out.jsonl")] + arguments
    stderr = pipeline(*arguments, "-q", "--no-progress", stdin=stdin).stderr.decode()
    assert stderr.startswith(expected.format(tmp=tmp_path)), stderr
    assert stderr.count("\n") == 1 or expected.endswith(": "), stderr
    assert " - " not in stderr and "-:" not in stderr


def _on_a_terminal(arguments, env=None, stop_after=None):
    """The pipeline with its standard error a terminal (a pseudo-terminal): (exit status, what it showed).
    ``stop_after``: SIGTERM once that many bytes of OUTPUT (the last argument after -o) are written."""
    pid, fd = pty.fork()
    if pid == 0:  # the child: the pipeline, standard error the terminal, standard output a file
        try:
            os.environ.update(pipeline_environment())
            os.environ.update(env or {})
            os.chdir(ROOT)
            os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
            os.execv(PIPELINE[0], PIPELINE + [str(argument) for argument in arguments])
        finally:
            os._exit(127)
    shown, deadline, sent = b"", time.monotonic() + 120, stop_after is None
    out = arguments[arguments.index("-o") + 1] if "-o" in arguments else None
    while time.monotonic() < deadline:
        if not sent and any(path.stat().st_size >= stop_after for path in out.parent.glob(".%s.*.tmp" % out.name)):
            os.kill(pid, signal.SIGTERM)
            sent = True
        if select.select([fd], [], [], 0.01)[0]:
            try:
                data = os.read(fd, 1 << 16)
            except OSError:  # the child's end closed
                break
            if not data:
                break
            shown += data
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(status), shown.decode().replace("\r\n", "\n")


def test_a_stopped_run_leaves_its_progress_bar_where_it_stopped(tmp_path):
    pytest.importorskip("tqdm")
    run = tmp_path / "run.jsonl"
    run.write_bytes(SAMPLE_TEXT * 40)
    status, shown = _on_a_terminal([run, "-o", tmp_path / "out.jsonl", "-q"], stop_after=len(SAMPLE_TEXT))
    assert status == 143, shown
    bars = re.findall(r"\r *(\d+)%\|?[^\r\n]*? (\d+)/(\d+) ", shown)
    spills = summary_counts(shown)["spills read"]
    # Its last state is the spills written, short of the estimated total: no bar jumps to 100 %.
    assert bars and int(bars[-1][1]) == spills < int(bars[-1][2]) and int(bars[-1][0]) < 100, shown
    assert ending(shown).startswith("%s: stopped by SIGTERM: " % PROG)


@pytest.mark.parametrize("terminal, options, said", [
    (True, [], True),
    (True, ["--no-progress"], False),
    (True, ["-q"], True),  # -q hides the module's messages, not the bar
    (False, [], False),    # no bar where standard error is no terminal
])
def test_without_tqdm_the_run_says_once_that_it_shows_no_bar(tmp_path, terminal, options, said):
    (tmp_path / "tqdm.py").write_text("raise ImportError('no tqdm here')\n")
    env = {"PYTHONPATH": "%s:%s" % (tmp_path, pipeline_environment()["PYTHONPATH"])}
    arguments = [SAMPLE, "-o", tmp_path / "out.jsonl", *options]
    if terminal:
        status, shown = _on_a_terminal(arguments, env=env)
    else:
        completed = subprocess.run(PIPELINE + [str(argument) for argument in arguments], capture_output=True,
                                   env=dict(pipeline_environment(), **env), cwd=ROOT, timeout=120)
        status, shown = completed.returncode, completed.stderr.decode()
    assert status == 0, shown
    note = "%s: no progress bar: tqdm cannot be imported (Debian's python3-tqdm)\n" % PROG
    assert shown.count(note) == (1 if said else 0), shown


def test_summary_json_goes_to_standard_output_when_output_is_a_file(tmp_path):
    completed = pipeline(SAMPLE, "-o", tmp_path / "out.jsonl", "--summary-json", "-", "-q")
    assert completed.returncode == 0, completed.stderr.decode()
    assert json.loads(completed.stdout)["counts"]["spills"] == 450
