#include "python/KORA/native/MemberCompressor.hh"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "python/KORA/native/Guarded.hh"
#include "python/KORA/native/GzipMembers.hh"

namespace KORA::Pipeline {

namespace {

/// The largest buffer the thread keeps for the next member.
constexpr std::size_t kKeptBufferBytes = 4 << 20;

/// A text put to the compressor: its buffer (held until its member is taken)
/// and, once done, its member or why there is none. Destroyed with the
/// interpreter's lock held, which releases the buffer.
struct MemberJob {
  MemberJob() = default;
  MemberJob(const MemberJob&) = delete;
  MemberJob& operator=(const MemberJob&) = delete;
  ~MemberJob() {
    if (held) PyBuffer_Release(&text);
  }

  Py_buffer text{};
  bool held = false;
  std::string member;
  bool done = false;
  bool no_memory = false;
  std::string failure;
};

/// The compressing thread and the jobs put to it, oldest first.
class Compressor {
 public:
  Compressor() : _thread([this]() { Work(); }) {}

  ~Compressor() {
    {
      const std::lock_guard<std::mutex> lock(_mutex);
      _closing = true;
    }
    _wake.notify_all();
    _thread.join();  // then the jobs left go, with their buffers (dealloc holds the interpreter's lock)
  }

  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  /// Puts the text of `object` (a bytes-like object); false with the Python
  /// error set.
  bool Put(PyObject* object) {
    auto job = std::make_unique<MemberJob>();
    if (PyObject_GetBuffer(object, &job->text, PyBUF_SIMPLE) < 0) return false;
    job->held = true;
    {
      const std::lock_guard<std::mutex> lock(_mutex);
      _jobs.push_back(std::move(job));
    }
    _wake.notify_all();
    return true;
  }

  /// The number of texts put whose members are not taken yet.
  std::size_t Pending() {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _jobs.size();
  }

  /// The member of the oldest text put (a new bytes; b"" for an empty text),
  /// waited for without the interpreter's lock; null with the Python error
  /// set (IndexError when nothing is pending).
  PyObject* Take() {
    std::unique_ptr<MemberJob> job;
    Py_BEGIN_ALLOW_THREADS
    {
      std::unique_lock<std::mutex> lock(_mutex);
      if (!_jobs.empty()) {
        _done.wait(lock, [this]() { return _jobs.front()->done; });
        job = std::move(_jobs.front());
        _jobs.pop_front();
      }
    }
    Py_END_ALLOW_THREADS
    if (!job) {
      PyErr_SetString(PyExc_IndexError, "take() with no text put");
      return nullptr;
    }
    if (job->no_memory) return PyErr_NoMemory();
    if (!job->failure.empty()) {
      PyErr_SetString(PyExc_ValueError, job->failure.c_str());
      return nullptr;
    }
    return PyBytes_FromStringAndSize(job->member.data(), static_cast<Py_ssize_t>(job->member.size()));
  }

 private:
  /// The thread: compresses each job in turn, never touching a Python object.
  void Work() {
    std::unique_lock<std::mutex> lock(_mutex);
    std::size_t next = 0;  // the first job not done, counted from the front
    while (true) {
      _wake.wait(lock, [this, &next]() { return _closing || Undone(next) != nullptr; });
      if (_closing) return;
      MemberJob* job = Undone(next);
      lock.unlock();
      Compress(*job);
      lock.lock();
      job->done = true;
      _done.notify_all();
    }
  }

  /// The first job not done (with `next` moved to it), or null; the mutex is
  /// held.
  MemberJob* Undone(std::size_t& next) {
    next = 0;
    while (next < _jobs.size() && _jobs[next]->done) ++next;
    return next < _jobs.size() ? _jobs[next].get() : nullptr;
  }

