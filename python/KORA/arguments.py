"""The command line of KORA.pipeline: its options, their checks and their help."""

import argparse
import os
import re
import sys

from KORA._version import __version__
from KORA.errors import EXIT_USAGE, PROG
from KORA.runio import DEFAULT_MAX_SPILL_BYTES
from KORA.bounded_files import DATACARDS_BYTES
from KORA.counts import SEEDING_ALONE

__all__ = ["MAX_JOBS_PER_CPU", "parse_arguments", "command_line"]

# -j N is refused above this many workers a CPU the process may run on: beyond it they only share the CPUs, and a
# mistyped count would fork processes until the machine's memory or process table is full.
MAX_JOBS_PER_CPU = 4
# Descriptors a run holds besides its workers' pipes and its INPUTs: the standard streams, OUTPUT and its copy,
# the messages' file and the copies of standard output and error, and room for the interpreter's own.
DESCRIPTORS_BESIDE_WORKERS = 32


class _HelpFormatter(argparse.RawDescriptionHelpFormatter):
    """argparse's formatter, its width found as shutil.get_terminal_size finds it: argparse imports shutil (with
    bz2, lzma and fnmatch, about 2 ms) for that on every run, help or not, when it checks each option. The
    epilog (exit statuses, examples) is shown as written, and "Usage:" starts the help, as help2man reads it."""

    def __init__(self, prog):
        try:
            columns = int(os.environ["COLUMNS"])
        except (KeyError, ValueError):
            columns = 0
        if columns <= 0:
            try:
                columns = os.get_terminal_size(sys.__stdout__.fileno()).columns
            except (AttributeError, ValueError, OSError):
                columns = 0
        super().__init__(prog, width=(columns or 80) - 2)

    def add_usage(self, usage, actions, groups, prefix=None):
        super().add_usage(usage, actions, groups, "Usage: " if prefix is None else prefix)


class _ArgumentParser(argparse.ArgumentParser):
    """The pipeline's parser: the help shows the cluster's default batch size, read from KORA.cluster only when
    the help is shown (a run without a cluster does without importing it); a bad invocation is two lines, the
    error and where the help is (exit status 2)."""

    batch_size_action = None

    def error(self, message):
        self.exit(EXIT_USAGE, "%s: error: %s\ntry '%s --help'\n" % (self.prog, message, self.prog))

    def format_help(self):
        from KORA import cluster
        if self.batch_size_action is not None:
            self.batch_size_action.help = ("spills sent to a worker at a time (default %d)"
                                           % cluster.DEFAULT_BATCH_SIZE)
        return super().format_help()


# The end of the help: what the exit statuses mean, and examples (PROG: the command as typed).
_EXIT_STATUSES = """\
Exit status:
  0      the run was processed (spills with error records included)
  1      the module failed outside its error recovery
  2      a bad invocation, an INPUT that cannot be read or is not a run, an
         output that cannot be written, a cluster that cannot be reached
  3      with --check: some spills were refused
  128+N  stopped by signal N (130: Ctrl-C, 143: SIGTERM): the spills written
         are kept as OUTPUT.partial, and the command with --resume goes on
  141    standard output is a pipe whose reader went away

"""

_EXAMPLES = """\
Examples:
  PROG run.jsonl.gz -o seeded.jsonl.gz --plot seeds.png -j 0
         seeds a run with a worker a CPU, and draws its seeds
  PROG --check run.jsonl
         lists the lines of run.jsonl that hold no spill the module reads
  PROG run.jsonl.gz -o seeded.jsonl.gz --summary-json summary.json --resume
         goes on with a stopped run, or seeds it all; the summary for a script
"""

_CHAIN_EXAMPLES = """\
Examples:
  PROG run.jsonl.gz -o out.jsonl.gz -j 0 \\
      --module KORA.MapCppTrackerPRSeed --module mypackage.MyMap
         each spill through the seeding, then mypackage's MyMap, a worker a CPU
  PROG run.jsonl.gz -o out.jsonl.gz --module mypackage.MyMap \\
      --summary-json summary.json
         one module of your own, with the summary for a script
"""


def _whole_number(text):
    """``text`` as a whole number of ASCII digits, a "-" before them maybe: int() would also take other scripts'
    digits, "_" between them, a "+" and white space around them (``--skip ١٢``, ``--skip 5_0``)."""
    if not _WHOLE_NUMBER.fullmatch(text):
        raise argparse.ArgumentTypeError("not a whole number: %r" % text)
    return int(text)


_WHOLE_NUMBER = re.compile(r"-?[0-9]+")


