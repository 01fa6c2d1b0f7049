"""Run the tracker seeding over a whole run of spills.

    python3 -m KORA.pipeline INPUT... [-o OUTPUT] [--datacards FILE] [-j N] [--plot PNG] [--no-progress] [-q | -v]
                             [--skip N] [-n N] [--max-spill-bytes N] [--resume]
                             [--scheduler ADDRESS | --scheduler-file FILE] [--batch-size N]
    python3 -m KORA.pipeline --check INPUT... [--skip N] [-n N] [--max-spill-bytes N]

INPUT is a run: one spill document a line (JSON lines), plain or compressed (gzip, bzip2, xz; recognised by its content), or
"-" for standard input; blank lines are skipped. Several INPUTs are one run, read in order (KORA.inputs); messages
then name a spill's line as FILE:LINE. ``--check`` only reads every spill and reports the refused ones
(KORA.check). Every spill goes through ``MapCppTrackerPRSeed.process`` as its
JSON text and comes out as one JSON line of OUTPUT (default standard output; ".gz" compresses it), in input order,
also with ``-j``. Reading and writing stream: memory does not grow with the length of the run. With
``--scheduler`` the spills are seeded on the workers of a Dask cluster instead (KORA.cluster), with the same output.

OUTPUT is written under a temporary name in its directory and takes its name only when the run was processed; a
run stopped by SIGINT, SIGTERM, SIGHUP or another signal that would end it, or whose input breaks off, keeps its
complete lines as OUTPUT.partial, with a record of its run beside it, and ``--resume`` goes on with them
(KORA.resume); the plot is drawn before OUTPUT takes its name. An OUTPUT that names a descriptor the run has
(/dev/stdout, /dev/fd/N) is written through it as it is, as standard output is. What the module prints is
caught spill by spill and shown on standard error with the spill's line (KORA.messages). A summary goes to
standard error at every end once the run has started. The exit status (KORA.errors) is 0 when the
run was processed, 2 (with a one-line message) when the input cannot be read or is not a run, the output cannot be
written or the datacards are not a JSON object, 1 when the module itself fails outside its error recovery, 128 +
the signal's number when stopped by one, and 141 when standard output is a pipe that was closed.

The work is in leaf modules that this one puts together and that never import it: KORA.arguments (the command
line), KORA.runio (reading runs), KORA.outputs (writing them), KORA.partial_output (the lines a stop keeps),
KORA.whole_files (files written whole, paths that name a descriptor), KORA.stopped_run (the end of a stopped
run), KORA.resume (going on with a stopped run), KORA.seeding (seeding a block), KORA.chain (kora-run's chain of
modules), KORA.counts and KORA.summary (the counts, the summary and the progress bar), KORA.messages,
KORA.interrupts, KORA.workers (the -j pool), KORA.cluster (the Dask driver), KORA.plot and KORA.errors.
"""

import _signal  # signal's own core, loaded with the interpreter: signal itself takes 5 ms to import

if __name__ == "__main__" and _signal.getsignal(_signal.SIGINT) is _signal.default_int_handler:
    # Run as a command: until main has the run's handlers in, Ctrl-C ends it at once (nothing has started).
    _signal.signal(_signal.SIGINT, _signal.SIG_DFL)

import os
import sys
import time

from KORA.arguments import parse_arguments
from KORA.errors import (EXIT_USAGE, PROG, InputBroken, ModuleFailure, UsageError, exit_process, program_name,
                         set_program_name, signal_status)
from KORA.interrupts import Interrupted, Interrupts
from KORA.linenames import input_name, output_name
from KORA.messages import Capture, MessageLog, MessageStream
from KORA.outputs import Output, check_distinct, check_partial_room, is_broken_pipe
from KORA.partial_output import partial_path
from KORA.inputs import RunInputs
from KORA.run_end import BrokenPipe, end_run
from KORA.runio import SERIAL_BLOCK_BYTES, read_datacards
from KORA.seeding import Seeder, flush_c_stdio, keep_freed_memory
from KORA.summary import Progress, Summary
from KORA.summary_json import check_summary_json_path
from KORA.whole_files import named_descriptor

# The -j pool (KORA.workers), KORA.cluster (and Dask), tqdm, matplotlib, gzip and json are imported where they are
# used: a run without them does without their start-up time.

__all__ = ["main"]

