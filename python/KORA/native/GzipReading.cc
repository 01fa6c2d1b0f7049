// The Python face of GzipInput: the gzip INPUT of a run inflated natively
// (ISA-L), as a stream in the reading process, or a marked member whole where
// it is seeded.

#include "python/KORA/native/GzipReading.hh"  // first: it includes Python.h

#include <memory>

#include "python/KORA/native/Guarded.hh"
#include "python/KORA/native/GzipInput.hh"

namespace KORA::Pipeline {
namespace {

/// Holds a Py_buffer taken from an object and releases it when destroyed.
class BufferView {
 public:
  BufferView() = default;
  BufferView(const BufferView&) = delete;
  BufferView& operator=(const BufferView&) = delete;
  ~BufferView() {
    // A view that was never taken, or whose taking failed, has nothing to release. The release
    // needs the interpreter's lock, so a holder must not be destroyed inside an unlocked scope.
    if (_taken) PyBuffer_Release(&_view);
  }
  /// Takes a C-contiguous view of `object`; false with the Python error set.
  bool Take(PyObject* object) {
    // PyBUF_SIMPLE asks for plain contiguous bytes, so a str fails here with TypeError. The view
    // keeps the exporter's memory in place while inflation runs without the lock. Call this once
    // per holder, since a second view would overwrite the first unreleased.
    _taken = PyObject_GetBuffer(object, &_view, PyBUF_SIMPLE) == 0;
    return _taken;
  }
  const unsigned char* data() const { return static_cast<const unsigned char*>(_view.buf); }
  std::size_t size() const { return static_cast<std::size_t>(_view.len); }

 private:
  Py_buffer _view{};
  bool _taken = false;
};

// tp_alloc hands this out zero-filled, so stream is null, consumed 0 and busy false until
// GzipStreamNew sets the stream.
struct GzipStreamObject {
  PyObject_HEAD
  GzipStream* stream;      // owned; null when the constructor failed
  Py_ssize_t consumed;     // input bytes the last inflate used
  bool busy;               // an inflate runs (without the interpreter's lock)
};

GzipStreamObject* AsStream(PyObject* self) { return reinterpret_cast<GzipStreamObject*>(self); }

PyObject* GzipStreamNew(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  // PyArg_ParseTuple looks at the positional arguments only, so keywords are counted apart. Only
  // in the keyword case is no error set yet, hence the PyErr_Occurred test.
  if (!PyArg_ParseTuple(args, ":GzipStream") || (kwds != nullptr && PyDict_GET_SIZE(kwds) != 0)) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "GzipStream() takes no arguments");
    return nullptr;
  }
  // If the GzipStream constructor throws below, this reference drops the half-made object, and its
  // dealloc then deletes a null stream, which does nothing.
  PyRef self(type->tp_alloc(type, 0));
  if (!self) return nullptr;
  return Guarded([&self]() -> PyObject* {
    AsStream(self.get())->stream = new GzipStream();
    return self.release();
  });
}

void GzipStreamDealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);  // a heap type: its instances hold a reference to it
  delete AsStream(self)->stream;
  // The type is released last: tp_free is reached through it, and self cannot be read once freed.
  type->tp_free(self);
  Py_DECREF(type);
}

