"""Going on with a stopped run (--resume): the record kept beside OUTPUT.partial, which says what run wrote it,
and its check against the run that would go on with it.

The record is a small JSON object: the INPUTs' identities (real path, size, modification time and a hash of the
first bytes of each), what else makes the output (the datacards' content, --skip, -n, --max-spill-bytes, the
version), the spills the partial output holds and its length in bytes, and the run's summary counts so far, so
that the summary of the run that goes on counts the whole run. An INPUT that broke off (a truncated gzip file) is
recorded as such: a run that goes on may read it repaired (its size and time changed, its first bytes not).
"""

import json
import os
import stat

from KORA._version import __version__
from KORA.arguments import command_line
from KORA.counts import SEEDING_ALONE, Counts, SeedValues
from KORA.errors import UsageError
from KORA.partial_output import RECORD_SUFFIX, write_record

__all__ = ["HEAD_BYTES", "input_identities", "make_record", "keep_record", "advice", "Resumption"]

# The bytes of each INPUT whose hash is part of its identity.
HEAD_BYTES = 1 << 16

# The record's kind and form, its first member.
RECORD_KIND = "MapCppTrackerPRSeed partial output"
RECORD_FORM = 1


def _hash(data):
    import hashlib  # here: only a stopped or resumed run needs it
    return hashlib.sha256(data).hexdigest()


def input_identities(paths):
    """The identity of each INPUT of ``paths`` (a dict), or None when one of them is a stream (a pipe or a
    terminal on standard input) or cannot be looked at: its content cannot be read again to be checked."""
    identities = []
    for path in paths:
        try:
            if path == "-":
                fd, name, owned = 0, "-", False
            else:
                name = os.path.realpath(path)
                fd, owned = os.open(name, os.O_RDONLY | getattr(os, "O_CLOEXEC", 0)), True
            try:
                status = os.fstat(fd)
                if not stat.S_ISREG(status.st_mode):
                    return None
                head = os.pread(fd, HEAD_BYTES, 0)
            finally:
                if owned:
                    os.close(fd)
        except OSError:
            return None
        identities.append({"path": name, "size": status.st_size, "mtime_ns": status.st_mtime_ns,
                           "head": _hash(head)})
    return identities


def _what_makes_the_output(args, datacards_text):
    made = {"version": __version__, "datacards": _hash(datacards_text.encode("utf-8", "surrogatepass")),
            "skip": args.skip, "max_spills": args.max_spills, "max_spill_bytes": args.max_spill_bytes}
    if tuple(args.modules) != SEEDING_ALONE:  # a chain of modules (kora-run); none for the seeding alone
        made["modules"] = list(args.modules)
    return made


def make_record(args, datacards_text, identities, summary, partial_bytes, broken_input=None):
    """The text of the record of a partial output of ``partial_bytes`` bytes holding the spills that
    ``summary`` (a KORA.summary.Summary) counted, written by the run of ``args`` from INPUTs of ``identities``;
    ``broken_input`` is the index of the INPUT that broke off, if one did."""
    counts = summary.counts
    record = {"kind": RECORD_KIND, "form": RECORD_FORM, "inputs": identities, "broken_input": broken_input,
              "spills": counts.spills, "bytes": partial_bytes,
              "counts": {"totals": counts.totals(),
                         "errors": counts.errors, "nonfinite_lines": counts.nonfinite_lines,
                         "messages": summary.messages.by_text if summary.messages is not None else {}}}
    if summary.modules is not None:
        record["counts"]["modules"] = summary.modules.state()
    record.update(_what_makes_the_output(args, datacards_text))
    return json.dumps(record, indent=1) + "\n"


def keep_record(partial, args, datacards_text, summary, broken_path=None):
    """Writes the record of the run of ``args`` beside its partial output ``partial``; returns whether a run can
    go on with it (--resume): not where an INPUT is a stream, whose content cannot be checked again.
    ``broken_path`` names the INPUT that broke off, if one did. Raises OSError when it cannot be written."""
    identities = input_identities(args.input)
    if identities is None:
        write_record(partial, None)  # a record left there would not be this partial output's
        return False
    broken = args.input.index(broken_path) if broken_path in args.input else None
    write_record(partial, make_record(args, datacards_text, identities, summary, os.stat(partial).st_size, broken))
    return True


def advice(prog, args, spills, kept=None, resumable=False):
    """How to go on with the run of ``args`` stopped after its first ``spills`` spills: the command with --resume
    where a run can go on with its partial output ``kept``; else the command that seeds the rest of the run
    (--skip, and the spills left of -n) on its own: to another OUTPUT, to be put after ``kept``, or, on a stream,
    after what it took."""
    if resumable:
        return "run again with --resume: %s" % command_line(prog, args, resume=True)
    rest = dict(skip=args.skip + spills, resume=False,
                max_spills=None if args.max_spills is None else args.max_spills - spills)
    if kept is None:
        return "the rest of the run comes from: %s" % command_line(prog, args, **rest)
    import shlex
    base, packed = (args.output[:-3], ".gz") if args.output.endswith(".gz") else (args.output, "")
    other = base + ".rest" + packed
    return "seed the rest with %s, then cat %s %s > %s" % (
        command_line(prog, args, output=other, **rest), shlex.quote(kept), shlex.quote(other),
        shlex.quote(args.output))


