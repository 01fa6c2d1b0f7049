"""Seeder.seed_block, whose loop over a block's lines runs natively: the same output, counts, line numbers and
messages as seeding the block line by line with seed_line and Counts.add_spill, a spill with error records
counted from its text in Python (text_counts)."""

import json
import os
import subprocess
import sys
import types

import pytest

from conftest import pipeline_environment
from spill_cases import summary_run_lines

from KORA import _converter
from KORA.blocklines import LONG_LINE_STAND_IN, LongLine
from KORA.counts import Counts
from KORA.errors import ModuleFailure
from KORA.messages import Capture
from KORA.seeding import Seeder, error_line
from text_counts import spill_stats


def line_by_line(seeder, first_line_number, block, with_seed_values, long_lines=()):
    """(output, Counts) of ``block`` seeded one line at a time, through seed_line and Counts.add_spill; the lines
    of ``long_lines`` as their error records. A spill with error records is counted from its output text."""
    pieces, counts = [], Counts(with_seed_values)
    long_at = dict(long_lines)
    for index, line in enumerate(block.split(b"\n")):
        line_number = first_line_number + index
        line = line.rstrip(b"\r")
        if index in long_at:
            output, spill = error_line(long_at[index].message, "LineTooLong"), None
        elif not line.strip():
            continue
        else:
            output, spill = _converter.seed_line(seeder._module.process, line, with_seed_values)
            if json.loads(output).get("errors") not in (None, {}):
                spill = None  # error records: counted from the output text below
        if seeder.capture is not None and seeder.capture.pending():
            seeder._take_messages(line_number, counts)
        if spill is None:
            spill = spill_stats(output[:-1].decode("utf-8"), with_seed_values)
            output = _converter.kept_content(line, output) or output
        pieces.append(output)
        counts.add_spill(line_number, spill)
    return b"".join(pieces), counts


NO_RECON_EVENTS = json.dumps({"daq_event_type": "physics_event", "run_number": 9, "errors": {}}).encode()

# Blocks of lines, the first of them line 7: blank and white-space lines, CRLF line ends, spills with error
# records (a refused type, a text no reader reads, another module's record), lines too long (LONG_LINES) and
# data that looks like what once stood for one, spills that make the module write a message, a last line without
# its newline.
_RUN = summary_run_lines()
BLOCKS = {
    "summary run": b"\n".join(_RUN) + b"\n",
    "crlf and blanks": b"\r\n".join(_RUN[:5]) + b"\r\n \t\r\n\x0b\x0c\n\r\r\n" + _RUN[5] + b"\r\r",
    "refusals": b'{"recon_events": 5}\nnot json\n\n' + _RUN[0] + b'\n{"errors": 3, "recon_events": 5}\n',
    "long lines": LONG_LINE_STAND_IN + b"\n" + _RUN[0] + b"\n" + LONG_LINE_STAND_IN + b"\r\n\x00long line:5:0\n"
                  b"\x00long line:\n\x00\n" + LONG_LINE_STAND_IN,
    "messages": NO_RECON_EVENTS + b"\n" + _RUN[0] + b"\n\n" + NO_RECON_EVENTS + b"\nnot json\n" + NO_RECON_EVENTS,
    "only blanks": b"\n  \n\r\n",
    "empty": b"",
}
LONG_LINES = {"long lines": ((0, LongLine(40000, 30000)), (2, LongLine(7, 0)), (6, LongLine(123, 100)))}


@pytest.fixture(scope="module")
def seeder():
    seeder = Seeder("{}")
    yield seeder
    seeder.death()


@pytest.mark.parametrize("with_seed_values", [False, True])
@pytest.mark.parametrize("name", sorted(BLOCKS))
def test_a_block_seeds_as_its_lines_one_by_one(seeder, name, with_seed_values):
    block, long_lines = BLOCKS[name], LONG_LINES.get(name, ())
    capture = Capture()
    capture.start()
    try:
        seeder.capture = capture
        output, counts = seeder.seed_block(7, block, with_seed_values, long_lines)
        expected_output, expected = line_by_line(seeder, 7, block, with_seed_values, long_lines)
    finally:
        seeder.capture = None
        capture.stop()
    assert output == expected_output
    assert repr(counts.__getstate__()) == repr(expected.__getstate__())  # a NaN is not equal to itself
    if with_seed_values:
        assert counts.seed_values.event_seeds == expected.seed_values.event_seeds
    if name == "messages":
        assert counts.messages == [(7, "No recon events found"), (10, "No recon events found"),
                                   (12, "No recon events found")]
    if name == "long lines":  # NUL lines are data: the module's records of texts that are no JSON
        assert counts.error_count == 6 and [line for line, _ in counts.errors] == [7, 9, 10, 11, 12]
        lines = output.splitlines()
        assert [json.loads(line)["errors"]["MapCppTrackerPRSeed"][-1]["type"] for line in lines[:1] + lines[2:]] == \
            ["LineTooLong"] * 2 + ["KORA::Exceptions::Exception"] * 3 + ["LineTooLong"]
    if name == "summary run":
        assert counts.nonfinite_lines == [7, 10, 11, 12, 13] and counts.nonfinite_spills == 8


