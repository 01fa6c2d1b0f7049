"""Where a run's seeded spills go: a temporary file beside OUTPUT, renamed over it only when the run was processed,
kept as OUTPUT.partial when the run was stopped by a signal or its input broke off, removed on every other end; or
standard output, or another descriptor the process has that OUTPUT names (/dev/stdout, /dev/fd/N), written
through as it is.

    output = Output(path)       # nothing exists under path yet
    output.write(data) ...      # whole lines only (whole gzip members when output.compressed)
    output.commit()             # exit 0: the temporary file becomes OUTPUT
    output.keep_partial(record) # a stop: it becomes OUTPUT.partial (a complete gzip file for .gz), never
                                # replacing a file, with the record of its run beside it (KORA.resume)
    output.discard()            # any other end: it is removed, an existing OUTPUT keeps its content

``Output(path, resume_from=partial)`` starts with the lines of an earlier run's partial output (--resume); its
commit removes that partial and its record. A compressed output is written in gzip members, made where the
blocks are seeded (KORA.gzip_members): every stop leaves a complete gzip file. The partial output's names and its
record are KORA.partial_output's; the writing of a whole file and the paths that name a descriptor,
KORA.whole_files'.
"""

import errno
import fcntl
import io
import os
import stat
import sys

from KORA.errors import UsageError
from KORA.linenames import output_name
from KORA.partial_output import RECORD_SUFFIX, PartialNotKept, copy_into, partial_path, place_partial, write_record
from KORA.whole_files import (create_temporary, file_identity, name_limit, named_descriptor,
                              remove_stale_temporaries, replacement_mode)

__all__ = ["Output", "check_distinct", "check_partial_room", "is_broken_pipe"]


def is_broken_pipe(error):
    """Whether the OSError ``error`` says that the reader of a pipe went away."""
    return isinstance(error, BrokenPipeError) or getattr(error, "errno", None) == errno.EPIPE


def check_distinct(input_paths, output_path, plot_path, summary_json_path=None):
    """Refuses (UsageError) a file the run writes that is the same file as an INPUT (standard input by its
    descriptor) or as another it writes: OUTPUT, the plot, the summary JSON, and OUTPUT.partial and its record,
    which a stop writes. Compared by device and inode, so that hard and symbolic links to one file are caught too,
    and by name for files that do not exist yet. Devices and pipes (/dev/null) are no files to lose. The temporary
    file is none of them: it is made under a new name, never over an existing file. OUTPUT "-" is standard output,
    compared as /dev/stdout."""
    written = [("standard output" if output_path == "-" else "OUTPUT " + output_path,
                "/dev/stdout" if output_path == "-" else output_path)]
    written += [("%s %s" % (role, path), path) for role, path in (("the plot", plot_path),
                                                                  ("the summary JSON", summary_json_path))]
    partial = partial_path(output_path) if output_path is not None else None
    if partial is not None:
        written += [("OUTPUT.partial " + partial, partial),
                    ("the record of OUTPUT.partial " + partial + RECORD_SUFFIX, partial + RECORD_SUFFIX)]
    seen = [("standard input" if path == "-" else "INPUT " + path, path, file_identity(path)) for path in input_paths]
    for role, path in written:
        if path is None:
            continue
        identity = file_identity(path)
        for other, other_path, other_identity in seen:
            same = (identity is not None and identity == other_identity) or (
                other_path != "-" and not os.path.exists(path)
                and os.path.abspath(path) == os.path.abspath(other_path))
            if same:
                raise UsageError("%s is the same file as %s" % (role, other))
        seen.append((role, path, identity))


def check_partial_room(output_path):
    """Refuses (UsageError) an OUTPUT file whose name leaves no room for the names a stop keeps its lines under
    beside it: OUTPUT.partial, its record OUTPUT.partial.resume (the longest), OUTPUT.partial.2 ..."""
    partial = partial_path(output_path)
    if partial is None or (os.path.exists(output_path) and not os.path.isfile(output_path)):
        return  # a stream, a device or a pipe keeps what it got
    directory, name = os.path.split(os.path.abspath(partial + RECORD_SUFFIX))
    limit = name_limit(directory if os.path.isdir(directory) else "/")
    if len(os.fsencode(name)) > limit:
        raise UsageError("OUTPUT %s: its name is too long to keep a partial beside it (%s would be %d bytes, over "
                         "the %d of a name there)" % (output_path, name, len(os.fsencode(name)), limit))


# Room the temporary file reserves ahead of what is written to it.
PREALLOCATION_BYTES = 16 << 20


def _fallocate_keep_size():
    """Linux's fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length): a function of (fd, offset, length) that says
    whether the blocks were reserved."""
    from KORA import _process
    return _process.reserve_blocks


