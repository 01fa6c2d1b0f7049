"""The -j pool's bookkeeping of its blocks' results (KORA.workers): BlocksToEmit hands them out in input order,
OutputPlaces gives the outputs that the workers hold their places in OUTPUT.

    order = BlocksToEmit()
    index = order.send(position)                    # the next block goes to a worker
    order.arrive(index, output, counts)             # its result, whenever it comes back
    for output, counts, position in order.ready():  # the results next in input order, each once
        ...
    places = OutputPlaces(output)
    places.hold(index, size, counts, worker)        # a block's output stays with its worker
    for worker, offset in places.place():           # once the first block's output is written
        ...                                         # the worker writes its oldest output held at offset
    order.arrive(index, *places.written(index))     # then it is emitted as its size
"""

__all__ = ["BlocksToEmit", "OutputPlaces"]


class BlocksToEmit:
    """The blocks of a run from their send to a worker until they are emitted, in input order: the input position
    after each, the results that came back before an earlier block's, and the first block that a worker found
    cut out of the input, which ends the run once every block before it is emitted."""

    def __init__(self):
        self.sent = 0       # blocks sent
        self.emitted = 0    # blocks handed out by ready: the next one is block ``emitted``
        self._positions = {}  # block index -> input position after it, for the blocks not yet emitted
        self._results = {}    # block index -> (output, counts), for the results not yet emitted
        self._cut = None      # (block index, InputBroken) of the first block found cut out of the input

    @property
    def all_emitted(self):
        return self.emitted == self.sent

    @property
    def cut(self):
        """Whether a worker found a block cut out of the input: no more blocks go out."""
        return self._cut is not None

    def send(self, position):
        """The index of the next block, sent to a worker, ``position`` the input position after it."""
        self._positions[self.sent] = position
        self.sent += 1
        return self.sent - 1

    def arrive(self, index, output, counts):
        """Block ``index``'s result: its output (chunks, or its size when a worker wrote it into OUTPUT) and
        Counts."""
        self._results[index] = (output, counts)

    def cut_out(self, index, error):
        """Block ``index`` could not be read from the input (``error``, an InputBroken)."""
        if self._cut is None or index < self._cut[0]:
            self._cut = (index, error)

    def ready(self):
        """(output, counts, input position after the block) of each result next in input order, counted as
        emitted once the caller takes the next; raises the InputBroken of a block cut out of the input once every
        block before it is emitted."""
        while self.emitted in self._results:
            output, counts = self._results.pop(self.emitted)
            yield output, counts, self._positions.pop(self.emitted)
            self.emitted += 1
        if self._cut is not None and self.emitted == self._cut[0]:
            raise self._cut[1]


class OutputPlaces:
    """Where in OUTPUT (a KORA.outputs.Output) the outputs that the workers hold go: one after the other in input
    order, from where the output ends once the first block's is written (which comes back through its pipe), room
    reserved for each; and the size and counts of each block placed, until its worker says it is written."""

    def __init__(self, output):
        self._output = output
        self._held = {}     # block index -> (output size, counts, worker), for outputs a worker holds, not yet placed
        self._placing = {}  # block index -> (output size, counts), for outputs sent where to go, not yet written
        self._placed = 0    # the blocks placed (the first one the parent writes itself), in input order
        self._end = 0       # where the next output placed goes in the file

    def hold(self, index, size, counts, worker):
        """The output of block ``index``, ``size`` bytes, stays with ``worker`` until it is placed."""
        self._held[index] = (size, counts, worker)

    def place(self):
        """The held outputs next in input order, once the first block's output is written: a (worker, offset)
        for each, where the worker is to write the oldest output it holds."""
        places = []
        if self._placed == 0:  # after the first block's, which came back through its pipe
            self._placed, self._end = 1, self._output.tell()
        while self._placed in self._held:
            size, counts, worker = self._held.pop(self._placed)
            self._output.reserve_for_workers(self._end + size)
            places.append((worker, self._end))
            self._placing[self._placed] = (size, counts)
            self._end += size
            self._placed += 1
        return places

    def written(self, index):
        """Block ``index``'s output is written where it was placed: its (size, counts)."""
        return self._placing.pop(index)
