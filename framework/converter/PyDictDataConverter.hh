#ifndef KORA_FRAMEWORK_CONVERTER_PYDICTDATACONVERTER_HH
#define KORA_FRAMEWORK_CONVERTER_PYDICTDATACONVERTER_HH

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include "framework/api/ConverterBase.hh"
#include "framework/interfaces/DataStructure/Data.hh"

namespace KORA {

/// Reads a spill from a Python dictionary: dictionary to JSON text
/// (PyDictStringConverter), text to Data (StringDataConverter).
class PyDictDataConverter : public ConverterBase<PyObject, Data> {
 public:
  /// A converter named "PyDictDataConverter".
  PyDictDataConverter() : ConverterBase("PyDictDataConverter") {}
  ~PyDictDataConverter() override = default;

 protected:
  /// A new Data, owned by the caller, read from the dictionary `input`
  /// (borrowed). What the inner converters throw passes unchanged; the
  /// intermediate text is released on every path.
  Data* _convert(const PyObject* input) const override;
};

}  // namespace KORA

#endif
