"""The partial output of a stopped run: OUTPUT.partial (or a numbered name beside it), and the record of its run
next to it (KORA.resume says what the record holds).

    partial = partial_path(path)                  # where a stop keeps OUTPUT's lines; None for a stream
    kept = place_partial(temporary, partial)      # the lines take that name, or partial.2 (.3, ...): never a file's
    write_record(kept, text)                      # the record beside them, in one step
    copy_into(partial, file)                      # a run that goes on (--resume) starts with the lines kept
"""

import errno
import os

from KORA.whole_files import create_temporary, file_identity, named_descriptor

__all__ = ["PARTIAL_SUFFIX", "RECORD_SUFFIX", "PartialNotKept", "copy_into", "partial_path", "place_partial",
           "write_record"]

# The name of an interrupted run's output: OUTPUT with this added.
PARTIAL_SUFFIX = ".partial"
# The record of the run that wrote a partial output (KORA.resume), beside it: its name with this added.
RECORD_SUFFIX = ".resume"
# Numbered names a partial output takes when OUTPUT.partial is another run's: OUTPUT.partial.2 up to this.
PARTIAL_NUMBERS = 100


class PartialNotKept(OSError):
    """The stopped run's lines could not be given a partial output's name: they are still in ``temporary``."""

    def __init__(self, error, temporary):
        super().__init__(error.errno, error.strerror or str(error))
        self.temporary = temporary


def partial_path(path):
    """Where a stop keeps the lines of OUTPUT ``path``: OUTPUT.partial beside the temporary file, so beside the
    file OUTPUT names when it is a symbolic link (a rename never crosses file systems); None for standard
    output and another descriptor OUTPUT names, streams that keep what they got."""
    if named_descriptor(path) is not None:
        return None
    if os.path.islink(path):
        return os.path.realpath(path) + PARTIAL_SUFFIX
    return path + PARTIAL_SUFFIX


def place_partial(source, path, replaceable=None):
    """Gives the file ``source`` the name ``path``, or path.2, path.3, ... where that is taken: never over an
    existing file but ``replaceable`` ((device, inode) of one it may replace). Returns the name it took."""
    for number in range(1, PARTIAL_NUMBERS + 1):
        name = path if number == 1 else "%s.%d" % (path, number)
        if replaceable is not None and file_identity(name) == replaceable:
            os.replace(source, name)
            return name
        try:
            os.link(source, name)  # fails where the name is taken, whatever is there
        except FileExistsError:
            continue
        except OSError:
            if os.path.lexists(name):
                continue
            os.rename(source, name)  # a file system without hard links
            return name
        os.unlink(source)
        return name
    raise FileExistsError(errno.EEXIST, "%s and its numbered names up to .%d are taken" % (path, PARTIAL_NUMBERS))


def write_record(partial, text):
    """Writes ``text`` as the record beside the partial output ``partial`` (in one step: a reader finds the old
    record or the new one, whole); with ``text`` None, removes a record left there."""
    path = partial + RECORD_SUFFIX
    if text is None:
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
        return
    directory, name = os.path.split(os.path.abspath(path))
    fd, temporary = create_temporary(directory, name)
    try:
        with open(fd, "w", encoding="utf-8") as stream:
            stream.write(text)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def copy_into(path, file):
    """Writes the content of the file at ``path`` into ``file`` (the output's temporary file, KORA.outputs, which
    reserves its blocks ahead: reserve_to) from where it is; returns (device, inode) of the file copied."""
    with open(path, "rb") as source:
        status = os.fstat(source.fileno())
        file.reserve_to(file.tell() + status.st_size)
        left = status.st_size
        while left > 0:
            try:
                copied = os.copy_file_range(source.fileno(), file.fileno(), left)
            except OSError:  # not on this file system: read and written
                copied = file.write(source.read(min(left, 1 << 20)))
            if copied == 0:
                raise OSError(errno.EIO, "%s ended before its %d bytes" % (path, status.st_size))
            left -= copied
    return status.st_dev, status.st_ino
