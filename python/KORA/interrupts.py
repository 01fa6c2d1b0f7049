"""SIGINT, SIGTERM and SIGHUP during a run: an ``Interrupted`` raised where the run is, but never inside the
writing of a block of output, so that what was written is whole lines, nor inside code that an exception at any
point would leave broken (Dask's), which looks for a signal itself.

    with Interrupts() as interrupts:
        ...
        with interrupts.deferred():
            output.write(block)     # a signal here is raised once the block is written
        with interrupts.deferred():
            while work_left():
                step()                      # a signal here is raised ...
                interrupts.raise_pending()  # ... here
"""

import contextlib
import signal

__all__ = ["STOPPING_SIGNALS", "Interrupted", "Interrupts", "ignore_in_worker"]

STOPPING_SIGNALS = tuple(getattr(signal, name) for name in ("SIGINT", "SIGTERM", "SIGHUP") if hasattr(signal, name))


class Interrupted(BaseException):
    """The run was stopped by the signal ``signal_number``."""

    def __init__(self, signal_number):
        super().__init__(signal_number)
        self.signal_number = signal_number

    @property
    def name(self):
        return signal.Signals(self.signal_number).name


def ignore_in_worker():
    """In a worker process: the stopping signals are the parent's to handle (it stops the workers itself)."""
    for number in STOPPING_SIGNALS:
        signal.signal(number, signal.SIG_IGN)


class Interrupts:
    """The stopping signals' handlers for the time of a run (the previous ones come back after it), but for the
    signals ignored when it starts. The first signal raises Interrupted, the later ones are ignored while the run
    winds down."""

    def __init__(self):
        self._previous = {}
        self._holding = 0  # deferred blocks open
        self._pending = None
        self.received = None  # the number of the first signal

    def __enter__(self):
        for number in STOPPING_SIGNALS:
            # A signal ignored from the start stays ignored: nohup's SIGHUP, SIGINT of a shell's background job.
            if signal.getsignal(number) is not signal.SIG_IGN:
                self._previous[number] = signal.signal(number, self._handle)
        return self

    def __exit__(self, *exc_info):
        for number, handler in self._previous.items():
            signal.signal(number, handler)
        self._previous = {}

    def _handle(self, number, frame):
        if self.received is not None:
            return
        self.received = number
        if self._holding:
            self._pending = number
            return
        raise Interrupted(number)

    @contextlib.contextmanager
    def deferred(self):
        """A signal that comes within is raised at its end (the outermost one's, when they nest), or where
        ``raise_pending`` is called before."""
        self._holding += 1
        try:
            yield
        finally:
            self._holding -= 1
        if not self._holding:
            self.raise_pending()

    def raise_pending(self):
        """Raises the Interrupted of a signal that came within ``deferred`` and is not raised yet, if any."""
        if self._pending is not None:
            number, self._pending = self._pending, None
            raise Interrupted(number)
