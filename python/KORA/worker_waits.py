"""The -j pool's watch on its wait for a worker (KORA.workers): a worker that sends nothing back for long, stopped
(SIGSTOP) or stuck, is named on standard error, so that a run that waits for it says what it waits for.

    waits = Waits(say)
    ready = poll.poll(waits.poll_timeout(index, sent))  # the run waits for block ``index``
    waits.look(workers)                                  # names the worker that has it, when that is due
"""

import math
import time

__all__ = ["QUIET_WORKER_SECONDS", "Waits", "process_stopped"]

# A wait this long (seconds; far longer than any block takes) for the next block in input order names the worker
# that has it on standard error, and again each time the wait has doubled; the run goes on waiting (a stopped
# worker may be let go on; Ctrl-C ends the run as ever).
QUIET_WORKER_SECONDS = 30.0


class Waits:
    """The run's wait for the next block in input order (the one whose output is emitted next): once it has lasted
    QUIET_WORKER_SECONDS, ``say(text)`` names the worker that has the block, and again each time the wait has
    doubled."""

    def __init__(self, say):
        self._say = say
        self._index = None  # the block waited for, while a worker has it
        self._since = 0.0   # when the wait for it started
        self._due = 0.0     # seconds of the wait at which it is said next

    def poll_timeout(self, index, sent):
        """Milliseconds that poll may wait, the run waiting for block ``index`` with ``sent`` blocks sent (None:
        for ever; the run waits for its input, not for a worker)."""
        if index >= sent:
            self._index = None
            return None
        now = time.monotonic()
        if index != self._index:
            self._index, self._since, self._due = index, now, QUIET_WORKER_SECONDS
        return max(0, math.ceil((self._since + self._due - now) * 1000))

    def look(self, workers):
        """Names the worker among ``workers`` that has the block waited for, when the wait is due to be said."""
        waited = time.monotonic() - self._since
        if self._index is None or waited < self._due:
            return
        self._due = 2 * waited
        for worker in workers:
            if self._index in worker.blocks or self._index in worker.held:
                stopped = "; it is stopped (kill -CONT %d lets it go on)" % worker.pid
                self._say("waiting for worker process %d: nothing back from it for %d s%s"
                          % (worker.pid, waited, stopped if process_stopped(worker.pid) else ""))


def process_stopped(pid):
    """Whether process ``pid`` is stopped (by SIGSTOP, or a debugger), where /proc says."""
    try:
        with open("/proc/%d/stat" % pid) as stream:
            return stream.read().rpartition(")")[2].split()[0] in ("T", "t")
    except (OSError, IndexError):
        return False
