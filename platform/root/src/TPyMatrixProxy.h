#ifndef ROOT_TPyMatrixProxy
#define ROOT_TPyMatrixProxy

// The Python face of a TMatrixD proxy beyond its methods, private to the
// layer: the class ROOT.TMatrixD derives from the type made here.

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

/// A TMatrixD proxy as a matrix of Python and numpy:
/// - `len(m)` is its number of rows, `m[i]` its row i (a ROOT.TMatrixDRow:
///   `len(row)`, `row[j]`, iteration, and the buffer protocol as a 1-D
///   array), `m[i][j]` the element, and iterating over `m` gives its rows.
///   An index outside [0, n) raises IndexError: as `m(i, j)`, no index counts
///   from the end.
/// - The buffer protocol: `numpy.asarray(m)` and `memoryview(m)` see the
///   matrix's own elements, no copy, as float64 (format "d") of shape
///   (rows, cols), C order; a state vector is (n, 1). The view holds a
///   reference to the proxy, so the array keeps the matrix (and the tree it
///   lies in) alive after every other name of it is gone.
/// - The elements are writable (`row[j] = x`, a writable buffer) when the
///   proxy owns its matrix (a copy returned by value, such as
///   getCovariance(), or ROOT.TMatrixD()); a matrix inside another object's
///   tree is read-only.
/// A null proxy raises ReferenceError; nothing here imports numpy.
///
/// Every function here needs the interpreter's lock.
struct TPyMatrixProxy {
  /// The Python type ("ROOT.MatrixProxy", a subclass of ROOT.ObjectProxy
  /// with its layout) that the class of TMatrixD derives from, made on first
  /// use and kept for the life of the process. A borrowed reference; null
  /// with a Python error set when it cannot be made.
  static PyTypeObject* Type();
};

#endif
