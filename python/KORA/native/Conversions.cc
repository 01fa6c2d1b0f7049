#include "python/KORA/native/Conversions.hh"

#include <cstdint>

#include <json/value.h>

#include "framework/api/Exception.hh"
#include "framework/api/PyObjectWrapper.hh"
#include "framework/converter/ConverterFactory.hh"
#include "framework/interfaces/JsonWrapper.hh"
#include "framework/interfaces/StackRoom.hh"
#include "framework/python/PyObjectWrapper.hh"
#include "platform/libKoraCpp/interfaces/Converter/SpillJsonTextWriter.hh"
#include "platform/libKoraCpp/interfaces/Converter/SpillTextReader.hh"
#include "python/KORA/native/Guarded.hh"
#include "TPython.h"

namespace KORA::Pipeline {

std::unique_ptr<Data> DataOf(PyObject* spill) {
  return std::unique_ptr<Data>(PyObjectWrapper::unwrap_pyobject(spill));
}

std::unique_ptr<Data> DirectDataOf(const char* text, std::size_t size) {
  return std::unique_ptr<Data>(SpillTextReader().Read(text, size));
}

const Data* BorrowedData(PyObject* spill) {
  if (!TPython::ObjectProxy_Check(spill)) {
    return nullptr;
  }
  try {
    return PyObjectWrapper::borrow_root_object_proxy<Data>(spill, "KORA::Data");
  } catch (const Exceptions::Exception&) {
    return nullptr;  // DataOf reports it
  }
}

void AppendText(const Data& data, std::string& text) {
  const std::size_t start = text.size();  // what the text held before: kept whatever happens
  if (data.GetSpill() != nullptr) {
    try {
      SpillJsonTextWriter("CppJsonSpillConverter::_convert").Write(*data.GetSpill(), text);
      return;
    } catch (const Exceptions::Exception&) {
      text.resize(start);  // reported below
    }
  }
  const std::unique_ptr<Json::Value> document(ConverterFactory().convert<Data, Json::Value>(&data));
  text += JsonWrapper::JsonToString(*document);
}

namespace {

constexpr const char* kCapsuleName = "JsonCpp";

/// A new Data read straight from the text of `spill` (a str or a bytes,
/// borrowed), or null for any other object and for a text the direct reader
/// declines.
std::unique_ptr<Data> DirectDataOfText(PyObject* spill) {
  const char* text = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_Check(spill)) {
    text = PyBytes_AS_STRING(spill);
    size = PyBytes_GET_SIZE(spill);
  } else if (PyUnicode_Check(spill)) {
    text = PyUnicode_AsUTF8AndSize(spill, &size);
    if (text == nullptr) {
      PyErr_Clear();  // no UTF-8 form: DataOf reports it
      return nullptr;
    }
  } else {
    return nullptr;
  }
  return DirectDataOf(text, static_cast<std::size_t>(size));
}

/// A new document, owned by the caller, of the spill that `spill` carries.
std::unique_ptr<Json::Value> JsonOf(PyObject* spill) {
  const std::unique_ptr<Data> data = DataOf(spill);
  return std::unique_ptr<Json::Value>(ConverterFactory().convert<Data, Json::Value>(data.get()));
}

/// The text of `spill`, given in any representation; a proxy of Data is
/// written without a copy.
std::string TextOf(PyObject* spill) {
  std::string text;
  text.reserve(8192);
  if (const Data* borrowed = BorrowedData(spill)) {
    AppendText(*borrowed, text);
  } else {
    AppendText(*DataOf(spill), text);
  }
  return text;
}

/// Frees the document of a "JsonCpp" capsule. Asks for the capsule's current
/// name so that a renamed capsule still releases its value.
void DeleteCapsuleValue(PyObject* capsule) {
  delete static_cast<Json::Value*>(PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule)));
}

/// The single argument `spill` of every conversion (borrowed), or null with
/// the parser's TypeError.
PyObject* SpillArgument(PyObject* args, PyObject* kwds, const char* format) {
  static const char* keywords[] = {"spill", nullptr};
  PyObject* spill = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, format, const_cast<char**>(keywords), &spill)) {
    return nullptr;
  }
  return spill;
}