class _Run:
    """One run's state, for the summary and the message at whatever end it comes to (KORA.stopped_run at a stop)."""

    def __init__(self, args, interrupts):
        self.args = args
        self.interrupts = interrupts  # the run's KORA.interrupts.Interrupts, entered
        self.summary = None   # a Summary once the run has started
        self.started = None
        self.output = None
        self.datacards_text = None
        self.finished = None  # when the spills were all written, before the plot
        self.plot_time = None  # (path, seconds) of the plot, once written
        self.show = None  # show(text): a line of the run's on standard error, once the run has started
        self.seconds = self.partial = None  # the wall time and the reason shown by print_summary (KORA.run_end)
        self.ending = None  # the last line of a run that failed (KORA.stopped_run.say)

    def print_summary(self, partial=None):
        """The summary on standard error; ``partial`` says why the run did not end (the counts are those of the
        spills written). A run that wrote no spill shows no table of zeros."""
        if self.summary is None:
            return
        self.seconds, self.partial = (self.finished or time.monotonic()) - self.started, partial
        note = None if partial is None else "partial, %s: the counts of the spills written" % partial
        lines = self.summary.lines(self.seconds, note, self.plot_time)
        if not self.summary.counts.spills:
            lines = [] if partial is not None else [line for line in lines if line.startswith("spills read")]
        for line in lines:
            print(line, file=sys.stderr)


def _write_failure(error, path):
    """What a failed write of OUTPUT ends the run with: BrokenPipe for standard output (or another descriptor the
    run was given) whose reader went away, else a UsageError naming OUTPUT."""
    if is_broken_pipe(error) and named_descriptor(path) is not None:
        return BrokenPipe()
    return UsageError("cannot write %s: %s" % (output_name(path), error.strerror or error))


def _emitter(run, output, progress_box, plot, interrupts):
    summary = run.summary

    def emit_block(blocks_output, counts, position):
        with interrupts.deferred():  # a signal waits for the block's end: the output holds whole lines
            try:
                if isinstance(blocks_output, int):  # a worker wrote it into the file
                    output.written_elsewhere(blocks_output)
                elif isinstance(blocks_output, list):  # the chunks a worker's output came in
                    for chunk in blocks_output:
                        output.write(chunk)
                elif blocks_output:
                    output.write(blocks_output)
                output.flush()
            except OSError as error:
                raise _write_failure(error, output.path) from None
            summary.add_block(counts)
        if plot is not None and counts.seed_values:
            plot.add(counts.seed_values)
        progress_box[0].update(counts.spills, position)
    return emit_block


def _seed(run, seeder, reader, cluster_session, emit_block, with_seed_values, start_progress, interrupts):
    """Seeds the run; returns the -j pool, whose workers are ending, or None."""
    args = run.args
    if cluster_session is not None:
        from KORA import cluster
        try:
            # A signal raised inside Dask's code could leave its objects half made: the session looks for one.
            with interrupts.deferred():
                cluster_session.run(reader, emit_block, with_seed_values, start_progress, interrupts.raise_pending,
                                    run.output.compressed)
        except cluster.ClusterError as error:  # a cluster.BatchFailure is a ModuleFailure
            raise UsageError(str(error)) from None
    elif args.jobs == 1:
        reader.read_ahead_in_thread()  # a gzip INPUT is inflated beside the seeding
        start_progress()
        from KORA.gzip_members import seed_serially
        seed_serially(seeder, reader, emit_block, with_seed_values, SERIAL_BLOCK_BYTES, run.output.compressed,
                      interrupts.deferred)
    else:
        from KORA.workers import OutputWriteError, WorkerPool
        pool = WorkerPool(args.jobs, run.datacards_text, with_seed_values, run.output, run.show, args.modules)
        try:
            pool.run(reader, emit_block, start_progress)
        except OutputWriteError as error:
            with interrupts.held():
                pool.kill()
                raise _write_failure(error, args.output) from None
        except BaseException:
            with interrupts.held():  # a signal now does not change how the run ends
                pool.kill()  # a worker's block in progress is of no use now
                raise
        return pool  # its workers end meanwhile; the caller closes it
    return None


