"""Seeding a block of a run's lines: one module object, born with the datacards, in this process, in a worker
process of -j N or on a worker of the cluster."""

import sys

from KORA import _converter
from KORA.blocklines import LongLine
from KORA.counts import ERRORS_IN_FULL, MODULE_NAME, Counts, spill_stats
from KORA.errors import ModuleFailure, UsageError

__all__ = ["keep_freed_memory", "Seeder", "flush_c_stdio", "error_line", "kept_content"]

# Where the framework's reader refuses a spill's text: the module then returns an empty spill with the error
# record, and the pipeline writes the input document with that record instead (kept_content).
_READER_REFUSALS = tuple(b'{"errors":{"%s":[{"location":"%s"' % (MODULE_NAME.encode(), location)
                         for location in (b"JsonWrapper::StringToJson", b"JsonCppSpillConverter::_convert"))


def flush_c_stdio():
    """Flush C's stdio buffers: the mapper writes its messages to C++'s standard output, which a worker's
    os._exit would otherwise drop."""
    _converter.flush_c_stdio()


def keep_freed_memory():
    """Let this process's heap (glibc's) keep what a spill frees for the next spills, instead of giving it back to
    the system and faulting it in again: a run of 15,000 spills took 17,900 page faults, 3,000 with this. Blocks
    of up to 4 MiB come from the heap (a run's blocks of lines and their output are smaller); larger ones, a long
    line's, are mapped apart and given back when freed, so that they leave no hole in the heap (a spill of 7 MiB
    peaked 8 MiB higher when they came from it). Free memory at the heap's top is returned above 256 MiB; the
    seeding of a line over 1 MiB hands the heap's free pages back (malloc_trim). A no-op without glibc."""
    _converter.keep_freed_memory(4 << 20, 256 << 20, 16 << 20)  # mmap threshold, trim threshold, top pad


def _dumps(document):
    """The compact JSON line of ``document`` (bytes with its line end). A lone surrogate, which no UTF-8 text
    holds, is written as its JSON escape: it can only stand in a string."""
    import json  # here: a run whose spills all go to the module never imports it
    return json.dumps(document, ensure_ascii=False, separators=(",", ":")).encode("utf-8", "backslashreplace") \
        + b"\n"


def error_line(message, kind):
    """The output line of a spill that was not given to the module: an empty spill with this error record."""
    record = {"location": "KORA.pipeline", "message": message, "type": kind}
    return _dumps({"errors": {MODULE_NAME: [record]}})


def kept_content(line, output):
    """For a spill whose text the framework's reader refused (``output``, the module's empty spill with the
    record): the input document with the record appended to errors["MapCppTrackerPRSeed"] as the error handler
    appends it; None when the module read the spill, or the line is no JSON object (or no text).

    The record is spliced into the line's own text, so that everything else stays as it was written: escapes
    (a lone surrogate's, which has no UTF-8 form), numbers, spacing."""
    if not output.startswith(_READER_REFUSALS):
        return None
    import json
    from KORA import _depth
    try:
        text = line.decode(json.detect_encoding(line)).strip(_JSON_SPACE)
        document = _depth.loads(text)  # refuses what is no JSON text, and one deeper than the module reads
        refused = output.decode("utf-8")
        refused_spill = json.loads(refused)
    except (ValueError, MemoryError):
        return None
    if not isinstance(document, dict) or list(refused_spill) != ["errors"]:
        return None
    records = refused_spill["errors"].get(MODULE_NAME)
    if not isinstance(records, list) or len(records) != 1:
        return None
    try:
        record = _record_text(refused)
        try:
            kept = _with_record(text, record)
        except RecursionError:  # a member as deep as the module reads: json's raw_decode needs the headroom
            _depth._raise_limit(_depth.HEADROOM)
            try:
                kept = _with_record(text, record)
            finally:
                _depth._raise_limit(-_depth.HEADROOM)
        return kept.encode("utf-8") + b"\n"
    except MemoryError:
        return None


_JSON_SPACE = " \t\n\r"


def _members(text, start):
    """The members of the object at ``text[start]`` ("{") of a valid JSON text, as (key, value, value's start,
    value's end) in the order written, and the index of the object's closing brace."""
    from json.decoder import WHITESPACE, JSONDecoder, scanstring
    skip = WHITESPACE.match
    decode = JSONDecoder().raw_decode
    members = []
    index = skip(text, start + 1).end()
    while text[index] != "}":
        key, index = scanstring(text, index + 1)
        value_start = skip(text, skip(text, index).end() + 1).end()  # past the ":"
        value, value_end = decode(text, value_start)
        members.append((key, value, value_start, value_end))
        index = skip(text, value_end).end()
        if text[index] == ",":
            index = skip(text, index + 1).end()
    return members, index


def _last(members, key):
    """The member ``key`` as a JSON reader takes it: its last one."""
    found = [member for member in members if member[0] == key]
    return found[-1] if found else None


def _record_text(refused):
    """The text of the one record in the module's refused spill ``refused``."""
    _, _, start, _ = _last(_members(refused, 0)[0], "errors")
    _, _, start, end = _last(_members(refused, start)[0], MODULE_NAME)
    return refused[start + 1:end - 1].strip(_JSON_SPACE)


