#include "TPyMatrixProxy.h"

#include <new>
#include <typeinfo>

#include "PyOwned.h"
#include "TMatrixD.h"
#include "TPyObjectProxy.h"

namespace {

PyTypeObject* gMatrixType = nullptr;
PyTypeObject* gRowType = nullptr;

/// Where the buffer of a matrix without elements points: a buffer's address is never null.
double gNoElement = 0.0;

/// A row of a matrix: the matrix's proxy and the row's index.
struct MatrixRow {
  PyObject_HEAD
  PyObject* fMatrix;  ///< the proxy of the matrix (a reference held by the row)
  Py_ssize_t fRow;    ///< in [0, rows) when the row was made
};

MatrixRow* AsRow(PyObject* self) { return reinterpret_cast<MatrixRow*>(self); }

/// The matrix of the proxy `proxy`, or null with a Python error set:
/// ReferenceError for a null proxy, TypeError for a proxy whose own record
/// is no TMatrixD (a reassigned __class__).
TMatrixD* MatrixOf(PyObject* proxy) {
  if (!TPyObjectProxy::Address(proxy)) {
    PyErr_SetString(PyExc_ReferenceError, "a null pointer of TMatrixD has no elements");
    return nullptr;
  }
  void* matrix = TPyObjectProxy::AddressAs(proxy, typeid(TMatrixD));
  if (!matrix) {
    const TClassTable::Entry* entry = reinterpret_cast<const TPyObjectProxy*>(proxy)->fClass;
    PyErr_Format(PyExc_TypeError, "a proxy of %s is no TMatrixD", entry ? entry->name.c_str() : "<no class>");
  }
  return static_cast<TMatrixD*>(matrix);
}

/// Whether the elements may be written through the proxy: only a matrix the proxy owns.
bool Writable(PyObject* proxy) { return reinterpret_cast<const TPyObjectProxy*>(proxy)->fIsOwner; }

/// `key` as an index in [0, size) of the rows or columns (`what`) of
/// `matrix`; -1 with TypeError (not an integer) or IndexError set.
Py_ssize_t IndexOf(PyObject* key, Py_ssize_t size, const char* what, const TMatrixD& matrix) {
  if (!PyIndex_Check(key)) {
    PyErr_Format(PyExc_TypeError, "TMatrixD indices must be integers, not '%.200s'", Py_TYPE(key)->tp_name);
    return -1;
  }
  const Py_ssize_t index = PyNumber_AsSsize_t(key, PyExc_IndexError);
  if (index == -1 && PyErr_Occurred()) {
    return -1;
  }
  if (index < 0 || index >= size) {
    PyErr_Format(PyExc_IndexError, "TMatrixD: %s %zd outside a %d x %d matrix", what, index, matrix.GetNrows(),
                 matrix.GetNcols());
    return -1;
  }
  return index;
}

/// Fills `view` with the doubles at `data` as an array of `ndim` (1 or 2)
/// dimensions `extents`, C order, exported by `exporter` (which the view
/// holds); 0, or -1 with BufferError or MemoryError set and `view->obj` null.
int FillView(Py_buffer* view, PyObject* exporter, double* data, const Py_ssize_t (&extents)[2], int ndim,
             bool writable, int flags) {
  view->obj = nullptr;
  if ((flags & PyBUF_WRITABLE) == PyBUF_WRITABLE && !writable) {
    PyErr_SetString(PyExc_BufferError,
                    "TMatrixD: the elements of a matrix inside another object are read-only");
    return -1;
  }
  const bool multi_row = ndim == 2 && extents[0] > 1 && extents[1] > 1;
  if ((flags & PyBUF_F_CONTIGUOUS) == PyBUF_F_CONTIGUOUS && multi_row) {
    PyErr_SetString(PyExc_BufferError, "TMatrixD: the elements are in C order (row by row), not Fortran order");
    return -1;
  }
  // The shape and the strides, freed when the view is released.
  auto* layout = new (std::nothrow) Py_ssize_t[4];
  if (!layout) {
    PyErr_NoMemory();
    return -1;
  }
  Py_ssize_t count = 1;
  for (int axis = ndim - 1; axis >= 0; --axis) {
    layout[axis] = extents[axis];
    layout[ndim + axis] = count * static_cast<Py_ssize_t>(sizeof(double));
    count *= extents[axis];
  }
  Py_INCREF(exporter);
  view->obj = exporter;
  view->buf = data ? data : &gNoElement;
  view->len = count * static_cast<Py_ssize_t>(sizeof(double));
  view->itemsize = sizeof(double);
  view->readonly = !writable;
  view->format = (flags & PyBUF_FORMAT) ? const_cast<char*>("d") : nullptr;
  const bool shaped = (flags & PyBUF_ND) == PyBUF_ND;
  view->ndim = shaped ? ndim : 1;
  view->shape = shaped ? layout : nullptr;
  view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? layout + ndim : nullptr;
  view->suboffsets = nullptr;
  view->internal = layout;
  return 0;
}

void ReleaseView(PyObject* /*exporter*/, Py_buffer* view) { delete[] static_cast<Py_ssize_t*>(view->internal); }

// --- A row: ROOT.TMatrixDRow.

/// A new reference to row `row` (in range) of the matrix of `proxy`, or null with a Python error set.
PyObject* NewRow(PyObject* proxy, Py_ssize_t row) {
  auto* self = PyObject_GC_New(MatrixRow, gRowType);
  if (!self) {
    return nullptr;
  }
  Py_INCREF(proxy);
  self->fMatrix = proxy;
  self->fRow = row;
  PyObject_GC_Track(self);
  return reinterpret_cast<PyObject*>(self);
}

void RowDealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  PyTypeObject* type = Py_TYPE(self);
  PyObject* matrix = AsRow(self)->fMatrix;
  type->tp_free(self);
  Py_DECREF(type);
  Py_XDECREF(matrix);  // last: it may delete the matrix
}