def run(run_state):
    """Process the run that ``run_state.args`` names; raises UsageError, ModuleFailure, Interrupted or
    BrokenPipe, and otherwise commits OUTPUT."""
    args = run_state.args
    interrupts = run_state.interrupts
    plot = reader = cluster_session = seeder = output = pool = None
    capture = Capture()
    interrupted = stopped = False
    progress_box = [None]
    try:
        with interrupts.armed():  # until every spill is written, a signal stops the run where it comes
            run_state.datacards_text = datacards_text = read_datacards(args.datacards)
            check_distinct(args.input, args.output, args.plot, args.summary_json)
            check_partial_room(args.output)
            if args.summary_json is not None:
                check_summary_json_path(args.summary_json, args.output)
            resumption = _resumption(args, datacards_text)
            if args.plot:
                with interrupts.deferred():  # it imports numpy, which prints a signal raised in its import
                    from KORA.plot import SeedPlot, check_plot_path
                    check_plot_path(args.plot)
                plot = SeedPlot()
            skip, spills_left = args.skip, args.max_spills
            if resumption is not None:  # the spills after those of the partial output
                skip += resumption.spills
                spills_left = None if spills_left is None else spills_left - resumption.spills
            reader = RunInputs(args.input, args.max_spill_bytes, skip, spills_left)
            if args.scheduler is not None or args.scheduler_file is not None:
                with interrupts.deferred():  # Dask imports numpy, which prints a signal raised in its import
                    from KORA import cluster
                    try:
                        import distributed  # noqa: F401
                    except ImportError:
                        pass  # connect says so
                try:  # reached and probed before OUTPUT is touched
                    cluster_session = cluster.connect(args.scheduler, args.scheduler_file, args.batch_size,
                                                      datacards_text, args.modules)
                except cluster.ClusterError as error:
                    raise UsageError(str(error)) from None
            # A temporary file (nothing under OUTPUT's name), or standard output's descriptor, taken before the
            # capture points descriptor 1 elsewhere; made whole or not at all.
            with interrupts.deferred():
                output = run_state.output = Output(args.output,
                                                   resumption.partial if resumption is not None else None)
                capture.start()
            if output.stale_removed:
                print("%s: removed %s, left by a run that was killed" % (program_name(), ", ".join(
                    output.stale_removed)), file=sys.stderr)
            # The module is born here also with -j: it checks the datacards once, before the run starts.
            keep_freed_memory()  # also for the workers, forked from here
            with interrupts.deferred():
                # The module imports ROOT at its first spill, and an import that failed (a signal raised in it)
                # stays failed: imported here, where a signal waits.
                import ROOT  # noqa: F401
                seeder = Seeder(datacards_text, capture, quiet=args.quiet, modules=args.modules)
            show_progress = not args.no_progress and sys.stderr.isatty()

            def show(text):
                line = "%s: %s" % (program_name(), text)
                if progress_box[0] is not None:
                    progress_box[0].write(line)
                else:
                    print(line, file=sys.stderr)

            run_state.show = show
            verbosity = -1 if args.quiet else 1 if args.verbose else 0
            summary = Summary(MessageLog(verbosity, show, reader.names), reader.names, args.modules)
            if resumption is not None:  # the output holds the partial output's spills: so do the counts
                resumption.restore(summary)
            run_state.summary = summary
            run_state.started = time.monotonic()
            if resumption is not None and plot is not None:
                resumption.plot_into(plot)

            def start_progress():
                progress_box[0] = Progress(show_progress, reader.size)

            emit_block = _emitter(run_state, output, progress_box, plot, interrupts)
            try:
                pool = _seed(run_state, seeder, reader, cluster_session, emit_block, plot is not None,
                             start_progress, interrupts)
            except ModuleFailure as error:
                with interrupts.held():
                    raise ModuleFailure(reader.names.failure(error)) from None
            skipped = reader.spills_skipped  # with a partial output's spills, which are not counted again
            if args.skip and skipped and summary.counts.spills == (resumption.spills if resumption else 0):
                show("skipped all %d spill%s: nothing to seed" % (skipped, "" if skipped == 1 else "s"))
        # Every spill is written: from here a signal is only noted (it stops the plot, if there is one).
    except BaseException as error:
        stopped = True  # the progress bar stays where the run stopped
        if isinstance(error, Interrupted):
            interrupted = True
            capture.take()  # what the spill in progress printed: it is not in OUTPUT, and is seeded again
        if output is not None and (not isinstance(error, (Interrupted, InputBroken)) or run_state.summary is None):
            output.discard()  # a run that had started keeps its lines as OUTPUT.partial when stopped or broken off
            run_state.output = None
        raise
    finally:
        try:
            if progress_box[0] is not None:
                progress_box[0].close(stopped)
            if cluster_session is not None:
                cluster_session.close()
            if pool is not None:
                # Waits for the workers, ending since the last block. Before the module's death here: what they
                # write as they end goes into this process's capture, and a look at it while they wrote could
                # lose their text.
                pool.close()
            if seeder is not None:
                seeder.death()
            flush_c_stdio()
        finally:
            if pool is not None:
                pool.close()  # does nothing when the workers were waited for above
            leftover = capture.stop()  # the workers' births and deaths, or the text of a spill stopped
            if leftover and not interrupted and not args.quiet:
                sys.stderr.write("".join(text + "\n" for text in leftover))
            if reader is not None:
                reader.close()
    run_state.finished = time.monotonic()
    try:
        if plot is not None:
            # Drawn before OUTPUT takes its name, so that a plot that fails ends the run with the old OUTPUT and
            # the old plot; a signal noted since the spills were written, or one while the plot is drawn, stops
            # the run there, its lines kept as OUTPUT.partial. The plot takes its name first, OUTPUT last.
            plot.write(args.plot, "Seeds of %s (%d spills, %d seeds)"
                       % (", ".join(map(input_name, args.input)), run_state.summary.counts.spills,
                          run_state.summary.counts.seeds), interrupts)
            run_state.plot_time = (args.plot, time.monotonic() - run_state.finished)
        seeder.check_death()  # a module whose death failed fails the run: OUTPUT is not made
        try:
            output.commit()
        except OSError as error:
            raise _write_failure(error, args.output) from None
    except BaseException as error:
        if not isinstance(error, Interrupted):
            output.discard()
            run_state.output = None
        raise