class _ReservedFile(io.FileIO):
    """The temporary file, its blocks reserved ahead of the writes (beyond its end, so that its size is always
    what was written) and the rest given back when it closes. Replacing OUTPUT with a file whose blocks are not
    yet allocated makes ext4 allocate and start writing all of them in the rename (30 ms for a run of 15,000
    spills); a reserved file renames at once, and is written a little faster. Where the file system cannot
    reserve (or the disk is nearly full), the file is written as any other."""

    def __init__(self, fd):
        super().__init__(fd, "wb", closefd=True)
        self._reserve = _fallocate_keep_size()
        self._reserved = 0
        self.claimed = 0  # the end of what other processes may write (KORA.outputs.Output.reserve_for_workers)

    def reserve_to(self, end):
        """Blocks reserved up to at least ``end`` (and some way beyond), where the file system can."""
        if self._reserve is not None and end > self._reserved:
            start = max(self._reserved, self.tell())
            if self._reserve(self.fileno(), start, end - start + PREALLOCATION_BYTES):
                self._reserved = end + PREALLOCATION_BYTES
            else:
                self._reserve = None  # not supported here, or no room: written as it comes

    def write(self, data):
        """Writes all of ``data`` (a write to a file may take part of it)."""
        self.reserve_to(self.tell() + len(data))
        view = memoryview(data)
        while view:
            view = view[super().write(view):]
        return len(data)

    def close(self):
        if not self.closed:
            if self.claimed > self.tell():
                # Another process was given room beyond the end and may have written there: the file ends
                # where its complete lines do.
                os.ftruncate(self.fileno(), self.tell())
            elif self._reserved > 0:
                try:
                    os.ftruncate(self.fileno(), self.tell())  # the blocks reserved beyond the end go back
                except OSError:
                    pass
            self._reserved = 0
        super().close()