// A row takes part in garbage collection for the cycle a Python subclass of TMatrixD may make by keeping one
// of its rows in its __dict__. A cleared row has no matrix: it raises ReferenceError.
int RowTraverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(AsRow(self)->fMatrix);
  return 0;
}

int RowClear(PyObject* self) {
  Py_CLEAR(AsRow(self)->fMatrix);
  return 0;
}

/// The matrix of the row `self`, checked to still hold the row; null with a Python error set.
TMatrixD* RowMatrix(PyObject* self) {
  TMatrixD* matrix = MatrixOf(AsRow(self)->fMatrix);
  if (matrix && AsRow(self)->fRow >= matrix->GetNrows()) {
    PyErr_Format(PyExc_IndexError, "TMatrixD: row %zd outside a %d x %d matrix", AsRow(self)->fRow,
                 matrix->GetNrows(), matrix->GetNcols());
    return nullptr;
  }
  return matrix;
}

double* RowElements(TMatrixD& matrix, Py_ssize_t row) {
  return matrix.GetMatrixArray() + row * static_cast<Py_ssize_t>(matrix.GetNcols());
}

Py_ssize_t RowLength(PyObject* self) {
  const TMatrixD* matrix = RowMatrix(self);
  return matrix ? matrix->GetNcols() : -1;
}

PyObject* RowItem(PyObject* self, Py_ssize_t col) {
  TMatrixD* matrix = RowMatrix(self);
  if (!matrix) {
    return nullptr;
  }
  if (col < 0 || col >= matrix->GetNcols()) {
    return PyErr_Format(PyExc_IndexError, "TMatrixD: column %zd outside a %d x %d matrix", col,
                        matrix->GetNrows(), matrix->GetNcols());
  }
  return PyFloat_FromDouble(RowElements(*matrix, AsRow(self)->fRow)[col]);
}

PyObject* RowSubscript(PyObject* self, PyObject* key) {
  const TMatrixD* matrix = RowMatrix(self);
  if (!matrix) {
    return nullptr;
  }
  const Py_ssize_t col = IndexOf(key, matrix->GetNcols(), "column", *matrix);
  return col < 0 ? nullptr : RowItem(self, col);
}