def _option_text(name, value):
    return "%s %s" % (name, "none" if value is None else value)


class Resumption:
    """A partial output that the run of ``args`` goes on with: its record read and checked against this run
    (UsageError, one line, when it is another run's). ``spills`` it holds; ``restore(summary)`` puts its counts
    into the summary of the run that goes on."""

    def __init__(self, partial, args, datacards_text):
        self.partial = partial
        refuse = "cannot resume from %s: %%s" % partial
        record_path = partial + RECORD_SUFFIX
        try:
            with open(record_path, "r", encoding="utf-8") as stream:
                record = json.load(stream)
        except FileNotFoundError:
            raise UsageError(refuse % ("there is no record of the run that wrote it (%s)" % record_path)) from None
        except (OSError, ValueError) as error:
            raise UsageError(refuse % ("its record %s cannot be read (%s)"
                                       % (record_path, getattr(error, "strerror", None) or error))) from None
        if not isinstance(record, dict) or record.get("kind") != RECORD_KIND or record.get("form") != RECORD_FORM:
            raise UsageError(refuse % ("%s is no record of a partial output of this version" % record_path))
        try:
            size = os.stat(partial).st_size
        except OSError as error:
            raise UsageError(refuse % (error.strerror or error)) from None
        if size != record.get("bytes"):
            raise UsageError(refuse % ("it holds %d bytes, and its record says %s: it was changed since"
                                       % (size, record.get("bytes"))))
        self._check_arguments(record, args, datacards_text, refuse)
        self._check_inputs(record, args.input, refuse)
        self.spills = record["spills"]
        self._counts = record.get("counts") or {}

    @staticmethod
    def _check_arguments(record, args, datacards_text, refuse):
        now = _what_makes_the_output(args, datacards_text)
        for key, option in (("skip", "--skip"), ("max_spills", "-n"), ("max_spill_bytes", "--max-spill-bytes")):
            if record.get(key) != now[key]:
                raise UsageError(refuse % ("it was written with %s, this run has %s"
                                           % (_option_text(option, record.get(key)), _option_text(option, now[key]))))
        if record.get("modules") != now.get("modules"):
            raise UsageError(refuse % "it was written by another chain of modules")
        if record.get("datacards") != now["datacards"]:
            raise UsageError(refuse % "it was written with other datacards")
        if record.get("version") != now["version"]:
            raise UsageError(refuse % ("it was written by version %s, this is %s"
                                       % (record.get("version"), now["version"])))

    @staticmethod
    def _check_inputs(record, paths, refuse):
        recorded = record.get("inputs")
        if not isinstance(recorded, list) or len(recorded) != len(paths):
            raise UsageError(refuse % ("it was written from %s INPUTs, this run has %d"
                                       % (len(recorded) if isinstance(recorded, list) else "other", len(paths))))
        identities = input_identities(paths)
        if identities is None:
            raise UsageError(refuse % "an INPUT of this run is a stream, whose content cannot be checked")
        broken = record.get("broken_input")
        for index, (path, then, now) in enumerate(zip(paths, recorded, identities)):
            name = "standard input" if path == "-" else path
            if not isinstance(then, dict) or then.get("path") != now["path"]:
                raise UsageError(refuse % ("it was written from another INPUT than %s" % name))
            # The INPUT that broke off may have been mended since: its start is what must be the same.
            keys = ("head",) if index == broken else ("size", "mtime_ns", "head")
            changed = [key for key in keys if then.get(key) != now[key]]
            if changed:
                what = {"size": "its size", "mtime_ns": "its modification time", "head": "its first bytes"}
                raise UsageError(refuse % ("INPUT %s was changed since (%s)"
                                           % (name, ", ".join(what[key] for key in changed))))

    def plot_into(self, plot):
        """The seeds of the spills of the partial output into ``plot`` (a KORA.plot.SeedPlot), which then shows
        the whole run: each line's physics spill counted as the run counted it."""
        import gzip
        from KORA import _converter
        with open(self.partial, "rb") as raw:
            packed = raw.read(2) == b"\x1f\x8b"
            raw.seek(0)
            for line in gzip.GzipFile(fileobj=raw, mode="rb") if packed else raw:
                if not line.strip():
                    continue
                try:
                    spill = _converter.spill_line(line, seed_values=True)[1]
                except ValueError:  # no spill the module reads (a refused spill's own text): no seeds
                    continue
                if spill.physics and (spill.seed_values or spill.event_seeds):
                    plot.add(SeedValues(spill.seed_values, spill.event_seeds))

    def restore(self, summary):
        """Adds the counts of the spills of the partial output to ``summary``, as if they were seeded now."""
        state = self._counts
        counts = Counts()
        counts.set_totals(state.get("totals") or {})
        counts.errors = [tuple(entry) for entry in state.get("errors") or ()]
        counts.nonfinite_lines = list(state.get("nonfinite_lines") or ())
        summary.counts.add(counts)
        summary.spills_before = self.spills
        if summary.modules is not None:
            summary.modules.add(state.get("modules"))
        if summary.messages is not None:
            for text, (count, lines) in (state.get("messages") or {}).items():
                summary.messages.by_text[text] = [count, list(lines)]