def _with_record(text, record):
    """The JSON text of an object ``text`` with the record's text ``record`` appended to
    errors["MapCppTrackerPRSeed"] as CppErrorHandler appends it: a missing or null list is a new one, a value
    that is not a list is kept in the list, and an ``errors`` that is not an object is kept as the list or in
    it."""
    members, close = _members(text, 0)
    errors = _last(members, "errors")
    if errors is None:
        return _inserted(text, close, members, '"errors":{"%s":[%s]}' % (MODULE_NAME, record))
    _, value, start, end = errors
    if isinstance(value, dict):
        inner, inner_close = _members(text, start)
        ours = _last(inner, MODULE_NAME)
        if ours is None:
            return _inserted(text, inner_close, inner, '"%s":[%s]' % (MODULE_NAME, record))
        _, value, start, end = ours
        listed = _listed(text[start:end], value, record)
    else:
        listed = '{"%s":%s}' % (MODULE_NAME, _listed(text[start:end], value, record))
    return text[:start] + listed + text[end:]


def _inserted(text, close, members, member):
    """``text`` with ``member`` added after the last of ``members`` of the object that closes at ``close``."""
    if not members:
        return text[:close] + member + text[close:]
    end = members[-1][3]
    return text[:end] + "," + member + text[end:]


def _listed(value_text, value, record):
    """The list of the records before (the value ``value``, written ``value_text``) and ``record``."""
    if value is None:
        return "[%s]" % record
    if isinstance(value, list):
        return "%s%s%s]" % (value_text[:-1], "," if value else "", record)
    return "[%s,%s]" % (value_text, record)


class Seeder:
    """One module object, born with the datacards; turns lines of text into output lines and their counts.
    With ``capture`` (a KORA.messages.Capture that is catching this process's output) what the module writes
    while seeding a spill goes into the Counts' messages with the spill's line number; what it writes at birth
    and death goes to standard error as it is, unless ``quiet`` (-q)."""

    def __init__(self, datacards_text, capture=None, quiet=False):
        from KORA import MapCppTrackerPRSeed
        self._native = _converter
        self._module = MapCppTrackerPRSeed()
        self.capture = capture
        self.quiet = quiet
        try:
            self._module.birth(datacards_text)
        except ValueError as error:
            raise UsageError("the module refused the datacards: %s" % " ".join(str(error).split())) from None
        finally:
            self._take_messages(None, None)

    def _take_messages(self, line_number, counts):
        """What the module wrote since the last look: into ``counts`` for the spill of ``line_number``, or, at
        birth and death, on standard error as it is (none with ``quiet``)."""
        messages = self.capture.take() if self.capture is not None else ()
        if counts is not None:
            counts.messages.extend((line_number, text) for text in messages)
        elif messages and not self.quiet:
            sys.stderr.write("".join(text + "\n" for text in messages))

    def seed_block(self, first_line_number, block, with_seed_values, long_lines=()):
        """(output bytes, Counts) for a block of whole lines (bytes), the first of them line
        ``first_line_number`` of the input; blank lines are skipped but counted in the line numbers. The lines
        of ``long_lines`` ((index in the block, LongLine), as KORA.runio's blocks give them) are not read: each
        is its error record."""
        native, capture = self._native, self.capture
        fd = capture.descriptor() if capture is not None else None
        counts = Counts(with_seed_values)
        long_at = {first_line_number + index: LongLine(*line) for index, line in long_lines}
        # Ordinary spills are read, seeded, written and counted natively; the loop stops here only for what needs
        # Python: a line too long, a spill with error records, a failure, messages written by the module.
        loop = native.BlockSeeding(self._module.process, block, first_line_number, counts,
                                   -1 if fd is None else fd, ERRORS_IN_FULL, sorted(long_at))
        for stop, line_number, start, end, result in loop:
            if stop == native.STOP_MESSAGES:
                self._take_messages(line_number, counts)
                continue
            line = block[start:end]
            try:
                if stop == native.STOP_RAISED:
                    raise result
                if stop == native.STOP_ERRORS:
                    output, spill = result, None
                else:  # STOP_LINE: a line too long
                    output, spill = error_line(long_at[line_number].message, "LineTooLong"), None
            except MemoryError:
                output, spill = error_line("out of memory while seeding the spill", "MemoryError"), None
            except Exception as error:  # the module's recovery failed: nothing sound to write for this spill
                raise ModuleFailure("%s: %s" % (type(error).__name__, error), line_number) from None
            finally:
                if capture is not None and capture.pending():
                    self._take_messages(line_number, counts)
            if spill is None:  # the spill holds error records: read them from its text
                spill = spill_stats(output[:-1].decode("utf-8"), with_seed_values)
                kept = kept_content(line, output)
                if kept is not None:
                    output = kept
            loop.append(output)
            counts.add_spill(line_number, spill)
        return loop.finish(), counts

    def death(self):
        try:
            self._module.death()
        finally:
            self._take_messages(None, None)
