"""A run of several INPUTs, read in order as one: their lines numbered through the whole run, as if the files
were one, and a number mapped back to its file and line only when a message names it (KORA.linenames)."""

import bisect

from KORA.errors import UsageError
from KORA.linenames import ONE_INPUT, LineNames
from KORA.runio import DEFAULT_MAX_SPILL_BYTES, RunReader, lines_of

__all__ = ["RunInputs"]


class RunInputs:
    """The RunReaders of ``paths``, all opened (and so checked to be runs) before anything is read; blocks and
    lines as a RunReader hands them out, numbered through the run. ``skip`` and ``max_spills`` count spills across
    the run. ``names`` (a LineNames) names a line "line N" for one input, "FILE:N" for several."""

    def __init__(self, paths, max_spill_bytes=DEFAULT_MAX_SPILL_BYTES, skip=0, max_spills=None):
        paths = list(paths)
        if paths.count("-") > 1:
            raise UsageError('standard input, "-", can be an INPUT only once')
        self.paths = paths
        self._readers = []
        try:
            for path in paths:
                self._readers.append(RunReader(path, max_spill_bytes))
        except BaseException:
            self.close()
            raise
        self._skip, self._spills_left = skip, max_spills
        self._skip_asked = skip
        self._read_through = False  # every INPUT was read to its end
        sizes = [reader.size for reader in self._readers]
        self.size = None if None in sizes else sum(sizes)
        self._current = 0         # index of the reader being read
        self._offsets = [0]       # the run-wide number of the line before each started reader's first line
        self._done_bytes = 0      # bytes of the readers read through
        self.names = ONE_INPUT if len(paths) == 1 else LineNames(self.where)

    @property
    def path(self):
        return self._readers[self._current].path

    @property
    def line_number(self):
        """Lines handed out in blocks so far, through the run."""
        return self._offsets[self._current] + self._readers[self._current].line_number

    def where(self, number):
        """(file, line in it) of the run-wide line ``number``."""
        index = max(0, bisect.bisect_left(self._offsets, number) - 1)
        path = self.paths[index]
        return "standard input" if path == "-" else path, number - self._offsets[index]

    @property
    def exhausted(self):
        """Whether the blocks handed out so far are all the run's (False where that is not known yet)."""
        reader = self._readers[self._current]
        return reader.spills_ended or (reader.input_ended and self._current == len(self._readers) - 1)

    @property
    def spills_skipped(self):
        """The spills left out by ``skip`` once the run was read to its end (all of them where ``skip`` is more
        than it holds), else None."""
        return self._skip_asked - self._skip if self._read_through else None

    @property
    def block_range(self):
        """As RunReader.block_range, of the last block handed out."""
        return self._readers[self._current].block_range

    def hand_out_members(self):
        """As RunReader.hand_out_members, for every INPUT."""
        for reader in self._readers:
            reader.hand_out_members()

    def read_ahead_in_thread(self):
        """As RunReader.read_ahead_in_thread, for every INPUT."""
        for reader in self._readers:
            reader.read_ahead_in_thread()

    def position(self):
        position = self._readers[self._current].position()
        return None if position is None else self._done_bytes + position

    def blocks(self, block_bytes):
        """As RunReader.blocks, file after file, with run-wide line numbers."""
        for index, reader in enumerate(self._readers):
            if self._spills_left == 0:
                return
            if index > 0:
                self._done_bytes += reader_size(self._readers[index - 1])
                self._offsets.append(self.line_number)
                self._current = index
            reader.spills_to_skip, reader.spills_left = self._skip, self._spills_left
            offset = self._offsets[index]
            for first, parts, long_lines, _ in reader.blocks(block_bytes):
                yield offset + first, parts, long_lines, self.position()
            self._skip, self._spills_left = reader.spills_to_skip, reader.spills_left
        self._read_through = True

    def __iter__(self):
        """(run-wide line number, line) of every non-blank line, without its line end."""
        return lines_of(self)

    def close(self):
        for reader in self._readers:
            reader.close()


def reader_size(reader):
    """The bytes of ``reader``'s input, for the progress bar: the file's size, or what a stream gave so far."""
    return reader.size if reader.size is not None else (reader.position() or 0)
