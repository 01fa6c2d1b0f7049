#ifndef KORA_FRAMEWORK_CONVERTER_PYDICTSTRINGCONVERTER_HH
#define KORA_FRAMEWORK_CONVERTER_PYDICTSTRINGCONVERTER_HH

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <string>

#include "framework/api/ConverterBase.hh"

namespace KORA {

/// Serialises a Python dictionary to JSON text with Python's json.dumps
/// (all of its options at their defaults), with the interpreter's recursion
/// limit raised during the call so that a dictionary nested as deep as the
/// JSON reader accepts (JsonWrapper::kNestingLimit) can be written.
class PyDictStringConverter : public ConverterBase<PyObject, std::string> {
 public:
  /// A converter named "PyDictStringConverter".
  PyDictStringConverter() : ConverterBase("PyDictStringConverter") {}
  ~PyDictStringConverter() override = default;

 protected:
  /// A new text, owned by the caller, of the dictionary `input` (borrowed;
  /// its reference count is left unchanged). Throws Exceptions::Exception
  /// (location "PyDictStringConverter::_convert") with "PyDict was NULL" for
  /// an object that is no dict, "Failed to import json", "Failed to get dumps
  /// function", or "Failed to extract string from dumps output" when dumps
  /// fails or gives no str; no Python reference is kept and no Python error
  /// is left set.
  std::string* _convert(const PyObject* input) const override;
};

}  // namespace KORA

#endif
