"""The -j pool's bookkeeping and framing, apart from its processes: BlocksToEmit (KORA.worker_results) and the
parent's reading of the results' frames (KORA.worker_pipes.WorkerPipes)."""

import os
import pickle
import struct

import pytest

from KORA.errors import InputBroken
from KORA.worker_pipes import PipeClosed, WorkerPipes
from KORA.worker_process import (RESULT_DONE, RESULT_FAILED, RESULT_HEADER, RESULT_HELD, RESULT_INPUT_BROKEN,
                                 RESULT_WRITE_FAILED, RESULT_WRITTEN)
from KORA.worker_results import BlocksToEmit


@pytest.mark.parametrize("arrivals", [[0, 1, 2, 3], [3, 2, 1, 0], [2, 0, 3, 1]])
def test_blocks_are_emitted_in_input_order_each_once(arrivals):
    order = BlocksToEmit()
    assert [order.send(100 + index) for index in range(4)] == [0, 1, 2, 3]
    emitted = []
    for index in arrivals:
        order.arrive(index, "output %d" % index, "counts %d" % index)
        emitted += list(order.ready())
    assert emitted == [("output %d" % index, "counts %d" % index, 100 + index) for index in range(4)]
    assert order.all_emitted and list(order.ready()) == []


def test_a_block_cut_out_of_the_input_ends_the_run_after_the_blocks_before_it():
    order = BlocksToEmit()
    for index in range(4):
        order.send(index)
    order.cut_out(3, InputBroken("late"))
    order.cut_out(2, InputBroken("first"))  # the earliest block cut is the one told
    order.cut_out(3, InputBroken("again"))
    assert order.cut
    order.arrive(1, "b", None)
    assert list(order.ready()) == []  # block 0 is still out
    order.arrive(0, "a", None)
    emitted = []
    with pytest.raises(InputBroken, match="^first$"):
        for output, _, _ in order.ready():
            emitted.append(output)
    assert emitted == ["a", "b"]


def frames():
    """(bytes a worker writes, the result the parent reads back) for each kind of result."""
    header = struct.Struct(RESULT_HEADER)
    counts = {"spills": 3}
    rest = pickle.dumps(counts)
    return [(header.pack(RESULT_DONE, 6, len(rest)) + b"{}\n{}\n" + rest, (RESULT_DONE, b"{}\n{}\n", counts)),
            (header.pack(RESULT_DONE, 0, len(rest)) + rest, (RESULT_DONE, b"", counts)),
            (header.pack(RESULT_HELD, 1234, len(rest)) + rest, (RESULT_HELD, 1234, counts)),
            (header.pack(RESULT_WRITTEN, 0, 0), (RESULT_WRITTEN, None, None)),
            (header.pack(RESULT_FAILED, 17, 5) + b"boom\xff", (RESULT_FAILED, 17, "boom\ufffd")),
            (header.pack(RESULT_WRITE_FAILED, 28, 6) + b"no spc", (RESULT_WRITE_FAILED, 28, "no spc")),
            (header.pack(RESULT_INPUT_BROKEN, 9, 3) + b"cut", (RESULT_INPUT_BROKEN, 9, "cut"))]


@pytest.mark.parametrize("step", [1, 7, 1 << 16])
def test_results_are_read_whole_however_the_pipe_hands_them_over(step):
    """The frames of every kind of result, written a few bytes at a time: each result comes back once it is
    whole, decoded (an output as the chunks it came in), and a worker gone before the end of one is PipeClosed."""
    results_read, results_write = os.pipe()
    requests_read, requests_write = os.pipe()
    os.set_blocking(results_read, False)
    pipes = WorkerPipes(requests_write, results_read)
    try:
        data = b"".join(frame for frame, _ in frames())
        got = []
        for start in range(0, len(data), step):
            os.write(results_write, data[start:start + step])
            for kind, output, rest in pipes.results():
                got.append((kind, b"".join(output) if kind == RESULT_DONE else output, rest))
        assert got == [result for _, result in frames()]
        os.write(results_write, frames()[0][0][:10])
        os.close(results_write)
        results_write = None
        with pytest.raises(PipeClosed):
            list(pipes.results())
    finally:
        pipes.close()
        for fd in (results_write, requests_read):
            if fd is not None:
                os.close(fd)