def _count(minimum):
    def parse(text):
        value = _whole_number(text)
        if value < minimum:
            raise argparse.ArgumentTypeError("must be %d or more" % minimum)
        return value
    return parse


def parse_arguments(argv, prog=PROG, chain=False):
    """The command's options from ``argv`` (the arguments after the program's name), as argparse's namespace;
    a usage error ends the process with its message and exit status EXIT_USAGE. With ``chain`` (kora-run) the
    modules are given by --module, one or more; else ``modules`` is SEEDING_ALONE."""
    epilog = _EXIT_STATUSES + (_CHAIN_EXAMPLES if chain else _EXAMPLES).replace("PROG", prog)
    parser = _ArgumentParser(prog=prog, formatter_class=_HelpFormatter, epilog=epilog,
                             description="Run a chain of map modules over a run of spills." if chain else
                             "Run the tracker seeding (MapCppTrackerPRSeed) over a run of spills.")
    if chain:
        parser.add_argument("--module", metavar="NAME", action="append", required=True, dest="modules",
                            help="a map module, by its dotted name: the Python module to import, then the class "
                            "(KORA.MapCppTrackerPRSeed, mypackage.MyMap); each spill passes through them in the "
                            "order given")
    parser.add_argument("input", metavar="INPUT", nargs="+",
                        help='the run: one spill a line (JSON lines), plain or gzip, bzip2, xz (zstd with '
                        'python3-zstd); "-" is standard input; several are one run, in order')
    parser.add_argument("-o", "--output", metavar="OUTPUT", default="-",
                        help='the seeded spills, one a line (default standard output; ".gz" compresses)')
    parser.add_argument("--datacards", metavar="FILE",
                        help="a file holding the datacards, a JSON object of at most %d MiB (default {})"
                        % (DATACARDS_BYTES >> 20))
    cpus = _usable_cpus()
    parser.add_argument("-j", "--jobs", metavar="N", type=_whole_number, default=1,
                        help="worker processes (default 1; 0 means one a CPU this process may run on; at most %d "
                        "a CPU, here %d, and as many as the open-files limit allows)"
                        % (MAX_JOBS_PER_CPU, MAX_JOBS_PER_CPU * cpus))
    parser.add_argument("--plot", metavar="PNG", help="write a page of plots of the run's seeds to PNG")
    parser.add_argument("--summary-json", metavar="FILE",
                        help="also write the summary to FILE, as a JSON object, at every end that shows one")
    parser.add_argument("--no-progress", action="store_true", help="no progress bar")
    parser.add_argument("--check", action="store_true",
                        help="only read every spill and report the refused ones; write nothing (exit status 3 "
                        "when some are refused)")
    parser.add_argument("--version", action="version", version="MapCppTrackerPRSeed " + __version__)
    parser.add_argument("--skip", metavar="N", type=_count(0), default=0,
                        help="start after the first N spills (blank lines not counted)")
    parser.add_argument("-n", "--max-spills", metavar="N", type=_count(0), default=None,
                        help="stop after N spills")
    parser.add_argument("--max-spill-bytes", metavar="N", type=_count(1), default=DEFAULT_MAX_SPILL_BYTES,
                        help="a longer line is not read: its spill gets an error record (default %d, 64 MiB)"
                        % DEFAULT_MAX_SPILL_BYTES)
    parser.add_argument("--resume", action="store_true",
                        help="go on with a stopped run: OUTPUT.partial, checked to be of these INPUTs and options, "
                        "is kept and only the spills after it are seeded (without OUTPUT.partial, the whole run)")
    loudness = parser.add_mutually_exclusive_group()
    loudness.add_argument("-q", "--quiet", action="store_true",
                          help="show none of the module's messages (the summary still counts them)")
    loudness.add_argument("-v", "--verbose", action="store_true",
                          help="show every message of the module (default: the first few of each)")
    cluster_group = parser.add_argument_group("on a Dask cluster (instead of -j)")
    scheduler = cluster_group.add_mutually_exclusive_group()
    scheduler.add_argument("--scheduler", metavar="ADDRESS",
                           help="run on the workers of the Dask scheduler at ADDRESS (tcp://HOST:8786)")
    scheduler.add_argument("--scheduler-file", metavar="FILE",
                           help="run on the workers of the Dask scheduler that FILE names "
                                "(as dask-scheduler --scheduler-file writes it)")
    parser.batch_size_action = cluster_group.add_argument("--batch-size", metavar="N", type=_whole_number,
                                                          default=None,
                                                          help="spills sent to a worker at a time")
    args = parser.parse_args(argv)
    args.chain = chain
    args.modules = tuple(args.modules) if chain else SEEDING_ALONE
    for name, value in [("INPUT", path) for path in args.input] + [
            ("-o OUTPUT", args.output), ("--plot", args.plot), ("--summary-json", args.summary_json),
            ("--datacards", args.datacards),
            ("--scheduler-file", args.scheduler_file)]:
        if value == "":
            parser.error("%s: an empty name names no file" % name)
    if args.jobs < 0:
        parser.error("-j N: N must be 0 or more")
    if args.batch_size is not None and args.batch_size < 1:
        parser.error("--batch-size N: N must be 1 or more")
    if args.batch_size is not None and args.scheduler is None and args.scheduler_file is None:
        parser.error("--batch-size N: only with --scheduler or --scheduler-file")
    if args.jobs == 0:
        args.jobs = cpus
    if args.jobs > 1 and not args.check and args.scheduler is None and args.scheduler_file is None:
        if args.jobs > MAX_JOBS_PER_CPU * cpus:
            parser.error("-j %d: more than %d workers a CPU (this process may run on %d CPU%s: at most -j %d)"
                         % (args.jobs, MAX_JOBS_PER_CPU, cpus, "" if cpus == 1 else "s", MAX_JOBS_PER_CPU * cpus))
        limit = _open_files_limit()
        needed = _descriptors_needed(args.jobs, len(args.input))
        if limit is not None and needed > limit:
            parser.error("-j %d: its workers need about %d open files, more than this process may have (%d, "
                         "ulimit -n)" % (args.jobs, needed, limit))
    return args


