#ifndef KORA_FRAMEWORK_API_MAPBASE_HH
#define KORA_FRAMEWORK_API_MAPBASE_HH

#include "framework/api/IMap.hh"  // first: it includes Python.h

#include <exception>
#include <string>

#include "framework/interfaces/DataStructure/Data.hh"
#include "framework/interfaces/ModuleBase.hh"

namespace KORA {

/// Base of every map module: forwards process() to the module's _process(),
/// drives the processing of a spill given as a Python object, and turns a
/// failure of that processing into an error record inside the spill.
///
/// process_pyobj() and HandleException() are defined for T = Data
/// (MapBase.cc, in libKoraModuleFrame), the one spill type of map modules.
template <class T>
class MapBase : public virtual IMap<T>, public ModuleBase {
 public:
  /// Hands `class_name` (e.g. "MapCppTrackerPRSeed") to ModuleBase.
  explicit MapBase(const std::string& class_name) : ModuleBase(class_name) {}
  ~MapBase() override = default;

  /// Calls _process(data); whatever it throws passes through unchanged.
  void process(T* data) const override { _process(data); }

  /// Unwraps `py_input` (borrowed), converts it into a new T, processes it and
  /// returns a new reference to a PyROOT proxy that owns the result. A failure
  /// of the unwrapping, the conversion or the processing comes back as an
  /// error record in the returned spill. Throws Exceptions::Exception for a
  /// non-standard exception from the processing or a failure to build the
  /// proxy, and whatever a failed error recovery throws. Never returns null
  /// and never returns with a Python error set.
  PyObject* process_pyobj(PyObject* py_input) const override;

 protected:
  // Declared before HandleException: the order of declaration is the order of
  // the virtual slots (process, process_pyobj, _process, HandleException).
  /// The module's processing of one spill, in place.
  virtual void _process(T* data) const = 0;

 public:
  /// Replaces `*data` (owned by the caller, may be null; released here) by a
  /// new T holding the spill with the record of `exc` (borrowed) written by
  /// the framework's error handler for the module `class_name`; an empty
  /// spill stands in when `*data` is null or cannot be converted to JSON.
  /// Throws a plain std::exception when `data` itself is null. When the
  /// recovery fails, writes "Unhandled exception" to std::cerr and rethrows
  /// its exception; `*data` is then null.
  virtual void HandleException(T** data, std::exception* exc, std::string class_name) const;
};

template <>
PyObject* MapBase<Data>::process_pyobj(PyObject* py_input) const;

template <>
void MapBase<Data>::HandleException(Data** data, std::exception* exc, std::string class_name) const;

}  // namespace KORA

#endif