/// inflate(data, max_length) -> bytes: a new reference, or null with the error set.
PyObject* GzipStreamInflate(PyObject* self, PyObject* args) {
  PyObject* data = nullptr;
  Py_ssize_t max_length = 0;
  if (!PyArg_ParseTuple(args, "On:inflate", &data, &max_length)) return nullptr;
  GzipStreamObject* object = AsStream(self);
  if (max_length <= 0) {
    PyErr_SetString(PyExc_ValueError, "max_length must be positive");
    return nullptr;
  }
  // A second thread can get here while the first inflates without the lock. It is refused, not
  // made to wait, because both calls would change the same stream state.
  if (object->busy) {
    PyErr_SetString(PyExc_RuntimeError, "GzipStream.inflate called while it runs");
    return nullptr;
  }
  BufferView input;
  if (!input.Take(data)) return nullptr;
  // The bytes object is made at full size with its contents unset, and Inflate writes straight
  // into it, which saves a copy. No other code sees it before it is returned.
  PyRef text(PyBytes_FromStringAndSize(nullptr, max_length));
  if (!text) return nullptr;
  // Reset first, so that after a call that throws the property reads 0 and not the count of an
  // earlier call.
  object->consumed = 0;
  return Guarded([&]() -> PyObject* {
    std::size_t consumed = 0, written = 0;
    auto* out = reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(text.get()));
    object->busy = true;
    // Declared outside the unlocked scope, so it is destroyed after the lock is back: busy is set
    // and cleared only with the lock held, also when Inflate throws.
    struct Unbusy {
      GzipStreamObject* object;
      ~Unbusy() { object->busy = false; }
    } unbusy{object};
    {
      // The lock comes back however Inflate leaves (it may throw).
      struct Unlocked {
        PyThreadState* saved = PyEval_SaveThread();
        ~Unlocked() { PyEval_RestoreThread(saved); }
      } unlocked;
      written = object->stream->Inflate(input.data(), input.size(), out, static_cast<std::size_t>(max_length),
                                        &consumed);
    }
    object->consumed = static_cast<Py_ssize_t>(consumed);
    // An empty result does not mean the end of the input: the call may have used only header or
    // trailer bytes. The caller has to look at consumed and inside_member to tell.
    if (written == 0) return PyBytes_FromStringAndSize("", 0);
    // Ownership leaves the PyRef first because _PyBytes_Resize may move the object, and on failure
    // frees it and sets result to null. With max_length 65536 and 1000 bytes written it shrinks to
    // 1000; a full buffer skips the resize.
    PyObject* result = text.release();
    if (static_cast<Py_ssize_t>(written) != max_length &&
        _PyBytes_Resize(&result, static_cast<Py_ssize_t>(written)) < 0) {
      return nullptr;  // result was freed
    }
    return result;
  });
}

PyObject* GzipStreamConsumed(PyObject* self, void* /*closure*/) { return PyLong_FromSsize_t(AsStream(self)->consumed); }

PyObject* GzipStreamInsideMember(PyObject* self, void* /*closure*/) {
  return PyBool_FromLong(AsStream(self)->stream->InsideMember());
}

PyObject* GzipStreamBetweenMembers(PyObject* self, void* /*closure*/) {
  return PyBool_FromLong(AsStream(self)->stream->BetweenMembers());
}

PyObject* GzipStreamPassMember(PyObject* self, PyObject* /*unused*/) {
  // This raises the count of ended members and leaves the phase alone, so between_members reads
  // the same afterwards.
  AsStream(self)->stream->PassMember();
  Py_RETURN_NONE;
}

