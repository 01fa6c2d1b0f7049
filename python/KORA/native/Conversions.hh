#ifndef KORA_PYTHON_KORA_NATIVE_CONVERSIONS_HH
#define KORA_PYTHON_KORA_NATIVE_CONVERSIONS_HH

#include "framework/python/PyRef.hh"  // first: it includes Python.h

#include <memory>
#include <string>

#include "framework/interfaces/DataStructure/Data.hh"

/// Conversions of a spill between the framework's representations, built on
/// the module frame's own unwrapping and converters, so that a spill converts
/// here exactly as the map module reads it.
namespace KORA::Pipeline {

/// A new Data, owned by the caller, holding the spill that `spill` (borrowed)
/// carries in any representation: unwrapped and converted exactly as the map
/// module does it. Throws what the module's reading throws.
std::unique_ptr<Data> DataOf(PyObject* spill);

/// A new Data read straight from `size` bytes of text, or null for a text
/// the direct reader declines (the map module's route then reads it or
/// reports its fault).
std::unique_ptr<Data> DirectDataOf(const char* text, std::size_t size);

/// The Data that a proxy of "KORA::Data" holds (borrowed from the proxy), or
/// null for any other object, a proxy of another class, a null proxy and a
/// proxy whose Class_Name names a class its object is not of: those go
/// through DataOf, which copies and reports as the framework does.
const Data* BorrowedData(PyObject* spill);

/// Appends the text of the spill of `data`: JsonWrapper::JsonToString of the
/// CppJsonSpillConverter document, written straight from the Data. A Data the
/// direct writer refuses is converted through the document, so that the fault
/// is reported by the framework's converter, with its message.
void AppendText(const Data& data, std::string& text);

/// The Python functions of the conversions (to_json, to_jsoncpp, to_data,
/// reads_as_spill, stack_left), a table ending in a null entry, for
/// PyModule_AddFunctions.
PyMethodDef* ConversionMethods();

}  // namespace KORA::Pipeline

#endif
