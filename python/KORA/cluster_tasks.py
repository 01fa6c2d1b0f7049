"""What the pipeline's Dask driver (KORA.cluster) runs on the workers of a cluster: a batch of lines seeded, and
the probe of whether a worker can import the module. Dask sends these functions to the workers by name
(``KORA.cluster_tasks.seed_batch``), so the workers need the same build as the pipeline.
"""

import collections
import os
import socket
import threading

from KORA.messages import Capture
from KORA.seeding import Seeder, flush_c_stdio

__all__ = ["seed_batch", "probe_worker"]

# Module objects a worker keeps, one per datacards text, the least recently used going first.
SEEDERS_PER_WORKER = 4


# Datacards text -> Seeder of this worker process. Dask runs a worker's tasks on its threads: the lock
# keeps one batch at a time in the module, which runs on the thread that calls it and is not meant to be shared.
_seeders = collections.OrderedDict()
_seeders_lock = threading.Lock()


def _worker_seeder(datacards_text):
    """This process's module object for these datacards, born on first use (call with the lock held)."""
    seeder = _seeders.get(datacards_text)
    if seeder is not None:
        _seeders.move_to_end(datacards_text)
        return seeder
    seeder = Seeder(datacards_text)
    _seeders[datacards_text] = seeder
    while len(_seeders) > SEEDERS_PER_WORKER:
        _, oldest = _seeders.popitem(last=False)
        oldest.death()
    return seeder


def seed_batch(datacards_text, first_line_number, block, with_seed_values, long_lines=()):
    """On a worker: (the output lines of a batch, in order, as one bytes object; their KORA.counts.Counts).

    ``block`` holds the batch's input lines, the first of them line ``first_line_number``, and ``long_lines``
    those too long to be read, as -j hands a worker its block: the work is the pipeline's own. What the module
    writes meanwhile (the worker's descriptors 1 and 2 point at a file for the batch's time) comes back in the
    counts' messages.
    """
    with _seeders_lock:
        capture = Capture()
        capture.start()
        seeder = None
        try:
            seeder = _worker_seeder(datacards_text)
            seeder.capture = capture
            result = seeder.seed_block(first_line_number, block, with_seed_values, long_lines)
            flush_c_stdio()
        finally:
            if seeder is not None:
                seeder.capture = None
            capture.stop()
    return result


def probe_worker():
    """On a worker: import the module as the pipeline does, and say where this worker runs."""
    from KORA import MapCppTrackerPRSeed  # noqa: F401 (loads the extension)
    from KORA import converter  # noqa: F401
    return "%s pid %d" % (socket.gethostname(), os.getpid())
