#ifndef ROOT_TPyReturn
#define ROOT_TPyReturn

#ifndef Py_PYTHON_H
struct _object;
typedef _object PyObject;
#endif

/// Holds one Python object handed back to C++ and converts it on request.
///
/// A TPyReturn owns one reference (or none, when default-constructed or made
/// from null) and releases it when destroyed. Copies share the object, each
/// holding its own reference. Construct, copy and destroy only with the
/// interpreter's lock held.
class TPyReturn {
 public:
  /// Holds nothing; reads as None.
  TPyReturn() = default;
  /// Takes over `pyobject`, a new reference (null holds nothing).
  explicit TPyReturn(PyObject* pyobject);
  TPyReturn(const TPyReturn& other);
  TPyReturn& operator=(const TPyReturn& other);
  TPyReturn(TPyReturn&& other) noexcept;
  TPyReturn& operator=(TPyReturn&& other) noexcept;
  ~TPyReturn();

  /// The address held when the object is a proxy; null for a null proxy, for
  /// any other object and when nothing is held. Not owned by the caller.
  operator void*() const;
  /// A new reference to the object held, None when nothing is held.
  operator PyObject*() const;

 private:
  PyObject* fPyObject = nullptr;
};

#endif
