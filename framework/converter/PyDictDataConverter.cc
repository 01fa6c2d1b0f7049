/*
 * Builds a spill from a Python dictionary by way of JSON text.
 */
#include "framework/converter/PyDictDataConverter.hh"  // first: it includes Python.h

#include <memory>
#include <string>

#include "framework/converter/PyDictStringConverter.hh"
#include "framework/converter/StringDataConverter.hh"

namespace KORA {

Data* PyDictDataConverter::_convert(const PyObject* input) const {
  std::unique_ptr<std::string> text(PyDictStringConverter().convert(input));
  // The text outlives this call, so the borrowed pointer stays valid throughout.
  return StringDataConverter().convert(text.get());
}

}  // namespace KORA
