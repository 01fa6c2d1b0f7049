"""Run the tracker seeding over a whole run of spills.

    python3 -m KORA.pipeline INPUT [-o OUTPUT] [--datacards FILE] [-j N] [--plot PNG] [--no-progress]
                             [--scheduler ADDRESS | --scheduler-file FILE] [--batch-size N]

INPUT is a run: one spill document a line (JSON lines), plain or gzip-compressed (".gz"), or "-" for standard
input; blank lines are skipped. Every spill goes through ``MapCppTrackerPRSeed.process`` as its JSON text and
comes out as one JSON line of OUTPUT (default standard output; ".gz" compresses it), in input order, also with
``-j``. Reading and writing stream: memory does not grow with the length of the run. With ``--scheduler`` the
spills are seeded on the workers of a Dask cluster instead (KORA.cluster), with the same output.

A summary goes to standard error at the end. A spill that comes back with an error record is data, not a failure
of the run: it is written out and listed in the summary. The exit status (KORA.errors) is 0 when the run was
processed, 2 (with a one-line message) when the input cannot be read, the output cannot be written or the datacards
are not a JSON object, 1 when the module itself fails outside its error recovery, and 130 when interrupted (128 + the
signal's number).

The work is in leaf modules that this one puts together and that never import it: KORA.runio (reading and writing
runs), KORA.seeding (seeding a block), KORA.counts and KORA.summary (the counts, the summary and the progress bar),
KORA.workers (the -j pool), KORA.cluster (the Dask driver), KORA.plot and KORA.errors.
"""

import argparse
import os
import signal
import sys
import time

from KORA._version import __version__
from KORA.errors import (EXIT_MODULE_FAILURE, EXIT_PROCESSED, EXIT_USAGE, PROG, ModuleFailure, UsageError,
                         set_program_name, signal_status)
from KORA.plot import SeedPlot
from KORA.runio import SERIAL_BLOCK_BYTES, RunReader, open_output, read_datacards
from KORA.seeding import Seeder, flush_c_stdio
from KORA.summary import Progress, Summary

# The -j pool (KORA.workers), KORA.cluster (and Dask), tqdm, matplotlib, gzip and json are imported where they are
# used: a run without them does without their start-up time.

__all__ = ["main"]


def _run_serial(seeder, reader, emit_block, with_seed_values):
    for first_line_number, parts, position in reader.blocks(SERIAL_BLOCK_BYTES):
        output, counts = seeder.seed_block(first_line_number, b"".join(parts), with_seed_values)
        emit_block(output, counts, position)


def _run_on_cluster(args, datacards_text, reader, emit_block, with_seed_values, on_ready):
    from KORA import cluster
    try:
        batch_size = cluster.DEFAULT_BATCH_SIZE if args.batch_size is None else args.batch_size
        cluster.run_on_cluster(args.scheduler, args.scheduler_file, batch_size, datacards_text, reader,
                               emit_block, with_seed_values, on_ready)
    except cluster.ClusterError as error:
        raise UsageError(str(error)) from None
    except cluster.BatchFailure as error:
        raise ModuleFailure(str(error)) from None


class _ArgumentParser(argparse.ArgumentParser):
    """The pipeline's parser: the help shows the cluster's default batch size, read from KORA.cluster only when
    the help is shown (a run without a cluster does without importing it); a bad invocation is one line, as
    every other refusal of the run (exit status 2)."""

    batch_size_action = None

    def error(self, message):
        self.exit(EXIT_USAGE, "%s: error: %s\n" % (self.prog, message))

    def format_help(self):
        from KORA import cluster
        if self.batch_size_action is not None:
            self.batch_size_action.help = ("spills sent to a worker at a time (default %d)"
                                           % cluster.DEFAULT_BATCH_SIZE)
        return super().format_help()