def test_a_block_of_many_spills_keeps_every_line_in_order(seeder):
    lines = [json.dumps({"daq_event_type": "end_of_burst", "spill_number": n}).encode() for n in range(500)]
    output, counts = seeder.seed_block(1, b"\n".join(lines), False)
    assert [json.loads(line)["spill_number"] for line in output.splitlines()] == list(range(500))
    assert counts.spills == 500 and counts.physics == 0


class Raising:
    """A module whose process raises ``error`` for the spill of the ``which``-th call, and seeds the others."""

    def __init__(self, module, which, error):
        self._module, self._which, self._error, self._calls = module, which, error, 0

    def process(self, spill):
        self._calls += 1
        if self._calls == self._which:
            raise self._error
        return self._module.process(spill)


def test_what_process_raises_is_a_failure_of_its_line_or_an_error_line(seeder):
    block = _RUN[0] + b"\n\n" + _RUN[2] + b"\n" + _RUN[4] + b"\n"
    module = seeder._module
    try:
        seeder._module = Raising(module, 2, RuntimeError("the recovery failed"))
        with pytest.raises(ModuleFailure, match=r"^line 13: RuntimeError: the recovery failed$"):
            seeder.seed_block(11, block, False)

        seeder._module = Raising(module, 2, MemoryError())
        output, counts = seeder.seed_block(11, block, True)
        lines = output.splitlines(keepends=True)
        assert lines[1] == error_line("out of memory while seeding the spill", "MemoryError")
        assert (counts.spills, counts.error_count, counts.errors) == (
            3, 1, [(13, "out of memory while seeding the spill")])
        seeder._module = types.SimpleNamespace(process=module.process)
        assert [lines[0], lines[2]] == seeder.seed_block(11, block, True)[0].splitlines(keepends=True)[::2]

        seeder._module = Raising(module, 1, KeyboardInterrupt())
        with pytest.raises(KeyboardInterrupt):
            seeder.seed_block(11, block, False)
    finally:
        seeder._module = module


# A spill the reader refused keeps its own text, with the module's record (RECORD below) spliced in as the error
# handler appends it; None: the module's empty spill with the record stays.
KEPT = {
    "a lone surrogate's escape": (rb'{"daq_event_type":"physics_event","note":"\udc80","recon_events":[]}',
                                  rb'{"daq_event_type":"physics_event","note":"\udc80","recon_events":[],'
                                  rb'"errors":{"MapCppTrackerPRSeed":[RECORD]}}'),
    "escapes, numbers and spacing": (b' { "t" : "\\u00e9\\ud83d\\ude00\xc3\xa9", "z": 1.50E+2, "n": 18446744073709551616,'
                                     b' "recon_events": 7 }\r',
                                     b'{ "t" : "\\u00e9\\ud83d\\ude00\xc3\xa9", "z": 1.50E+2, "n": 18446744073709551616,'
                                     b' "recon_events": 7,"errors":{"MapCppTrackerPRSeed":[RECORD]} }'),
    "our list": (b'{"recon_events":7,"errors":{"Other":["x"],"MapCppTrackerPRSeed":[{"message":"old"}]}}',
                 b'{"recon_events":7,"errors":{"Other":["x"],"MapCppTrackerPRSeed":[{"message":"old"},RECORD]}}'),
    "our empty list": (b'{"errors":{"MapCppTrackerPRSeed":[ ]},"recon_events":7}',
                       b'{"errors":{"MapCppTrackerPRSeed":[ RECORD]},"recon_events":7}'),
    "our list missing": (b'{"\\u0065rrors":{"Other":1},"recon_events":7}',
                         b'{"\\u0065rrors":{"Other":1,"MapCppTrackerPRSeed":[RECORD]},"recon_events":7}'),
    "our entry null": (b'{"errors":{"MapCppTrackerPRSeed":null},"recon_events":7}',
                       b'{"errors":{"MapCppTrackerPRSeed":[RECORD]},"recon_events":7}'),
    "our entry no list": (b'{"errors":{"MapCppTrackerPRSeed":{"a":1}},"recon_events":7}',
                          b'{"errors":{"MapCppTrackerPRSeed":[{"a":1},RECORD]},"recon_events":7}'),
    "errors null": (b'{"errors":null,"recon_events":7}',
                    b'{"errors":{"MapCppTrackerPRSeed":[RECORD]},"recon_events":7}'),
    "errors a text": (b'{"errors":"bad","recon_events":7}',
                      b'{"errors":{"MapCppTrackerPRSeed":["bad",RECORD]},"recon_events":7}'),
    "errors a list": (b'{"errors":[1, 2],"recon_events":7}',
                      b'{"errors":{"MapCppTrackerPRSeed":[1, 2,RECORD]},"recon_events":7}'),
    "errors twice: the last": (b'{"errors":1,"errors":{},"recon_events":7}',
                               b'{"errors":1,"errors":{"MapCppTrackerPRSeed":[RECORD]},"recon_events":7}'),
    "a deep member": (b'{"recon_events":7,"deep":' + b"[" * 998 + b"]" * 998 + b"}",
                      b'{"recon_events":7,"deep":' + b"[" * 998 + b"]" * 998
                      + b',"errors":{"MapCppTrackerPRSeed":[RECORD]}}'),
    "invalid UTF-8": (b'{"note":"\xed\xb2\x80","recon_events":7}', None),
    "no object": (b"[1]", None),
    "no JSON": (b'{"recon_events":7', None),
}