class Output:
    """The seeded spills' stream: standard output (``path`` "-") or another descriptor the process has (see
    named_descriptor), or a temporary file in OUTPUT's directory (in that of the file it names when OUTPUT is a
    symbolic link), gzip when OUTPUT ends with ".gz" (``compressed``: it is written in whole members). Nothing is
    written under OUTPUT's own name before ``commit``; an OUTPUT that is a descriptor, a device or a pipe is
    written as it goes. With ``resume_from`` (the path of a partial output), the output starts with its content."""

    _resumed = None  # (device, inode) of the partial output the output started from
    _directory = None  # the descriptor of the temporary file's directory
    _directory_path = None  # its path when the run started
    stale_removed = ()  # the temporary files of killed runs that were removed for OUTPUT

    def __init__(self, path, resume_from=None):
        self.path = path
        self._temporary = None
        self._target = None  # the file the temporary one replaces: OUTPUT, or the file its symbolic link names
        self._raw = None
        self._file = None  # the temporary file, when there is one
        self._stream = None
        descriptor = named_descriptor(path)
        if descriptor is not None:
            # The descriptor, moved aside: what the module prints is caught elsewhere and never mixes with the
            # spills. A copy shares its file's offset and its append mode.
            try:
                if fcntl.fcntl(descriptor, fcntl.F_GETFL) & os.O_ACCMODE == os.O_RDONLY:
                    raise OSError(errno.EBADF, "descriptor %d is open for reading only" % descriptor)
                standard = {1: sys.stdout, 2: sys.stderr}.get(descriptor)
                if standard is not None:
                    standard.flush()
                raw = os.fdopen(os.dup(descriptor), "wb", buffering=1 << 20)
            except (OSError, ValueError) as error:
                raise UsageError("cannot write %s: %s" % (output_name(path), getattr(error, "strerror", None)
                                                          or error)) from None
            self._stream = raw
            return
        self._target = os.path.realpath(path)
        try:
            existing = os.stat(self._target)
        except OSError:
            existing = None
        fd = None
        try:
            if existing is not None and not stat.S_ISREG(existing.st_mode):
                # A device or a pipe (/dev/null, a FIFO) is no file to replace: it is written as it is.
                self._raw = open(path, "wb", buffering=1 << 20)
            else:
                directory, name = os.path.split(self._target)
                self.stale_removed = remove_stale_temporaries(directory, name)
                # The directory by its descriptor: the file takes its name there, also when the directory was
                # renamed meanwhile.
                self._directory = os.open(directory, os.O_RDONLY | getattr(os, "O_DIRECTORY", 0) | os.O_CLOEXEC)
                self._directory_path = directory
                fd, self._temporary = create_temporary(directory, name)
                os.fchmod(fd, replacement_mode(existing))
                self._file = _ReservedFile(fd)
                fd = None
                if resume_from is not None:
                    self._resumed = copy_into(resume_from, self._file)
                # Written a block at a time (of text, or a gzip member): a buffer would only copy each block once
                # more on its way.
                self._raw = self._file
            self._stream = self._raw
        except BaseException as error:
            # Whatever failed (a MemoryError too), nothing of the output stays.
            if fd is not None:
                os.close(fd)
            self.discard()
            if isinstance(error, OSError):
                raise UsageError("cannot write %s: %s" % (path, error.strerror or error)) from None
            raise

    @property
    def partial_path(self):
        return partial_path(self.path)

    @property
    def compressed(self):
        """Whether the output is gzip (OUTPUT ends with ".gz"; standard output never is): then what is written
        is whole gzip members, each the output of a block (KORA.gzip_members), made where it was seeded."""
        return self.path != "-" and self.path.endswith(".gz")

    def write(self, data):
        """Writes ``data``: whole lines, or for a compressed output whole gzip members."""
        self._stream.write(data)

    def descriptor_for_workers(self):
        """The descriptor of the temporary file when other processes may write into it (os.pwrite, up to where
        reserve_for_workers allows), else None: standard output, a device or a pipe."""
        if self._file is None:
            return None
        return self._file.fileno()

    def tell(self):
        """Bytes of the output so far (with those written here and not yet flushed)."""
        return self._raw.tell()

    def reserve_for_workers(self, end):
        """Other processes may now write the output up to ``end`` (descriptor_for_workers, os.pwrite), beyond
        what this object wrote: what they write counts once ``written_elsewhere`` says so, and the file the run
        leaves, whole or partial, ends where that does."""
        file = self._file
        file.claimed = max(file.claimed, end)
        file.reserve_to(end)

    def written_elsewhere(self, size):
        """The next ``size`` bytes are in the file, written by another process: the output's end moves past
        them."""
        self._raw.seek(size, os.SEEK_CUR)

    def flush(self):
        """What was written so far on to the file (to the file's system buffers: a look at the temporary file
        shows how far the run is)."""
        (self._raw if self._raw is not None else self._stream).flush()

    def _close(self):
        """Flushes the stream and closes the file; raises what writing raises."""
        stream, self._stream = self._stream, None
        if stream is None:
            return
        try:
            stream.close()
        finally:
            if self._raw is not None and self._raw is not stream:
                self._raw.close()

    def commit(self):
        """The run was processed: the output, complete, takes OUTPUT's name (an existing OUTPUT is replaced in
        one step)."""
        self._close()
        if self._temporary is not None:
            name = os.path.basename(self._target)
            try:
                os.replace(os.path.basename(self._temporary), name, src_dir_fd=self._directory,
                           dst_dir_fd=self._directory)
            except FileNotFoundError:
                if self._current_directory() is None:
                    self._temporary = None
                    self._release_directory()
                    raise OSError(errno.ENOENT, "its directory was removed during the run") from None
                raise
            self._temporary = None
            moved = self._current_directory()
            self._release_directory()
            if moved != self._directory_path:
                raise OSError(errno.ENOENT, "its directory was moved during the run: the whole output is at %s"
                              % os.path.join(moved, name))
        if self._resumed is not None:  # its lines are in OUTPUT now: it and its record go
            partial = self.partial_path
            try:
                if file_identity(partial) == self._resumed:
                    os.unlink(partial)
                write_record(partial, None)
            except OSError:
                pass  # left behind, it is refused as any partial output by the next run: nothing is lost

    def keep_partial(self):
        """The run was stopped: the lines written so far, as a complete file (gzip stream), become
        OUTPUT.partial, or OUTPUT.partial.2 (.3, ...) where that name is taken: a file there is never replaced,
        but the partial output this one resumed from, whose lines it starts with. Returns its name, or None for a
        stream (standard output, a device, a pipe); PartialNotKept when the lines cannot take a name."""
        try:
            self._close()
        except OSError:
            if self._temporary is None:
                return None  # a stream that went away: it holds what it took
            self.discard()
            raise
        if self._temporary is None:
            return None
        directory = self._current_directory()  # where the lines are, also when it was renamed meanwhile
        self._release_directory()
        if directory is None:
            self._temporary = None
            raise OSError(errno.ENOENT, "its directory was removed during the run")
        temporary = os.path.join(directory, os.path.basename(self._temporary))
        partial = self.partial_path  # as the command named it, unless its directory moved: then where it went
        try:
            moved = not os.path.samefile(directory, os.path.dirname(partial) or os.curdir)
        except OSError:
            moved = True
        if moved:
            partial = os.path.join(directory, os.path.basename(partial))
        try:
            kept = place_partial(temporary, partial, self._resumed)
        except OSError as error:
            raise PartialNotKept(error, temporary) from None
        self._temporary = None
        return kept

    def discard(self):
        """Any other end: the temporary file goes; nothing appears under OUTPUT's name."""
        try:
            self._close()
        except OSError:
            pass
        for file in (self._raw, self._file):  # a stream not yet made: its files
            if file is not None:
                try:
                    file.close()
                except OSError:
                    pass
        if self._temporary is not None:
            try:
                os.unlink(os.path.basename(self._temporary), dir_fd=self._directory)
            except OSError:
                pass
            self._temporary = None
        self._release_directory()

    def _current_directory(self):
        """The path of the temporary file's directory now: that of the start, another where it was renamed, None
        where it was removed."""
        try:
            if os.path.samestat(os.stat(self._directory_path), os.fstat(self._directory)):
                return self._directory_path
        except OSError:
            pass
        try:
            path = os.readlink("/proc/self/fd/%d" % self._directory)
        except OSError:
            return None
        return None if path.endswith(" (deleted)") else path

    def _release_directory(self):
        if self._directory is not None:
            os.close(self._directory)
            self._directory = None
