"""What the pipeline's Dask driver (KORA.cluster) runs on the workers of a cluster: a batch of lines seeded, and
the probe of whether a worker can import the module and of its build. Dask sends these functions to the workers
by name (``KORA.cluster_tasks.seed_batch``), so the workers need the same build as the pipeline: each batch
carries the client's ``build_identity()``, and a worker of another build refuses it.
"""

import collections
import functools
import hashlib
import importlib
import os
import socket
import threading

from KORA.counts import SEEDING_ALONE
from KORA.messages import Capture
from KORA.seeding import Seeder, flush_c_stdio

__all__ = ["seed_batch", "probe_worker", "build_identity", "OtherBuild"]

# The extension modules a run loads: their files, and the libraries they load from beside them, are the native
# part of a build's identity.
NATIVE_MODULES = ("_MapCppTrackerPRSeed", "KORA._converter", "KORA._process", "ROOT")

# Module objects (or chains) a worker keeps, one per datacards text and chain, the least recently used going first.
SEEDERS_PER_WORKER = 4


# (Datacards text, chain's dotted names) -> Seeder of this worker process. Dask runs a worker's tasks on its
# threads: the lock keeps one batch at a time in the module, which runs on the thread that calls it and is not meant
# to be shared.
_seeders = collections.OrderedDict()
_seeders_lock = threading.Lock()


def _worker_seeder(datacards_text, modules):
    """This process's module object (or chain) for these datacards, born on first use (call with the lock
    held)."""
    key = (datacards_text, tuple(modules))
    seeder = _seeders.get(key)
    if seeder is not None:
        _seeders.move_to_end(key)
        return seeder
    seeder = Seeder(datacards_text, modules=modules)
    _seeders[key] = seeder
    while len(_seeders) > SEEDERS_PER_WORKER:
        _, oldest = _seeders.popitem(last=False)
        oldest.death()
    return seeder


class OtherBuild(Exception):
    """A batch came to a worker (its address, and where it runs) of another build (its build_identity)."""

    def __init__(self, worker, where, build):
        super().__init__(worker, where, build)
        self.worker, self.where, self.build = worker, where, build


def _mapped_files():
    """The files mapped into this process (empty where /proc/self/maps cannot be read); a file replaced or
    removed since it was mapped ends with " (deleted)"."""
    try:
        with open("/proc/self/maps", "r", encoding="utf-8", errors="surrogateescape") as maps:
            return {fields[5] for fields in (line.rstrip("\n").split(None, 5) for line in maps)
                    if len(fields) == 6 and fields[5].startswith("/")}
    except OSError:
        return set()


def _file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for chunk in iter(lambda: stream.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


@functools.lru_cache(maxsize=None)
def build_identity():
    """This process's build: "VERSION, build HASH", HASH the start of a SHA-256 over the package's Python sources,
    the native modules and the libraries they loaded from their directories and those directories' ../lib (an
    install's), each by its name. A build, its install and copies of either have the same; a byte changed in any
    of these files gives another. Computed once a process, right after the modules are loaded: what it names is
    what runs, also when the files change later."""
    from KORA import _version
    files = {}  # name -> digest
    package = os.path.dirname(os.path.abspath(_version.__file__))
    for name in sorted(os.listdir(package)):
        if name.endswith(".py"):
            files["KORA/" + name] = _file_digest(os.path.join(package, name))
    directories = set()
    for module_name in NATIVE_MODULES:
        path = os.path.realpath(importlib.import_module(module_name).__file__)
        files[os.path.basename(path)] = _file_digest(path)
        directories.add(os.path.dirname(path))
        directories.add(os.path.normpath(os.path.join(os.path.dirname(path), os.pardir, "lib")))
    for path in _mapped_files():
        deleted = path.endswith(" (deleted)")
        real = os.path.realpath(path[:-len(" (deleted)")] if deleted else path)
        if os.path.dirname(real) in directories:
            # A library replaced since it was loaded is not the one on disk: no file's digest stands for it.
            files[os.path.basename(real)] = "deleted" if deleted else _file_digest(real)
    digest = hashlib.sha256()
    for name, file_digest in sorted(files.items()):
        digest.update(("%s %s\n" % (name, file_digest)).encode("utf-8", "surrogateescape"))
    return "%s, build %s" % (_version.__version__, digest.hexdigest()[:16])


def _where():
    return "%s pid %d" % (socket.gethostname(), os.getpid())


def seed_batch(build, datacards_text, first_line_number, block, with_seed_values, long_lines=(),
               modules=SEEDING_ALONE, compressed=False):
    """On a worker: (the output lines of a batch, in order, as one bytes object, or with ``compressed`` their gzip
    member; their KORA.counts.Counts).

    ``block`` holds the batch's input lines, the first of them line ``first_line_number``, and ``long_lines``
    those too long to be read, as -j hands a worker its block: the work is the pipeline's own, through the
    chain of ``modules`` (KORA.chain). What the module
    writes meanwhile (the worker's descriptors 1 and 2 point at a file for the batch's time) comes back in the
    counts' messages. A worker whose build_identity is not ``build`` (the client's) raises OtherBuild instead.
    """
    if build != build_identity():
        try:
            from distributed import get_worker
            worker = get_worker().address
        except (ImportError, ValueError):  # not on a worker of Dask
            worker = "?"
        raise OtherBuild(worker, _where(), build_identity())
    with _seeders_lock:
        capture = Capture()
        capture.start()
        seeder = None
        try:
            seeder = _worker_seeder(datacards_text, modules)
            seeder.capture = capture
            result = seeder.seed_block(first_line_number, block, with_seed_values, long_lines)
            if compressed:
                from KORA.gzip_members import gzip_member
                result = gzip_member(result[0]), result[1]
            flush_c_stdio()
        finally:
            if seeder is not None:
                seeder.capture = None
            capture.stop()
    return result


def probe_worker():
    """On a worker: import the module as the pipeline does; (where this worker runs, its build_identity)."""
    from KORA import MapCppTrackerPRSeed  # noqa: F401 (loads the extension)
    from KORA import converter  # noqa: F401
    return _where(), build_identity()
