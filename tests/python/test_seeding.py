"""Seeder.seed_block, whose loop over a block's lines runs natively: the same output, counts, line numbers and
messages as seeding the block line by line with seed_line and Counts.add_spill."""

import json
import types

import pytest

from spill_cases import summary_run_lines

from KORA import _converter
from KORA.blocklines import LONG_LINE_STAND_IN, LongLine
from KORA.counts import Counts, spill_stats
from KORA.errors import ModuleFailure
from KORA.messages import Capture
from KORA.seeding import Seeder, error_line, kept_content


def line_by_line(seeder, first_line_number, block, with_seed_values, long_lines=()):
    """(output, Counts) of ``block`` seeded one line at a time, through seed_line and Counts.add_spill; the lines
    of ``long_lines`` as their error records."""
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
        if seeder.capture is not None and seeder.capture.pending():
            seeder._take_messages(line_number, counts)
        if spill is None:
            spill = spill_stats(output[:-1].decode("utf-8"), with_seed_values)
            output = kept_content(line, output) or output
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
    assert counts.__getstate__() == expected.__getstate__()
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
