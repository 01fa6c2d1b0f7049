"""Files the run writes whole, and the paths that name a descriptor the process already has.

    write_whole(path, write)                # write(stream), then the file takes path's name in one step
    named_descriptor(path)                  # 1 for "-" or /dev/stdout, N for /dev/fd/N; None for a file's name
    fd, temporary = create_temporary(directory, name)   # a new file for the owner only, named as this process's
    remove_stale_temporaries(directory, name)           # those that killed runs left for name
    file_identity(path)                     # (device, inode) of a regular file, to tell two names of one file

A path that names a descriptor is written through it as it is, never opened again: opening it anew would
truncate its file or replace it.
"""

import errno
import os
import re
import stat

__all__ = ["create_temporary", "file_identity", "name_limit", "named_descriptor", "remove_stale_temporaries",
           "replacement_mode", "write_whole"]


# Names of a descriptor the process has: /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N, /proc/PID/fd/N.
_DESCRIPTOR_NAME = re.compile(r"/(?:dev/fd|proc/(?:self|thread-self|(\d+))/fd)/(\d+)")
_STANDARD_NAMES = {"/dev/stdin": 0, "/dev/stdout": 1, "/dev/stderr": 2}


def named_descriptor(path):
    """The descriptor that ``path`` names when it is one the process already has: "-" (standard output),
    /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, or a symbolic link to one of them; else None. Such a
    path is written through its descriptor as it is (a file opened for appending is appended to), never opened
    again, since opening it anew would truncate its file or replace it."""
    if path == "-":
        return 1
    name = os.path.normpath(os.path.abspath(path))
    for _ in range(40):  # as many symbolic links as the system follows
        if name in _STANDARD_NAMES:
            return _STANDARD_NAMES[name]
        match = _DESCRIPTOR_NAME.fullmatch(name)
        if match and (match.group(1) is None or int(match.group(1)) == os.getpid()):
            return int(match.group(2))
        try:
            link = os.readlink(name)
        except OSError:  # not a symbolic link, or nothing there
            return None
        name = os.path.normpath(os.path.join(os.path.dirname(name), link))
    return None


def file_identity(path):
    """(device, inode) of the file at ``path`` (through symbolic links; "-" standard input, by its descriptor),
    or None when there is none."""
    try:
        status = os.fstat(0) if path == "-" else os.stat(path)
    except OSError:
        return None
    if not stat.S_ISREG(status.st_mode):
        return None  # a pipe or a terminal is no file to lose
    return status.st_dev, status.st_ino


# The part of a temporary file's name that says whose it is: ".NAME.PID-START-HOST.RANDOM.tmp", START the
# process's start time (in clock ticks since boot, from /proc; 0 where there is none), so that a process that
# later takes the same id is not taken for the run, and HOST a hash of the machine's name, so that a run on
# another machine sharing the directory is never taken for a killed one.
_TEMPORARY_TAIL = re.compile(r"\.(\d+)-(\d+)-([0-9a-f]{8})\.[0-9a-f]{12}\.tmp")
# Characters of a hash that stands for the end of a name too long to be kept whole in a temporary file's name.
_HASH_CHARACTERS = 16


def _start_time(pid):
    """The start time of process ``pid`` (clock ticks since boot), 0 where it cannot be read; None when there is
    no such process."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as stat_file:
            fields = stat_file.read().rpartition(b")")[2].split()
        return int(fields[19])
    except FileNotFoundError:
        return None if os.path.isdir("/proc/self") else 0
    except (OSError, ValueError, IndexError):
        return 0


def _host():
    """A short hash of the machine's name: CRC-32, since hashlib would load OpenSSL (4 MiB) into every run."""
    import zlib
    return "%08x" % zlib.crc32(os.uname().nodename.encode("utf-8", "surrogateescape"))


def name_limit(directory):
    """The longest name, in bytes, a file may have in ``directory`` (255 where it cannot be told)."""
    try:
        return os.pathconf(directory, "PC_NAME_MAX")
    except (OSError, ValueError):
        return 255