  /// Compresses into the thread's buffer, kept between jobs (the bound is about the text's size, the member
  /// a fifth of it), and keeps a copy of the member.
  void Compress(MemberJob& job) {
    const std::string_view text(static_cast<const char*>(job.text.buf), static_cast<std::size_t>(job.text.len));
    if (text.empty()) return;
    try {
      _buffer.resize(std::max(_buffer.size(), MemberBound(text.size())));
      job.member.assign(reinterpret_cast<const char*>(_buffer.data()), WriteMember(text, _buffer.data()));
      if (_buffer.size() > kKeptBufferBytes) std::vector<unsigned char>().swap(_buffer);  // a long line's
    } catch (const std::bad_alloc&) {
      job.no_memory = true;
    } catch (const std::exception& error) {
      job.failure = error.what();
    }
  }

  std::mutex _mutex;
  std::condition_variable _wake;  // a job put, or closing
  std::condition_variable _done;  // a job done
  std::deque<std::unique_ptr<MemberJob>> _jobs;
  bool _closing = false;
  std::vector<unsigned char> _buffer;  // the thread's
  std::thread _thread;  // last: started once the rest is made
};

struct MemberCompressorObject {
  PyObject_HEAD
  Compressor* compressor;  // owned; null when the constructor failed
};

Compressor& CompressorOf(PyObject* self) { return *reinterpret_cast<MemberCompressorObject*>(self)->compressor; }

PyObject* MemberCompressorNew(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  if (!PyArg_ParseTuple(args, ":MemberCompressor") || (kwds != nullptr && PyDict_Size(kwds) > 0)) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "MemberCompressor() takes no arguments");
    return nullptr;
  }
  PyRef self(type->tp_alloc(type, 0));
  if (!self) return nullptr;
  return Guarded([&self]() -> PyObject* {
    reinterpret_cast<MemberCompressorObject*>(self.get())->compressor = new Compressor();
    return self.release();
  }, "Caught an unknown error during MemberCompressor");
}

void MemberCompressorDealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete reinterpret_cast<MemberCompressorObject*>(self)->compressor;
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* MemberCompressorPut(PyObject* self, PyObject* text) {
  return Guarded([self, text]() -> PyObject* {
    if (!CompressorOf(self).Put(text)) return nullptr;
    Py_RETURN_NONE;
  });
}

PyObject* MemberCompressorTake(PyObject* self, PyObject* /*unused*/) {
  return Guarded([self]() { return CompressorOf(self).Take(); });
}

PyObject* MemberCompressorPending(PyObject* self, void* /*unused*/) {
  return PyLong_FromSize_t(CompressorOf(self).Pending());
}

PyMethodDef member_compressor_methods[] = {
    {"put", MemberCompressorPut, METH_O,
     "put(text)\n\nHands `text` (a bytes-like object of whole lines, held until its\n"
     "member is taken) to the thread.\n"},
    {"take", MemberCompressorTake, METH_NOARGS,
     "take() -> bytes\n\nThe member of the oldest text put and not yet taken (b\"\" for an\n"
     "empty text), waited for without the interpreter's lock.\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef member_compressor_getset[] = {
    {"pending", MemberCompressorPending, nullptr, "The texts put whose members are not taken yet.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot member_compressor_slots[] = {
    {Py_tp_doc, const_cast<char*>("MemberCompressor()\n\nA thread that makes the gzip members (gzip_member) "
                                  "of the texts put to it,\nin order, while the caller goes on.\n")},
    {Py_tp_new, reinterpret_cast<void*>(MemberCompressorNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(MemberCompressorDealloc)},
    {Py_tp_methods, member_compressor_methods},
    {Py_tp_getset, member_compressor_getset},
    {0, nullptr},
};

PyType_Spec member_compressor_spec = {
    "KORA._converter.MemberCompressor", sizeof(MemberCompressorObject), 0, Py_TPFLAGS_DEFAULT,
    member_compressor_slots,
};

}  // namespace

bool AddMemberCompressor(PyObject* module) {
  PyRef type(PyType_FromSpec(&member_compressor_spec));
  return type && PyModule_AddType(module, reinterpret_cast<PyTypeObject*>(type.get())) == 0;
}

}  // namespace KORA::Pipeline
