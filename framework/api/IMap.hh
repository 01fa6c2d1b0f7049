#ifndef KORA_FRAMEWORK_API_IMAP_HH
#define KORA_FRAMEWORK_API_IMAP_HH

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include "framework/api/IModule.hh"

namespace KORA {

/// A map module: given one spill at a time, it changes the spill in place.
/// `T` is the spill type (the module uses Data).
template <class T>
class IMap : public virtual IModule {
 public:
  ~IMap() override = default;

  /// Runs the module's processing on `data` (borrowed), in place.
  virtual void process(T* data) const = 0;

  /// Processes a spill given as a Python object in any representation
  /// (borrowed) and returns a new reference to a Python object holding the
  /// processed spill.
  virtual PyObject* process_pyobj(PyObject* py_input) const = 0;
};

}  // namespace KORA

#endif
