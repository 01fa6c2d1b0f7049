"""SIGINT, SIGTERM, SIGHUP and every other signal that would end the process (STOPPING_SIGNALS) during a run:
the first one stops it, as an ``Interrupted`` raised where the run is, but only inside an ``armed`` block and
never inside a ``deferred`` one (the writing of a block of output, so that what was written is whole lines;
code that an exception at any point would leave broken, such as Dask's, which looks for a signal itself);
outside them it is only noted. The later signals of a burst are ignored to the end.

    with Interrupts() as interrupts:     # a signal from here on is noted, never ends the process on the spot
        with interrupts.armed():         # a signal noted before is raised here, and one within where it comes
            ...
            with interrupts.deferred():
                output.write(block)      # a signal here is raised once the block is written
            with interrupts.deferred():
                while work_left():
                    step()                       # a signal here is raised ...
                    interrupts.raise_pending()   # ... here
            with interrupts.held():
                clean_up()               # a signal here is noted, and raised at the next look
        report()                         # the run's end is decided: a signal here changes nothing

An exception leaving an armed block leaves a signal that comes meanwhile noted: a run that failed is reported as
failed. Once the Interrupted was raised, though, whatever leaves the armed block is that Interrupted (code on its
way may have turned it into an error of its own), and every later look raises it again (code may have swallowed
it). Interrupts' own code (entering and leaving its blocks, swapping the handlers) is never interrupted.
"""

import signal

__all__ = ["STOPPING_SIGNALS", "Interrupted", "Interrupts", "ignore_in_worker"]

# Every signal whose default action ends the process, but those of a fault in the process itself (SIGSEGV,
# SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) and SIGPIPE (ignored: a closed pipe is seen where it is
# written, KORA.errors.EXIT_BROKEN_PIPE). SIGXFSZ is ignored by Python from the start, and so stays ignored.
STOPPING_SIGNALS = tuple(getattr(signal, name) for name in (
    "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "SIGALRM", "SIGUSR1", "SIGUSR2", "SIGXCPU", "SIGXFSZ", "SIGVTALRM",
    "SIGPROF", "SIGIO", "SIGPWR", "SIGSTKFLT") if hasattr(signal, name)) + tuple(
    range(signal.SIGRTMIN, signal.SIGRTMAX + 1) if hasattr(signal, "SIGRTMIN") else ())

# The signals taken over whatever their handler (but SIG_IGN); the others only from their default action.
_ALWAYS_TAKEN = tuple(getattr(signal, name) for name in ("SIGINT", "SIGTERM", "SIGHUP") if hasattr(signal, name))


class Interrupted(BaseException):
    """The run was stopped by the signal ``signal_number``."""

    def __init__(self, signal_number):
        super().__init__(signal_number)
        self.signal_number = signal_number

    @property
    def name(self):
        try:
            return signal.Signals(self.signal_number).name
        except ValueError:  # a real-time signal past the first
            return "SIGRTMIN+%d" % (self.signal_number - signal.SIGRTMIN)


def ignore_in_worker():
    """In a worker process: the stopping signals are the parent's to handle (it stops the workers itself)."""
    for number in STOPPING_SIGNALS:
        signal.signal(number, signal.SIG_IGN)


class _Block:
    """A block of an Interrupts: ``armed`` adds to the depth of arming, ``deferred`` and ``held`` to that of
    holding; at the end of the outermost holding block a deferred one raises the signal that came within."""

    def __init__(self, interrupts, kind):
        self._interrupts = interrupts
        self._kind = kind

    def __enter__(self):
        interrupts = self._interrupts
        if self._kind == "armed":
            interrupts.raise_pending()
            interrupts._armed += 1
        else:
            interrupts._holding += 1
        return interrupts

    def __exit__(self, exc_type, exc_value, traceback):
        interrupts = self._interrupts
        if self._kind == "armed":
            interrupts._armed -= 1
            if exc_type is not None and not issubclass(exc_type, Interrupted) and interrupts._raised:
                # Code on the Interrupted's way turned it into an error of its own (numpy's import of its C
                # parts, for one, into an ImportError): the signal stopped the block all the same.
                raise Interrupted(interrupts.received)
            return False
        interrupts._holding -= 1
        if exc_type is None and self._kind == "deferred" and not interrupts._holding:
            interrupts.raise_pending()
        return False


class Interrupts:
    """The stopping signals' handlers for the time of a run, but for the signals ignored when it starts. The first
    signal raises Interrupted (see the module's documentation for where), the later ones are ignored. At the end
    the previous handlers come back; with ``ending`` (the process ends with the run), after a signal they stay
    ignored instead, so that the rest of a burst cannot end the process another way."""

    def __init__(self, ending=False):
        self._ending = ending
        self._previous = {}
        self._armed = 0    # armed blocks open
        self._holding = 0  # deferred and held blocks open
        self._raised = False  # whether the Interrupted of the first signal was raised
        self.received = None  # the number of the first signal

    def __enter__(self):
        for number in STOPPING_SIGNALS:
            handler = signal.getsignal(number)
            # A signal ignored from the start stays ignored: nohup's SIGHUP, SIGINT of a shell's background job.
            # Past SIGINT, SIGTERM and SIGHUP, a handler of its own (a profiler's SIGPROF) stays too.
            if handler is not signal.SIG_IGN and (number in _ALWAYS_TAKEN or handler is signal.SIG_DFL):
                self._previous[number] = signal.signal(number, self._handle)
        return self

    def __exit__(self, *exc_info):
        for number, handler in self._previous.items():
            signal.signal(number, signal.SIG_IGN if self._ending and self.received is not None else handler)
        self._previous = {}
        return False

    def _handle(self, number, frame):
        if self.received is not None:
            return
        self.received = number
        if self._armed and not self._holding and (frame is None or frame.f_code not in _OWN_CODE):
            self._raised = True
            raise Interrupted(number)

    def armed(self):
        """A block where a signal raises Interrupted where it comes (but within deferred and held blocks); one
        noted before is raised as it starts."""
        return _Block(self, "armed")

    def deferred(self):
        """A block where a signal waits: it is raised at the block's end (the outermost holding one's, when they
        nest), or where ``raise_pending`` is called before; not when the block ends by an exception."""
        return _Block(self, "deferred")

    def held(self):
        """A block where a signal is only noted: raised at the next ``raise_pending``, deferred block's end or
        armed block's start."""
        return _Block(self, "held")

    def raise_pending(self):
        """Raises the Interrupted of the first signal, if one came: of one that was only noted, or again of one
        whose Interrupted some code swallowed on its way."""
        if self.received is not None:
            self._raised = True
            raise Interrupted(self.received)


# The code a signal never interrupts: the blocks' making, entering and leaving, and the handlers' swapping. (A
# signal's handler runs as a function starts, among other places: at the start of ``held()`` in an except clause
# inside an armed block, say.)
_OWN_CODE = frozenset(function.__code__ for function in (
    _Block.__init__, _Block.__enter__, _Block.__exit__, Interrupts.__enter__, Interrupts.__exit__,
    Interrupts.armed, Interrupts.deferred, Interrupts.held))
