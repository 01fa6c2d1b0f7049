"""How messages name a spill's line: "line N" for a run of one input, "FILE:N" for a run of several, whose lines
are numbered through the whole run (KORA.inputs maps such a number back to its file and line)."""

__all__ = ["LineNames", "ONE_INPUT", "input_name", "output_name"]


def input_name(path):
    """An INPUT as messages name it: "standard input" for "-", else its path."""
    return "standard input" if path == "-" else path


def output_name(path):
    """OUTPUT as messages name it: "standard output" for "-", else its path."""
    return "standard output" if path == "-" else path


class LineNames:
    """Names of run-wide line numbers; ``where(number)`` gives (file, line in it), or None for a run of one
    input (then a number is named as it is, "line N")."""

    def __init__(self, where=None):
        self._where = where

    def place(self, number):
        """(file, line in it) of a run-wide line number; the file None for a run of one input."""
        return (None, number) if self._where is None else self._where(number)

    def line(self, number):
        """'line N' or 'FILE:N'."""
        if self._where is None:
            return "line %d" % number
        return "%s:%d" % self._where(number)

    def lines(self, numbers, plural, more=""):
        """'line N' / 'lines N, M' (``plural`` says which) or 'FILE:N, FILE:M', then ``more``."""
        if self._where is None:
            return "line%s %s%s" % ("s" if plural else "", ", ".join("%d" % number for number in numbers), more)
        return ", ".join(self.line(number) for number in numbers) + more

    def span(self, first, last):
        """'lines N to M' or 'FILE:N to FILE:M'."""
        if self._where is None:
            return "lines %d to %d" % (first, last)
        return "%s to %s" % (self.line(first), self.line(last))

    def failure(self, error):
        """The message of ``error`` (a KORA.errors.ModuleFailure), the line of the spill it failed on named."""
        if error.line is None:
            return str(error)
        return "%s: %s" % (self.line(error.line), error.reason)


ONE_INPUT = LineNames()