def command_line(prog, args, **changes):
    """The command line, shell-quoted, that runs ``prog`` with the options of ``args`` (those that parse_arguments
    gave) but for ``changes`` (by their names in ``args``; a value None leaves the option out)."""
    import shlex  # here: only a stopped run says a command
    values = dict(vars(args), **changes)
    words = []

    def option(name, value, long_name=None):
        # A value that starts with "-" would be taken for an option: given as --long-name=value.
        value = str(value)
        words.extend(["%s=%s" % (long_name or name, value)] if value.startswith("-") else [name, value])

    if values.get("chain"):
        for name in values["modules"]:
            option("--module", name)
    if values["output"] != "-":
        option("-o", values["output"], "--output")
    if values["datacards"] is not None:
        option("--datacards", values["datacards"])
    if values["jobs"] != 1:
        option("-j", values["jobs"])
    if values["scheduler"] is not None:
        option("--scheduler", values["scheduler"])
    if values["scheduler_file"] is not None:
        option("--scheduler-file", values["scheduler_file"])
    if values["batch_size"] is not None:
        option("--batch-size", values["batch_size"])
    if values["plot"] is not None:
        option("--plot", values["plot"])
    if values.get("summary_json") is not None:
        option("--summary-json", values["summary_json"])
    for flag, name in (("--no-progress", "no_progress"), ("-q", "quiet"), ("-v", "verbose")):
        if values[name]:
            words.append(flag)
    if values["skip"]:
        option("--skip", values["skip"])
    if values["max_spills"] is not None:
        option("-n", values["max_spills"])
    if values["max_spill_bytes"] != DEFAULT_MAX_SPILL_BYTES:
        option("--max-spill-bytes", values["max_spill_bytes"])
    if values["resume"]:
        words.append("--resume")
    inputs = list(values["input"])
    if any(path.startswith("-") and path != "-" for path in inputs):
        words.append("--")  # the INPUTs after the options: one that starts with "-" is no option
    else:
        words, inputs = inputs + words, []
    return " ".join([prog] + [shlex.quote(word) for word in words + inputs])
def _usable_cpus():
    """The CPUs this process may run on (its affinity)."""
    try:
        return len(os.sched_getaffinity(0)) or 1
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _open_files_limit():
    """The number of descriptors this process may have open (its soft limit), or None without a limit."""
    try:
        import resource
        limit = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
    except (ImportError, OSError, ValueError):
        return None
    return None if limit == resource.RLIM_INFINITY else limit


def _descriptors_needed(jobs, inputs):
    """The descriptors a run of ``jobs`` workers on ``inputs`` INPUTs holds at most: two pipes' ends a worker
    and four more while one is forked, the INPUTs, and DESCRIPTORS_BESIDE_WORKERS."""
    return 2 * jobs + 4 + inputs + DESCRIPTORS_BESIDE_WORKERS