PyMethodDef gzip_stream_methods[] = {
    {"pass_member", GzipStreamPassMember, METH_NOARGS,
     "pass_member()\n\nNotes that a member was read apart where the stream stands (between\n"
     "members): zero padding may follow it.\n"},
    {"inflate", GzipStreamInflate, METH_VARARGS,
     "inflate(data, max_length) -> bytes\n\n"
     "At most `max_length` bytes of text inflated from `data` (a bytes-like\n"
     "object, the compressed bytes that follow those used so far); `consumed`\n"
     "says how many of them it used. It stops at the end of each member. A fault\n"
     "raises ValueError with its message, after the text before it was handed\n"
     "out.\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef gzip_stream_getsets[] = {
    {"consumed", GzipStreamConsumed, nullptr, "Bytes of the data the last inflate used.", nullptr},
    {"inside_member", GzipStreamInsideMember, nullptr,
     "Whether a member was begun and has not ended (the input may not end here).", nullptr},
    {"between_members", GzipStreamBetweenMembers, nullptr,
     "Whether the stream stands before a member (not in one, not in the padding).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot gzip_stream_slots[] = {
    {Py_tp_doc, const_cast<char*>("GzipStream()\n\n"
                                  "A gzip input inflated as it is read (ISA-L), member after member: every\n"
                                  "member's CRC-32 and ISIZE checked, a marked member's size and line count\n"
                                  "too; zero bytes after the last member are padding.\n")},
    {Py_tp_new, reinterpret_cast<void*>(GzipStreamNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(GzipStreamDealloc)},
    {Py_tp_methods, gzip_stream_methods},
    {Py_tp_getset, gzip_stream_getsets},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE Python code cannot subclass it. It needs no garbage collector
// support, as its instances hold no Python object besides their type.
PyType_Spec gzip_stream_spec = {
    "KORA._converter.GzipStream", sizeof(GzipStreamObject), 0, Py_TPFLAGS_DEFAULT, gzip_stream_slots,
};

// Made by the first AddGzipReading and kept with a reference of its own, so later calls add the
// same type.
PyObject* gzip_stream_type = nullptr;

/// member_marks(head) -> (size, lines) or None: a new reference.
PyObject* MemberMarksOf(PyObject* /*module*/, PyObject* head_object) {
  BufferView head;
  if (!head.Take(head_object)) return nullptr;
  MemberMarks marks;
  if (!ReadMemberMarks(head.data(), head.size(), &marks)) Py_RETURN_NONE;
  // The format k takes an unsigned long, which holds the full 32-bit range of both marks without a
  // sign.
  return Py_BuildValue("(kk)", static_cast<unsigned long>(marks.size), static_cast<unsigned long>(marks.lines));
}

/// inflate_marked_member(member) -> bytes: a new reference, or null with the error set.
PyObject* InflateMarkedMemberOf(PyObject* /*module*/, PyObject* member_object) {
  BufferView member;
  if (!member.Take(member_object)) return nullptr;
  // The result is sized from the trailer before anything is inflated, as InflateMarkedMember needs
  // a capacity equal to ISIZE. Last bytes 00 10 00 00, little-endian, give 4096.
  const std::size_t text_size = MemberTextSize(member.data(), member.size());
  PyRef text(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(text_size)));
  if (!text) return nullptr;
  return Guarded([&]() -> PyObject* {
    auto* out = reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(text.get()));
    {
      // The lock is back before an exception reaches Guarded or the text is released. No busy flag
      // is needed here, since each call works on its own locals.
      struct Unlocked {
        PyThreadState* saved = PyEval_SaveThread();
        ~Unlocked() { PyEval_RestoreThread(saved); }
      } unlocked;
      InflateMarkedMember(member.data(), member.size(), out, text_size);
    }
    // No resize follows: the object was made at exactly the ISIZE that InflateMarkedMember checks.
    return text.release();
  });
}

PyMethodDef gzip_functions[] = {
    {"member_marks", MemberMarksOf, METH_O,
     "member_marks(head) -> (size, lines) or None\n\n"
     "The marks of the member whose first MARKED_HEADER_BYTES bytes are `head`:\n"
     "its total bytes and its line count; None when it is not a marked member.\n"},
    {"inflate_marked_member", InflateMarkedMemberOf, METH_O,
     "inflate_marked_member(member) -> bytes\n\n"
     "The text of one whole marked member (a bytes-like object, header to\n"
     "trailer), its marks, CRC-32, ISIZE and line count checked; ValueError\n"
     "naming the fault.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool AddGzipReading(PyObject* module) {
  if (gzip_stream_type == nullptr) {
    gzip_stream_type = PyType_FromSpec(&gzip_stream_spec);
    if (gzip_stream_type == nullptr) return false;
  }
  // Stops at the first failure with its error set; names added before it stay in the module.
  // PyModule_AddType takes its own reference, so the global one remains.
  return PyModule_AddType(module, reinterpret_cast<PyTypeObject*>(gzip_stream_type)) == 0 &&
         PyModule_AddFunctions(module, gzip_functions) == 0 &&
         PyModule_AddIntConstant(module, "MARKED_HEADER_BYTES", static_cast<long>(kMarkedHeaderBytes)) == 0;
}

}  // namespace KORA::Pipeline
