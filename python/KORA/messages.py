"""What the module writes to its standard output and error ("No recon events found"), caught spill by spill and
shown with the input line of its spill.

``Capture`` points file descriptors 1 and 2 of a process at an unnamed file while the module runs, with C's
standard output unbuffered, so that one look at the file's offset after a spill says whether the spill wrote
anything (a system call, no copy); only then is the file read and emptied. Python's own ``sys.stderr`` keeps
writing to the real standard error meanwhile. ``MessageLog`` counts the messages by text, in the process that
writes the summary, and shows them (``-q`` none, ``-v`` all, by default the first few of each text).
``MessageStream`` is standard error as the run writes to it: once its reader is gone, the messages stop and the
run goes on.
"""

import io
import os
import select
import sys

from KORA import _process
from KORA.linenames import ONE_INPUT

__all__ = ["SHOWN_BY_DEFAULT", "LINES_IN_SUMMARY", "Capture", "MessageLog", "MessageStream"]

# Copies of each message shown by default; the summary counts them all.
SHOWN_BY_DEFAULT = 3
# Line numbers given for each message in the summary.
LINES_IN_SUMMARY = 5


class _UntilGone(io.RawIOBase):
    """Descriptor ``fd`` written whole, write after write, until a write fails; from then on every write is
    dropped (``gone``)."""

    def __init__(self, fd, closefd):
        super().__init__()
        self._fd = fd
        self._closefd = closefd
        self.gone = False

    def writable(self):
        return True

    def fileno(self):
        return self._fd

    def isatty(self):
        try:
            return os.isatty(self._fd)
        except OSError:
            return False

    def write(self, data):
        view = memoryview(data).cast("B")
        size = len(view)
        try:
            while view and not self.gone:
                try:
                    view = view[os.write(self._fd, view):]
                except BlockingIOError:  # a descriptor someone made non-blocking: wait until it takes more
                    select.select([], [self._fd], [])
        except (OSError, ValueError):
            self.gone = True
        return size

    def close(self):
        if not self.closed and self._closefd:
            try:
                os.close(self._fd)
            except OSError:
                pass
        super().close()


class MessageStream(io.TextIOWrapper):
    """A text stream on descriptor ``fd`` (standard error) for the run's messages, a line at a time. Once a write
    fails (its reader went away, its disk is full, its terminal hung up), the later ones are dropped quietly: the
    messages stop, the run goes on and its exit status stands."""

    def __init__(self, fd, closefd=False):
        super().__init__(_UntilGone(fd, closefd), encoding="utf-8", errors="backslashreplace", line_buffering=True)


class Capture:
    """Descriptors 1 and 2 pointed at one unnamed file between ``start`` and ``stop``."""

    def __init__(self):
        self._fd = None
        self._saved = None
        self._stderr = None

    def start(self):
        if self._fd is not None:
            return
        for stream in (sys.stdout, sys.stderr):
            if stream is not None:
                stream.flush()
        _process.unbuffer_c_stdout()  # C++'s std::cout writes through it: every message in the file at once
        try:
            self._fd = os.memfd_create("kora-messages", os.MFD_CLOEXEC)
        except (AttributeError, OSError):
            import tempfile  # only where there is no memfd: it costs a run's start some milliseconds
            with tempfile.TemporaryFile(buffering=0) as unnamed:
                self._fd = os.dup(unnamed.fileno())
        self._saved = (os.dup(1), os.dup(2))
        os.dup2(self._fd, 1)
        os.dup2(self._fd, 2)
        # Python's own messages (and tracebacks) still go to the real standard error.
        self._stderr = sys.stderr
        sys.stderr = MessageStream(os.dup(self._saved[1]), closefd=True)

    def stop(self):
        """Back to the real descriptors; returns what is still in the file (as ``take``), never written raw: the
        caller knows whether it belongs to a spill not in OUTPUT or is to be shown as -q/-v ask."""
        if self._fd is None:
            return []
        leftover = self.take()
        os.dup2(self._saved[0], 1)
        os.dup2(self._saved[1], 2)
        replaced, sys.stderr = sys.stderr, self._stderr
        try:
            replaced.close()
        except OSError:
            pass
        for fd in self._saved + (self._fd,):
            os.close(fd)
        self._fd = self._saved = self._stderr = None
        return leftover

    def descriptor(self):
        """The descriptor of the file the output goes to, or None while not catching."""
        return self._fd

    def pending(self):
        """Whether something was written since the last ``take`` (one lseek)."""
        return self._fd is not None and os.lseek(self._fd, 0, os.SEEK_CUR) > 0

    def take(self):
        """The lines written since the last call, as texts without their line ends (blank ones left out)."""
        if self._fd is None:
            return []
        size = os.lseek(self._fd, 0, os.SEEK_CUR)
        if size == 0:
            return []
        data = os.pread(self._fd, size, 0)
        os.ftruncate(self._fd, 0)
        os.lseek(self._fd, 0, os.SEEK_SET)
        text = data.decode("utf-8", "replace")
        return [line.rstrip() for line in text.splitlines() if line.strip()]


class MessageLog:
    """The module's messages of a run, in input order: counted by text with the first line numbers, and shown
    through ``show(text)`` as the verbosity asks (-1 none, 0 the first few of each text, 1 every one)."""

    def __init__(self, verbosity, show, names=None):
        self._verbosity = verbosity
        self._show = show
        self._names = names or ONE_INPUT  # a KORA.linenames.LineNames: how the lines of spills are named
        self.by_text = {}  # text -> [count, first line numbers]

    def add(self, messages):
        for line_number, text in messages:
            entry = self.by_text.get(text)
            if entry is None:
                entry = self.by_text[text] = [0, []]
            entry[0] += 1
            if len(entry[1]) < LINES_IN_SUMMARY:
                entry[1].append(line_number)
            if self._verbosity > 0 or (self._verbosity == 0 and entry[0] <= SHOWN_BY_DEFAULT):
                more = ""
                if self._verbosity == 0 and entry[0] == SHOWN_BY_DEFAULT:
                    more = " (more of it only counted, in the summary; -v shows all)"
                self._show("%s: %s%s" % (self._names.line(line_number), text, more))

    def count(self):
        return sum(entry[0] for entry in self.by_text.values())

    def lines(self):
        """The summary's lines of the messages."""
        out = []
        for text, (count, line_numbers) in self.by_text.items():
            lines = self._names.lines(line_numbers, count != 1, ", ..." if count > len(line_numbers) else "")
            out.append("  %dx %s (%s)" % (count, text, lines))
        return out
