/*
 * Small wrappers that let Python code flush or unbuffer C's stdio, tune glibc's heap and reserve
 * file blocks, each reporting an unsupported or failed request as False rather than as an
 * exception.
 */
#include "python/KORA/native/ProcessCalls.hh"

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdio>

namespace KORA::Pipeline {
namespace {

PyObject* FlushCStdio(PyObject* /*module*/, PyObject* /*unused*/) {
  std::fflush(nullptr);
  Py_RETURN_NONE;
}

PyObject* UnbufferCStdout(PyObject* /*module*/, PyObject* /*unused*/) {
  // Flushed first, so that bytes already buffered go out before the buffering mode changes.
  std::fflush(stdout);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  Py_RETURN_NONE;
}

PyObject* KeepFreedMemory(PyObject* /*module*/, PyObject* args) {
  int mmap_threshold = 0, trim_threshold = 0, top_pad = 0;
  if (!PyArg_ParseTuple(args, "iii:keep_freed_memory", &mmap_threshold, &trim_threshold, &top_pad)) {
    return nullptr;
  }
#ifdef __GLIBC__
  // Setting any of these also turns off glibc's own adjustment of the mmap threshold as blocks are
  // freed.
  mallopt(M_MMAP_THRESHOLD, mmap_threshold);
  mallopt(M_TRIM_THRESHOLD, trim_threshold);
  mallopt(M_TOP_PAD, top_pad);
  Py_RETURN_TRUE;
#else
  Py_RETURN_FALSE;
#endif
}

PyObject* ReserveBlocks(PyObject* /*module*/, PyObject* args) {
  // Read as long long (the format's L): a length of 3 GiB, 3221225472, would overflow an int.
  int fd = -1;
  long long offset = 0, length = 0;
  if (!PyArg_ParseTuple(args, "iLL:reserve_blocks", &fd, &offset, &length)) {
    return nullptr;
  }
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  // Declared outside the macro pair, which opens and closes a block of its own.
  int result = 0;
  // Other Python threads run while the file system works; only plain C values may be touched until
  // the lock is back.
  Py_BEGIN_ALLOW_THREADS
  result = fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length);
  Py_END_ALLOW_THREADS
  if (result == 0) Py_RETURN_TRUE;
#endif
  Py_RETURN_FALSE;
}

// Static because the function objects made from it keep pointers to its entries.
PyMethodDef process_calls[] = {
    {"flush_c_stdio", FlushCStdio, METH_NOARGS, "flush_c_stdio()\n\nfflush(NULL): every C stdio stream.\n"},
    {"unbuffer_c_stdout", UnbufferCStdout, METH_NOARGS,
     "unbuffer_c_stdout()\n\nC's stdout flushed and made unbuffered (setvbuf _IONBF).\n"},
    {"keep_freed_memory", KeepFreedMemory, METH_VARARGS,
     "keep_freed_memory(mmap_threshold, trim_threshold, top_pad) -> bool\n\n"
     "glibc's mallopt of the three; False (nothing done) without glibc.\n"},
    {"reserve_blocks", ReserveBlocks, METH_VARARGS,
     "reserve_blocks(fd, offset, length) -> bool\n\n"
     "fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length): the file's blocks\n"
     "reserved, its size unchanged. False where the file system or the system\n"
     "cannot, or the disk is full.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* ProcessCallMethods() { return process_calls; }

}  // namespace KORA::Pipeline