def parse_arguments(argv, prog=PROG):
    parser = _ArgumentParser(
        prog=prog, description="Run the tracker seeding (MapCppTrackerPRSeed) over a run of spills.")
    parser.add_argument("input", metavar="INPUT",
                        help='the run: one spill a line (JSON lines), plain or ".gz"; "-" is standard input')
    parser.add_argument("-o", "--output", metavar="OUTPUT", default="-",
                        help='the seeded spills, one a line (default standard output; ".gz" compresses)')
    parser.add_argument("--datacards", metavar="FILE",
                        help="a file holding the datacards, a JSON object (default {})")
    parser.add_argument("-j", "--jobs", metavar="N", type=int, default=1,
                        help="worker processes (default 1; 0 means one a core)")
    parser.add_argument("--plot", metavar="PNG", help="write a page of plots of the run's seeds to PNG")
    parser.add_argument("--no-progress", action="store_true", help="no progress bar")
    parser.add_argument("--version", action="version", version="MapCppTrackerPRSeed " + __version__)
    cluster_group = parser.add_argument_group("on a Dask cluster (instead of -j)")
    scheduler = cluster_group.add_mutually_exclusive_group()
    scheduler.add_argument("--scheduler", metavar="ADDRESS",
                           help="run on the workers of the Dask scheduler at ADDRESS (tcp://HOST:8786)")
    scheduler.add_argument("--scheduler-file", metavar="FILE",
                           help="run on the workers of the Dask scheduler that FILE names "
                                "(as dask-scheduler --scheduler-file writes it)")
    parser.batch_size_action = cluster_group.add_argument("--batch-size", metavar="N", type=int, default=None,
                                                          help="spills sent to a worker at a time")
    args = parser.parse_args(argv)
    if args.jobs < 0:
        parser.error("-j N: N must be 0 or more")
    if args.batch_size is not None and args.batch_size < 1:
        parser.error("--batch-size N: N must be 1 or more")
    if args.batch_size is not None and args.scheduler is None and args.scheduler_file is None:
        parser.error("--batch-size N: only with --scheduler or --scheduler-file")
    if args.jobs == 0:
        args.jobs = os.cpu_count() or 1
    return args


def run(args):
    """Process the run that ``args`` names; returns its Summary, raises UsageError or ModuleFailure."""
    datacards_text = read_datacards(args.datacards)
    reader = RunReader(args.input)
    try:
        # The module is born here also with -j: it checks the datacards once, before any output exists.
        seeder = Seeder(datacards_text)
        sink = open_output(args.output)
        summary = Summary()
        plot = SeedPlot() if args.plot else None
        progress = None
        show_progress = not args.no_progress and sys.stderr.isatty()

        def start_progress():
            nonlocal progress
            progress = Progress(show_progress, reader.size)

        def emit_block(output, counts, position):
            if isinstance(output, list):  # the chunks a worker's output came in
                for chunk in output:
                    sink.write(chunk)
            elif output:
                sink.write(output)
            summary.add_block(counts)
            if plot is not None and counts.seed_values:
                plot.add(counts.seed_values)
            progress.update(counts.spills, position)

        started = time.monotonic()
        try:
            try:
                if args.scheduler is not None or args.scheduler_file is not None:
                    _run_on_cluster(args, datacards_text, reader, emit_block, plot is not None, start_progress)
                elif args.jobs == 1:
                    start_progress()
                    _run_serial(seeder, reader, emit_block, plot is not None)
                else:
                    from KORA.workers import WorkerPool
                    with WorkerPool(args.jobs, datacards_text, plot is not None) as pool:
                        pool.run(reader, emit_block, start_progress)
                sink.close()
            finally:
                if progress is not None:
                    progress.close()
        except OSError as error:  # writing the output failed (disk full, closed pipe, ...)
            raise UsageError("cannot write %s: %s" % (args.output, error.strerror or error)) from None
        finally:
            seeder.death()
            flush_c_stdio()
        seconds = time.monotonic() - started
    finally:
        reader.close()

    plot_time = None
    if plot is not None:
        plot_started = time.monotonic()
        plot.write(args.plot, "Seeds of %s (%d spills, %d seeds)" % (args.input, summary.counts.spills, summary.counts.seeds))
        plot_time = (args.plot, time.monotonic() - plot_started)
    for line in summary.lines(seconds, plot_time):
        print(line, file=sys.stderr)
    return summary


def main(argv=None, prog=None):
    """The command: its exit status (KORA.errors), with the run's summary or a one-line message on stderr.
    ``prog`` is the command's name in its messages (default PROG; kora-seed gives its own)."""
    set_program_name(prog)
    prog = prog or PROG
    args = parse_arguments(argv, prog)
    try:
        run(args)
    except UsageError as error:
        print("%s: error: %s" % (prog, error), file=sys.stderr)
        return EXIT_USAGE
    except ModuleFailure as error:
        print("%s: the module failed: %s" % (prog, error), file=sys.stderr)
        return EXIT_MODULE_FAILURE
    except KeyboardInterrupt:
        print("%s: interrupted" % prog, file=sys.stderr)
        return signal_status(signal.SIGINT)
    return EXIT_PROCESSED


if __name__ == "__main__":
    sys.exit(main())
