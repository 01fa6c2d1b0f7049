"""The start-up tricks: a short run (a spill to a file) and --help with each of them and with the standard
library's form in its place, taking turns (wall time, and the instructions callgrind counts where Valgrind is
installed)."""

import re
import shutil
import subprocess

from sections.common import PYTHON, run_child

REPEAT = 40


# The start-up tricks weighed against the standard library's form, each one a change made in the timed process
# before the pipeline is imported: (what is timed, the change). A trick stays only where it saves more than 2 ms a
# run. The pipeline keeps all three: errors.exit_process (the end without the interpreter's teardown), its own
# temporary file (tempfile.mkstemp's work done by hand, to spare the import of tempfile, which imports shutil and
# random) and its own help width (shutil.get_terminal_size's, to spare argparse's import of shutil, with bz2,
# lzma and fnmatch). On a short run (13 cores of a loaded machine, --only startup --repeat 40), each standard
# form in the place of its trick, the others kept: sys.exit +11.2 M instructions (+6.4 ms best of 40), mkstemp
# +10.5 M (+5.0 ms), argparse's width +5.6 M (+3.3 ms); without the last two the peak memory is 0.6 MiB higher.
STARTUP_CHANGES = [
    ("sys.exit in the place of errors.exit_process", "import KORA.errors\nKORA.errors.exit_process = sys.exit\n"),
    ("tempfile.mkstemp in the place of the temporary file by hand", """\
import KORA.whole_files as whole_files
def create_temporary(directory, name):
    import tempfile
    pid = os.getpid()
    prefix = ".%s.%d-%d-%s." % (whole_files._temporary_stem(directory, name), pid,
                                whole_files._start_time(pid) or 0, whole_files._host())
    return tempfile.mkstemp(suffix=".tmp", prefix=prefix, dir=directory)
whole_files.create_temporary = create_temporary
"""),
    ("argparse's own help width in the place of the one by hand", """\
import argparse
import KORA.arguments
KORA.arguments._HelpFormatter = argparse.HelpFormatter
"""),
]
# The last two standard forms at once: the imports of shutil and tempfile, which the two tricks spare together.
STARTUP_CHANGES.append(("mkstemp and argparse's own width together", STARTUP_CHANGES[1][1] + STARTUP_CHANGES[2][1]))


def startup_command(change, arguments):
    """The pipeline as build/bin/kora-seed starts it, ``change`` (code) made first."""
    code = ("import _signal\nimport os\nimport sys\n" + change +
            "from KORA.errors import exit_process\nfrom KORA.pipeline import main\n"
            "exit_process(main(prog='kora-seed'))\n")
    return [PYTHON, "-c", code] + arguments


def instructions(command, env):
    """The instructions that callgrind counts in the process of ``command`` (not its children)."""
    completed = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + command,
                               env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    match = re.search(r"Collected\s*:\s*([0-9]+)", completed.stderr)
    return int(match.group(1)) if completed.returncode == 0 and match else None


def run(context):
    """A short run and --help with each start-up trick and with the standard library's form, taking turns: the
    best wall time of each, its difference from the pipeline as it is, and the instructions that callgrind
    counts (a close call's figure, steady on a loaded machine)."""
    repeat = REPEAT // 4 if context.quick else REPEAT
    env, workdir = context.env, context.workdir
    tiny = workdir / "tiny_run.jsonl"
    tiny.write_text('{"daq_event_type": "physics_event", "run_number": 1, "spill_number": 1}\n')
    out = workdir / "tiny_out.jsonl"
    cases = [("short run", [str(tiny), "-o", str(out), "--no-progress"]), ("--help", ["--help"])]
    variants = [("the pipeline as it is", "")] + STARTUP_CHANGES
    best = {}
    for _ in range(repeat):
        for case, arguments in cases:
            for name, change in variants:
                seconds, _, _ = run_child(startup_command(change, arguments), env, outputs=[out])
                best[case, name] = min(best.get((case, name), float("inf")), seconds)
    counted = shutil.which("valgrind") is not None
    print("Start-up: the pipeline (kora-seed's start) with each start-up trick and with the standard library's form "
          "(best of %d, taking turns%s):" % (repeat, "; instructions by callgrind" if counted else ""))
    for case, arguments in cases:
        print("  %s:" % case)
        base_seconds = best[case, variants[0][0]]
        base_count = instructions(startup_command("", arguments), env) if counted else None
        for name, change in variants:
            seconds = best[case, name]
            line = "    %-62s %7.2f ms  %+6.2f ms" % (name, 1e3 * seconds, 1e3 * (seconds - base_seconds))
            count = instructions(startup_command(change, arguments), env) if counted and change else base_count
            if count is not None and base_count is not None:
                line += "  %7.1f M instructions  %+6.1f M" % (count / 1e6, (count - base_count) / 1e6)
            print(line)