int RowAssign(PyObject* self, PyObject* key, PyObject* value) {
  TMatrixD* matrix = RowMatrix(self);
  if (!matrix) {
    return -1;
  }
  if (!value) {
    PyErr_SetString(PyExc_TypeError, "TMatrixD: an element cannot be deleted");
    return -1;
  }
  if (!Writable(AsRow(self)->fMatrix)) {
    PyErr_SetString(PyExc_TypeError, "TMatrixD: the elements of a matrix inside another object are read-only");
    return -1;
  }
  const Py_ssize_t col = IndexOf(key, matrix->GetNcols(), "column", *matrix);
  if (col < 0) {
    return -1;
  }
  const double element = PyFloat_AsDouble(value);
  if (element == -1.0 && PyErr_Occurred()) {
    return -1;
  }
  RowElements(*matrix, AsRow(self)->fRow)[col] = element;
  return 0;
}

int RowGetBuffer(PyObject* self, Py_buffer* view, int flags) {
  TMatrixD* matrix = RowMatrix(self);
  if (!matrix) {
    view->obj = nullptr;
    return -1;
  }
  const Py_ssize_t extents[2] = {matrix->GetNcols(), 0};
  return FillView(view, self, RowElements(*matrix, AsRow(self)->fRow), extents, 1,
                  Writable(AsRow(self)->fMatrix), flags);
}

/// "<ROOT.TMatrixDRow object: row 1 of <ROOT.TMatrixD object at 0x...>>".
PyObject* RowRepr(PyObject* self) {
  PyObject* matrix = AsRow(self)->fMatrix;
  return matrix ? PyUnicode_FromFormat("<ROOT.TMatrixDRow object: row %zd of %R>", AsRow(self)->fRow, matrix)
                : PyUnicode_FromFormat("<ROOT.TMatrixDRow object: row %zd of no matrix>", AsRow(self)->fRow);
}

