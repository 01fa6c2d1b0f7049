"""A chain of map modules over a run's spills: each spill passes through the modules in the order given.

    chain = Chain(["KORA.MapCppTrackerPRSeed", "mypackage.MyMap"])  # each a dotted name: the module, the class
    chain.birth(datacards_text)           # every module's instance, born once, in order
    spill = chain.process(spill)          # a proxy of "KORA::Data" (or the text of a spill none could read)
    statistics = chain.take_statistics()  # [(spills, failures, seconds)] a module, since the last take
    chain.death()                         # every module's death, in order

A module is any class with ``birth(datacards)``, ``process(spill)`` and ``death()``: a C++ map module's type (an
extension type, as ``KORA.MapCppTrackerPRSeed``) or a Python class. Every module is given a proxy of "KORA::Data"
(the first one, for a spill that no reader reads, its text); a Python module returns a proxy, a dict or a JSON text,
and what is not a proxy is read into one before the next module, so that between two C++ modules a spill passes as
its Data, never through text. A Python module that raises, or returns what is no spill, gets an error record in the
spill it was given (errors[its class name], as a C++ module's recovery writes its own), and the spill goes on to
the next module. What a C++ module raises (its recovery itself failed) ends the run, as it does for the seeding.
A module failed on a spill when it raised, or when the spill it returned holds more error records under its class
name than the one it was given. The loop and the statistics are native (KORA._converter.ModuleChain): a chain costs
about 2,000 instructions a spill besides its modules' own work.
"""

import importlib
import sys

from KORA import _converter
from KORA.counts import SEEDING, SEEDING_ALONE  # the chain of kora-seed, the seeding alone
from KORA.errors import ModuleFailure, UsageError

__all__ = ["SEEDING", "SEEDING_ALONE", "Chain", "module_class"]

_HEAP_TYPE = 1 << 9  # Py_TPFLAGS_HEAPTYPE: a class made by a class statement, not by an extension


def module_class(dotted_name):
    """The class that ``dotted_name`` ("package.module.Class") names; a UsageError of one line when it cannot be
    imported or is no module class."""
    module_name, _, class_name = dotted_name.rpartition(".")
    if not module_name or not class_name:
        raise UsageError("--module %s: give the module, then the class (mypackage.MyMap)" % dotted_name)
    try:
        module = importlib.import_module(module_name)
    except ImportError as error:
        raise UsageError("--module %s: cannot import %s: %s" % (dotted_name, module_name, error)) from None
    except Exception as error:  # the module's own code failed as it was imported
        raise UsageError("--module %s: importing %s failed: %s: %s"
                         % (dotted_name, module_name, type(error).__name__, _one_line(error))) from None
    found = getattr(module, class_name, None)
    if found is None:
        raise UsageError("--module %s: %s has no %s" % (dotted_name, module_name, class_name))
    if not isinstance(found, type) or not all(callable(getattr(found, name, None))
                                              for name in ("birth", "process", "death")):
        raise UsageError("--module %s: not a module class (one with birth, process and death)" % dotted_name)
    return found


def _one_line(error):
    return " ".join(str(error).split())


class _Step:
    """One module of a chain: its instance and the name of its error records."""

    def __init__(self, dotted_name):
        self.dotted_name = dotted_name
        cls = module_class(dotted_name)
        self.record_name = cls.__name__  # errors[...] of its records, as a C++ module's recovery names them
        self.native = not cls.__flags__ & _HEAP_TYPE
        try:
            self.instance = cls()
        except Exception as error:
            raise UsageError("--module %s: could not make one: %s: %s"
                             % (dotted_name, type(error).__name__, _one_line(error))) from None
        self.process = self.instance.process


class Chain:
    """The instances of a chain of modules (dotted names, in order), with what each did since the last
    take_statistics()."""

    def __init__(self, dotted_names):
        self._steps = [_Step(name) for name in dotted_names]
        self._born = []
        # process(spill): the spill through every module, in order (native: KORA._converter.ModuleChain).
        self.process = _converter.ModuleChain([(step.process, step.record_name, step.native) for step in self._steps],
                                              self._recover)
        if not all(step.native for step in self._steps) and sys.stdout is not None:
            try:  # what a Python module prints goes out at each line's end, with the line of its spill
                sys.stdout.reconfigure(line_buffering=True)
            except (AttributeError, ValueError):
                pass

    @property
    def names(self):
        return [step.dotted_name for step in self._steps]

    def birth(self, datacards_text):
        """Every module's birth, in order; a module that refuses the datacards is a UsageError naming it, and
        those born before it die."""
        for step in self._steps:
            try:
                step.instance.birth(datacards_text)
            except Exception as error:
                self.death(quiet=True)
                raise UsageError("the module %s refused the datacards: %s"
                                 % (step.dotted_name, _one_line(error))) from None
            self._born.append(step)

    def take_statistics(self):
        """[(spills, failures, seconds)] of each module, in order, since the last take."""
        return self.process.take_statistics()

    def death(self, quiet=False):
        """Every born module's death, in order; a module whose death raises is a ModuleFailure naming it, once
        all have died (none with ``quiet``)."""
        failures = []
        born, self._born = self._born, []
        for step in born:
            try:
                step.instance.death()
            except Exception as error:
                failures.append("%s: death() raised %s: %s" % (step.dotted_name, type(error).__name__,
                                                                _one_line(error)))
        if failures and not quiet:
            raise ModuleFailure("; ".join(failures))

    def _recover(self, index, given, error, *returned):
        """The spill that goes on when the Python module ``index`` raised ``error`` on ``given``, or returned
        ``returned[0]``, which is no spill (``error`` says why it cannot be read)."""
        step = self._steps[index]
        if returned:
            error = TypeError("process returned %s, which is no spill: %s"
                              % (type(returned[0]).__name__, _one_line(error)))
        return _with_record(given, step, error)


def _with_record(spill, step, error):
    """A new proxy of ``spill`` with the error record of ``error`` that the module ``step`` raised; an empty spill
    stands in for one that cannot be read."""
    from KORA.converter import to_dict
    try:
        document = to_dict(spill)
    except (ValueError, TypeError):
        document = {}
    if not isinstance(document.get("errors"), dict):
        document["errors"] = {}
    records = document["errors"].get(step.record_name)
    if not isinstance(records, list):
        records = document["errors"][step.record_name] = []
    records.append({"location": step.dotted_name + ".process", "message": _one_line(error),
                    "type": type(error).__name__})
    try:
        return _converter.to_data(document)
    except ValueError as failure:
        raise ModuleFailure("%s: its error record could not be written: %s" % (step.dotted_name, failure)) from None
