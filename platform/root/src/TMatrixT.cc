#include "TPyObjectProxy.h"  // first: it includes Python.h

#include "TMatrixT.h"

#include "TClassTable.h"
#include "TMatrixD.h"
#include "TPyMatrixProxy.h"

namespace {

/// m(row, col): the element, IndexError outside the matrix (no index from the end).
PyObject* Element(const void* object, PyObject* /*owner*/, PyObject* args) {
  int row = 0;
  int col = 0;
  // A failed parse has already set the Python error, such as TypeError for a non-integer or
  // OverflowError beyond the range of int.
  if (!PyArg_ParseTuple(args, "ii:TMatrixD.__call__", &row, &col)) {
    return nullptr;
  }
  const auto& matrix = *static_cast<const TMatrixD*>(object);
  // In a 2 x 3 matrix (1, 2) is the last valid element; (2, 0) and (0, -1) raise.
  if (row < 0 || row >= matrix.GetNrows() || col < 0 || col >= matrix.GetNcols()) {
    return PyErr_Format(PyExc_IndexError, "TMatrixD: element (%d, %d) outside a %d x %d matrix", row, col,
                        matrix.GetNrows(), matrix.GetNcols());
  }
  return PyFloat_FromDouble(matrix(row, col));
}

const TClassRegistration<TMatrixD> registration("TMatrixD", {
    TMethod::Of<&TMatrixD::GetNrows>("GetNrows"),
    TMethod::Of<&TMatrixD::GetNcols>("GetNcols"),
    TMethod::Of<&TMatrixD::GetNoElements>("GetNoElements"),
    TMethod{"__call__", &typeid(TMatrixD), &TMethodDetail::TypeName<double>, "int row, int col", true, &Element},
}, &TPyMatrixProxy::Type);  // len(m), m[i][j], rows, the buffer protocol

}  // namespace