@pytest.mark.parametrize("name", sorted(KEPT))
def test_a_refused_spill_keeps_its_text_as_written(seeder, name):
    line, expected = KEPT[name]
    output, record = refused_record(seeder, line)
    kept = _converter.kept_content(line, output)
    assert kept == (expected.replace(b"RECORD", record) + b"\n" if expected is not None else None)
    if kept is not None:  # read again, it is refused again and keeps its text again
        again, second_record = refused_record(seeder, kept[:-1])
        assert _converter.kept_content(kept[:-1], again) == expected.replace(b"RECORD", record + b"," + second_record) + b"\n"


def refused_record(seeder, line):
    """The module's output for a line its reader refuses, and the text of the record in it."""
    output, spill = _converter.seed_line(seeder._module.process, line, False)
    assert spill.error is not None and list(json.loads(output)) == ["errors"]
    return output, json.dumps(json.loads(output)["errors"]["MapCppTrackerPRSeed"][0], separators=(",", ":")).encode()


# --------------------------------------------------------------------------------------------------------------
# Text of the module's that no spill's look took: never written raw, where -q would not hide it.

def test_text_left_in_a_capture_is_handed_back_never_written_raw(capfd):
    capture = Capture()
    capture.start()
    os.write(1, b"No recon events found\n")  # after the last look of a spill
    assert capture.stop() == ["No recon events found"]
    assert capture.stop() == []
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("quiet, shown", [(False, "Death of the module\n"), (True, "")])
def test_birth_and_death_messages_are_shown_unless_quiet(capfd, quiet, shown):
    capture = Capture()
    capture.start()
    try:
        seeder = Seeder("{}", capture, quiet=quiet)
        os.write(1, b"Death of the module\n")  # what the module writes before its death's look
        seeder.death()
    finally:
        capture.stop()
    assert capfd.readouterr() == ("", shown)


# A -j worker as fork_worker runs it, under the parent's capture (which it inherits): text its module writes
# after its last look, or C's stdout flushed as the worker ends, never reaches the parent's capture, which shows
# its text as birth and death messages.
WORKER_UNDER_THE_PARENTS_CAPTURE = """
import io, os, sys
from KORA import worker_process
from KORA.messages import Capture

class LateText(worker_process.Seeder):
    def death(self):
        super().death()
        os.write(1, b"No recon events found\\n")  # after the death's look: left in the worker's capture

worker_process.Seeder = LateText
parents = Capture()
parents.start()
worker_process.worker_loop("{}", io.BytesIO(), io.BytesIO(), False, None)
os.write(1, b"No recon events found\\n")  # as flush_c_stdio writes at the worker's os._exit
sys.stderr.write(repr(parents.take()))
"""


def test_a_workers_late_text_never_reaches_the_parents_capture():
    completed = subprocess.run([sys.executable, "-c", WORKER_UNDER_THE_PARENTS_CAPTURE], capture_output=True,
                               env=pipeline_environment(), timeout=60)
    assert completed.returncode == 0, completed.stderr.decode()
    assert completed.stderr.decode() == "[]"