def _temporary_stem(directory, name):
    """The part of a temporary file's name taken from ``name``: the name itself, or where the temporary file's
    name would be longer than the directory allows, its start and a hash of the whole name."""
    limit = name_limit(directory) - len(".%d-%d-%s.%s.tmp" % (2 ** 22, 2 ** 64, "0" * 8, "0" * 12)) - 1
    if len(os.fsencode(name)) <= limit:
        return name
    import hashlib
    digest = "~" + hashlib.sha256(os.fsencode(name)).hexdigest()[:_HASH_CHARACTERS]
    stem = name
    while len(os.fsencode(stem + digest)) > limit:
        stem = stem[:-1]
    return stem + digest


def create_temporary(directory, name):
    """(descriptor, path) of a new file ".NAME.PID-START-HOST.RANDOM.tmp" in ``directory`` (NAME shortened where the
    directory's names cannot be that long), made as tempfile.mkstemp makes one (exclusively, for the owner only,
    not through a symbolic link); written here because importing tempfile costs every run's start some
    milliseconds."""
    flags = os.O_RDWR | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_CLOEXEC", 0)
    pid = os.getpid()
    prefix = ".%s.%d-%d-%s." % (_temporary_stem(directory, name), pid, _start_time(pid) or 0, _host())
    for _ in range(100):
        path = os.path.join(directory, "%s%s.tmp" % (prefix, os.urandom(6).hex()))
        try:
            return os.open(path, flags, 0o600), path
        except FileExistsError:
            continue
    raise FileExistsError(errno.EEXIST, "no temporary name left beside %s" % name)


def _running(pid, start):
    """Whether the process that made a temporary file, ``pid`` started at ``start``, may still be running: its id
    is taken, by a process of that start time (or one that cannot be told)."""
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except OSError:  # another user's process: it is there
        pass
    now = _start_time(pid)
    if now is None:
        return False
    return now == 0 or start == 0 or now == start


def remove_stale_temporaries(directory, name):
    """Removes the temporary files for ``name`` in ``directory`` that runs left when they were killed (SIGKILL,
    a crash): those whose process is gone, or is another one now under the same id. Returns their paths."""
    stem = _temporary_stem(directory, name)
    prefix = "." + stem
    removed = []
    try:
        candidates = [entry for entry in os.listdir(directory) if entry.startswith(prefix)]
    except OSError:
        return removed
    for entry in candidates:
        match = _TEMPORARY_TAIL.fullmatch(entry, len(prefix))
        if match is None:
            continue
        pid, start = int(match.group(1)), int(match.group(2))
        if match.group(3) != _host() or _running(pid, start):
            continue
        path = os.path.join(directory, entry)
        try:
            os.unlink(path)
        except OSError:
            continue
        removed.append(path)
    return removed


def replacement_mode(existing):
    """The permissions of a file that replaces ``existing`` (an os.stat_result, or None when there is none): its
    own, or those open() gives a new file (not mkstemp's 0600)."""
    if existing is not None:
        return stat.S_IMODE(existing.st_mode)
    umask = os.umask(0)
    os.umask(umask)
    return 0o666 & ~umask


def write_whole(path, write):
    """Calls ``write(stream)`` with a binary stream for the file at ``path``, which takes the file's name once
    ``write`` returned: a temporary file beside the file ``path`` names (through symbolic links), with its
    permissions (or those of a new file), renamed over it. An existing file is replaced in one step or left as it
    was, and the temporary file never stays. A path that names a descriptor, a device or a pipe is written as it
    goes. Raises what writing raises."""
    stream = temporary = None
    try:
        descriptor = named_descriptor(path)
        if descriptor is not None:
            stream = os.fdopen(os.dup(descriptor), "wb")
        elif os.path.exists(path) and not os.path.isfile(path):
            stream = open(path, "wb")
        else:
            target = os.path.realpath(path)
            try:
                existing = os.stat(target)
            except OSError:
                existing = None
            fd, temporary = create_temporary(*os.path.split(target))
            stream = os.fdopen(fd, "wb")
            os.fchmod(fd, replacement_mode(existing))
        write(stream)
        stream.close()
        if temporary is not None:
            os.replace(temporary, target)
            temporary = None
    finally:
        if stream is not None:
            try:
                stream.close()
            except OSError:
                pass
        if temporary is not None:
            try:
                os.unlink(temporary)
            except OSError:
                pass