PyType_Slot gRowSlots[] = {
    {Py_tp_doc, const_cast<char*>("A row of a TMatrixD: row[j] is its element j; it keeps the matrix alive.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(RowDealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(RowTraverse)},
    {Py_tp_clear, reinterpret_cast<void*>(RowClear)},
    {Py_tp_free, reinterpret_cast<void*>(PyObject_GC_Del)},
    {Py_tp_repr, reinterpret_cast<void*>(RowRepr)},
    {Py_sq_length, reinterpret_cast<void*>(RowLength)},
    {Py_sq_item, reinterpret_cast<void*>(RowItem)},
    {Py_mp_length, reinterpret_cast<void*>(RowLength)},
    {Py_mp_subscript, reinterpret_cast<void*>(RowSubscript)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(RowAssign)},
    {Py_bf_getbuffer, reinterpret_cast<void*>(RowGetBuffer)},
    {Py_bf_releasebuffer, reinterpret_cast<void*>(ReleaseView)},
    {0, nullptr}};

PyType_Spec gRowSpec = {"ROOT.TMatrixDRow", sizeof(MatrixRow), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_HAVE_GC, gRowSlots};

// --- The matrix: ROOT.MatrixProxy, the base of ROOT.TMatrixD.

Py_ssize_t MatrixLength(PyObject* self) {
  const TMatrixD* matrix = MatrixOf(self);
  return matrix ? matrix->GetNrows() : -1;
}

/// m[i] with i already in [0, rows) or not: the iteration's access (PySequence_GetItem).
PyObject* MatrixItem(PyObject* self, Py_ssize_t row) {
  const TMatrixD* matrix = MatrixOf(self);
  if (!matrix) {
    return nullptr;
  }
  if (row < 0 || row >= matrix->GetNrows()) {
    return PyErr_Format(PyExc_IndexError, "TMatrixD: row %zd outside a %d x %d matrix", row, matrix->GetNrows(),
                        matrix->GetNcols());
  }
  return NewRow(self, row);
}

/// m[key]: the row, the key given as it was (a negative one is refused, not counted from the end).
PyObject* MatrixSubscript(PyObject* self, PyObject* key) {
  const TMatrixD* matrix = MatrixOf(self);
  if (!matrix) {
    return nullptr;
  }
  const Py_ssize_t row = IndexOf(key, matrix->GetNrows(), "row", *matrix);
  return row < 0 ? nullptr : NewRow(self, row);
}

int MatrixGetBuffer(PyObject* self, Py_buffer* view, int flags) {
  TMatrixD* matrix = MatrixOf(self);
  if (!matrix) {
    view->obj = nullptr;
    return -1;
  }
  const Py_ssize_t extents[2] = {matrix->GetNrows(), matrix->GetNcols()};
  return FillView(view, self, matrix->GetMatrixArray(), extents, 2, Writable(self), flags);
}

/// m.__array__(dtype=None): numpy's way in when the buffer cannot be had, so
/// that numpy.asarray of a null proxy raises the buffer's error instead of
/// making an array of the proxy as an object. numpy is imported only here,
/// by a caller that asks for an array.
PyObject* MatrixArray(PyObject* self, PyObject* args, PyObject* kwds) {
  static const char* keywords[] = {"dtype", "copy", nullptr};
  PyObject* dtype = Py_None;
  PyObject* copy = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OO:__array__", const_cast<char**>(keywords), &dtype, &copy)) {
    return nullptr;
  }
  PyOwned view(PyMemoryView_FromObject(self));
  PyOwned numpy(view ? PyImport_ImportModule("numpy") : nullptr);
  if (!numpy) {
    return nullptr;
  }
  return PyObject_CallMethod(numpy.get(), "asarray", "OO", view.get(), dtype);
}

PyMethodDef gMatrixMethods[] = {
    {"__array__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(MatrixArray)),
     METH_VARARGS | METH_KEYWORDS, "__array__(dtype=None) -> numpy.ndarray over the matrix's elements"},
    {nullptr, nullptr, 0, nullptr}};

PyType_Slot gMatrixSlots[] = {
    {Py_tp_methods, gMatrixMethods},
    {Py_tp_doc, const_cast<char*>("A proxy of a TMatrixD: len(m) rows, m[i][j], iteration over rows, and the "
                                  "buffer protocol (numpy.asarray(m): float64, shape (rows, cols)).")},
    {Py_sq_length, reinterpret_cast<void*>(MatrixLength)},
    {Py_sq_item, reinterpret_cast<void*>(MatrixItem)},
    {Py_mp_length, reinterpret_cast<void*>(MatrixLength)},
    {Py_mp_subscript, reinterpret_cast<void*>(MatrixSubscript)},
    {Py_bf_getbuffer, reinterpret_cast<void*>(MatrixGetBuffer)},
    {Py_bf_releasebuffer, reinterpret_cast<void*>(ReleaseView)},
    {0, nullptr}};

// The layout and the rest (deallocation, garbage collection, repr, truth) are ROOT.ObjectProxy's.
PyType_Spec gMatrixSpec = {"ROOT.MatrixProxy", sizeof(TPyObjectProxy), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, gMatrixSlots};

}  // namespace

PyTypeObject* TPyMatrixProxy::Type() {
  if (gMatrixType) {
    return gMatrixType;
  }
  if (!gRowType) {
    gRowType = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&gRowSpec));  // kept for the process
    if (!gRowType) {
      return nullptr;
    }
  }
  PyTypeObject* base = TPyObjectProxy::Type();
  if (!base) {
    return nullptr;
  }
  PyOwned bases(PyTuple_Pack(1, reinterpret_cast<PyObject*>(base)));
  if (!bases) {
    return nullptr;
  }
  gMatrixType = reinterpret_cast<PyTypeObject*>(PyType_FromSpecWithBases(&gMatrixSpec, bases.get()));
  return gMatrixType;
}