PyObject* ToJson(PyObject* /*module*/, PyObject* args, PyObject* kwds) {
  PyObject* spill = SpillArgument(args, kwds, "O:to_json");
  if (spill == nullptr) {
    return nullptr;
  }
  return Guarded([spill]() -> PyObject* {
    const std::string text = TextOf(spill);
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  });
}

PyObject* ToJsonCpp(PyObject* /*module*/, PyObject* args, PyObject* kwds) {
  PyObject* spill = SpillArgument(args, kwds, "O:to_jsoncpp");
  if (spill == nullptr) {
    return nullptr;
  }
  return Guarded([spill]() -> PyObject* {
    std::unique_ptr<Json::Value> value = JsonOf(spill);
    PyObject* capsule = PyCapsule_New(value.get(), kCapsuleName, DeleteCapsuleValue);
    if (capsule != nullptr) {
      value.release();  // now the capsule's
    }
    return capsule;
  });
}

PyObject* ToData(PyObject* /*module*/, PyObject* args, PyObject* kwds) {
  PyObject* spill = SpillArgument(args, kwds, "O:to_data");
  if (spill == nullptr) {
    return nullptr;
  }
  return Guarded([spill]() -> PyObject* {
    // wrap_root_object_proxy takes the Data over, also when it throws.
    std::unique_ptr<Data> data = DirectDataOfText(spill);
    if (!data) data = DataOf(spill);
    return PyObjectWrapper::wrap_root_object_proxy<Data>(data.release(), "KORA::Data");
  });
}

PyObject* ReadsAsSpill(PyObject* /*module*/, PyObject* text) {
  if (!PyBytes_Check(text)) {
    PyErr_SetString(PyExc_TypeError, "reads_as_spill() takes bytes");
    return nullptr;
  }
  return Guarded([text]() -> PyObject* { return PyBool_FromLong(DirectDataOfText(text) != nullptr); });
}

PyObject* StackLeft(PyObject* /*module*/, PyObject* /*unused*/) {
  const std::size_t left = StackRoom::Left();
  if (left == SIZE_MAX) Py_RETURN_NONE;
  return PyLong_FromSize_t(left);
}

PyMethodDef conversion_methods[] = {
    {"to_json", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ToJson)),
     METH_VARARGS | METH_KEYWORDS,
     "to_json(spill) -> str\n\n"
     "The JSON text of `spill`, given in any representation.\n"
     "Raises ValueError when it cannot be converted.\n"},
    {"to_jsoncpp", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ToJsonCpp)),
     METH_VARARGS | METH_KEYWORDS,
     "to_jsoncpp(spill) -> capsule\n\n"
     "A new \"JsonCpp\" capsule owning the document of `spill`, given in any\n"
     "representation. Raises ValueError when it cannot be converted.\n"},
    {"reads_as_spill", ReadsAsSpill, METH_O,
     "reads_as_spill(text) -> bool\n\n"
     "Whether the direct reader reads the bytes `text` as a spill: then it is a\n"
     "JSON object that the module reads into a Data (the Data is not kept).\n"
     "False says nothing more: the module's own reader may still read it.\n"},
    {"stack_left", StackLeft, METH_NOARGS,
     "stack_left() -> int or None\n\n"
     "The bytes of the calling thread's stack left below the caller, as the\n"
     "readers measure it (None when not known), for the package's own readers\n"
     "of deep texts. Keep STACK_MARGIN of it free.\n"},
    {"to_data", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ToData)),
     METH_VARARGS | METH_KEYWORDS,
     "to_data(spill) -> ROOT.KORA.Data\n\n"
     "A new proxy of \"KORA::Data\", owned by Python, holding `spill`, given in\n"
     "any representation. Raises ValueError when it cannot be converted.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* ConversionMethods() { return conversion_methods; }

}  // namespace KORA::Pipeline