def _resumption(args, datacards_text):
    """The partial output that this run goes on with (--resume), checked to be of this run; None where there is
    none. Without --resume an existing OUTPUT.partial is refused: a stop of this run would need its name."""
    partial = partial_path(args.output)
    if partial is None or not os.path.lexists(partial):
        return None
    if not args.resume:
        raise UsageError("%s holds the lines of a stopped run: to go on with it, run again with --resume; to start "
                         "over, remove it" % partial)
    from KORA.resume import Resumption
    return Resumption(partial, args, datacards_text)


def _standard_streams_closed(args):
    """The standard streams this run needs and that are closed; the closed ones it does not need are pointed at
    /dev/null, so that no file the run opens takes their place."""
    closed = []
    output = 1 if args is None else named_descriptor(args.output)  # the descriptor OUTPUT names, if any
    for fd, needed in ((0, args is None or "-" in args.input or output == 0), (1, output == 1)):
        try:
            os.fstat(fd)
        except OSError:
            if needed:
                closed.append("standard input" if fd == 0 else "standard output")
            else:
                null = os.open(os.devnull, os.O_RDWR)
                if null != fd:
                    os.dup2(null, fd)
                    os.close(null)
    if output is not None and output > 2:
        try:
            os.fstat(output)
        except OSError:  # before the run opens a file that would take its number
            closed.append("descriptor %d (OUTPUT %s)" % (output, args.output))
    return closed


def main(argv=None, prog=None, chain=False):
    """The command: its exit status (KORA.errors), with the run's summary or a one-line message on stderr.
    ``prog`` is the command's name in its messages (default PROG; kora-seed gives its own); ``chain`` makes it
    kora-run, whose modules --module names (KORA.chain)."""
    set_program_name(prog)
    prog = prog or PROG
    try:
        os.fstat(2)
    except OSError:
        return EXIT_USAGE  # nowhere to say anything: the status says it
    # Once standard error's reader is gone, the messages stop and the run goes on.
    stderr = sys.stderr
    if stderr is not None:
        try:
            stderr.flush()
        except (OSError, ValueError):
            pass
    sys.stderr = MessageStream(2)
    try:
        # A stopping signal from here on never ends the process on the spot (KORA.interrupts); after one, the
        # signals stay ignored: the process ends with the command.
        with Interrupts(ending=True) as interrupts:
            return _command(argv, prog, interrupts, chain)
    finally:
        sys.stderr = stderr


def _command(argv, prog, interrupts, chain):
    args = parse_arguments(argv, prog, chain)
    closed = _standard_streams_closed(args)
    if closed:
        print("%s: error: %s is closed" % (prog, " and ".join(closed)), file=sys.stderr)
        return EXIT_USAGE
    if args.check:
        from KORA.check import check
        try:
            with interrupts.armed():
                return check(args)
        except Interrupted as stop:
            print("%s: stopped by %s" % (prog, stop.name), file=sys.stderr)
            return signal_status(stop.signal_number)
    run_state = _Run(args, interrupts)
    return end_run(run_state, lambda: run(run_state))  # the summary, the line that says how it ended, the JSON


if __name__ == "__main__":
    exit_process(main())
