// The extension module KORA._converter: conversions of a spill between the
// framework's representations, built on the module frame's own unwrapping
// and converters so that a spill converts here exactly as the map module
// reads it.

#include "PyRef.h"  // first: it includes Python.h

#include <exception>
#include <memory>
#include <string>

#include <json/value.h>

#include "framework/api/Exception.hh"
#include "framework/api/PyObjectWrapper.hh"
#include "framework/converter/ConverterFactory.hh"
#include "framework/interfaces/DataStructure/Data.hh"
#include "framework/interfaces/DataStructure/ImageData.hh"
#include "framework/interfaces/DataStructure/JobFooterData.hh"
#include "framework/interfaces/DataStructure/JobHeaderData.hh"
#include "framework/interfaces/DataStructure/RunFooterData.hh"
#include "framework/interfaces/DataStructure/RunHeaderData.hh"
#include "framework/interfaces/JsonWrapper.hh"
#include "framework/python/PyObjectWrapper.hh"

namespace {

using KORA::ConverterFactory;
using KORA::Data;

constexpr const char* kCapsuleName = "JsonCpp";
constexpr const char* kLocation = "KORA._converter";

/// A new Data, owned by the caller, holding the spill that `spill` (borrowed)
/// carries in any representation. Throws what the unwrapping and the
/// converters throw, and Exceptions::Exception "Failed to do the lazy
/// conversion" for a proxy of a class that is none of the six containers.
std::unique_ptr<Data> DataOf(PyObject* spill) {
  PyObject* py_dict = nullptr;
  std::string* text = nullptr;
  Json::Value* json = nullptr;
  Data* data = nullptr;
  KORA::JobHeaderData* job_header = nullptr;
  KORA::JobFooterData* job_footer = nullptr;
  KORA::RunHeaderData* run_header = nullptr;
  KORA::RunFooterData* run_footer = nullptr;
  KORA::ImageData* image = nullptr;
  KORA::PyObjectWrapper::lazy_unwrap(spill, &py_dict, &text, &json, &data, &job_header,
                                     &job_footer, &run_header, &run_footer, &image);
  // Owned from here on, whichever conversion throws.
  const PyRef owned_dict(py_dict);
  const std::unique_ptr<std::string> owned_text(text);
  const std::unique_ptr<Json::Value> owned_json(json);
  const std::unique_ptr<Data> owned_data(data);
  const std::unique_ptr<KORA::JobHeaderData> owned_job_header(job_header);
  const std::unique_ptr<KORA::JobFooterData> owned_job_footer(job_footer);
  const std::unique_ptr<KORA::RunHeaderData> owned_run_header(run_header);
  const std::unique_ptr<KORA::RunFooterData> owned_run_footer(run_footer);
  const std::unique_ptr<KORA::ImageData> owned_image(image);

  const ConverterFactory factory;
  Data* result = nullptr;
  if (py_dict != nullptr) {
    result = factory.convert<PyObject, Data>(py_dict);
  } else if (text != nullptr) {
    result = factory.convert<std::string, Data>(text);
  } else if (json != nullptr) {
    result = factory.convert<Json::Value, Data>(json);
  } else if (data != nullptr) {
    result = factory.convert<Data, Data>(data);
  } else if (job_header != nullptr) {
    result = factory.convert<KORA::JobHeaderData, Data>(job_header);
  } else if (job_footer != nullptr) {
    result = factory.convert<KORA::JobFooterData, Data>(job_footer);
  } else if (run_header != nullptr) {
    result = factory.convert<KORA::RunHeaderData, Data>(run_header);
  } else if (run_footer != nullptr) {
    result = factory.convert<KORA::RunFooterData, Data>(run_footer);
  } else if (image != nullptr) {
    result = factory.convert<KORA::ImageData, Data>(image);
  }
  if (result == nullptr) {
    throw KORA::Exceptions::Exception(KORA::Exceptions::recoverable,
                                      "Failed to do the lazy conversion", kLocation);
  }
  return std::unique_ptr<Data>(result);
}

/// A new document, owned by the caller, of the spill that `spill` carries.
std::unique_ptr<Json::Value> JsonOf(PyObject* spill) {
  const std::unique_ptr<Data> data = DataOf(spill);
  return std::unique_ptr<Json::Value>(ConverterFactory().convert<Data, Json::Value>(data.get()));
}

/// Frees the document of a "JsonCpp" capsule. Asks for the capsule's current
/// name so that a renamed capsule still releases its value.
void DeleteCapsuleValue(PyObject* capsule) {
  delete static_cast<Json::Value*>(PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule)));
}

/// The one place where C++ exceptions become Python errors: runs `convert`
/// and returns its new reference, or null with ValueError carrying what() of
/// a std::exception (SystemError for anything else).
template <class Conversion>
PyObject* Guarded(Conversion convert) {
  try {
    return convert();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_ValueError, error.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "Caught an unknown error during conversion");
  }
  return nullptr;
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
    const std::string text = JsonWrapper::JsonToString(*JsonOf(spill));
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
    return KORA::PyObjectWrapper::wrap_root_object_proxy<Data>(DataOf(spill).release(),
                                                               "KORA::Data");
  });
}

PyMethodDef kMethods[] = {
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
    {"to_data", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ToData)),
     METH_VARARGS | METH_KEYWORDS,
     "to_data(spill) -> ROOT.KORA.Data\n\n"
     "A new proxy of \"KORA::Data\", owned by Python, holding `spill`, given in\n"
     "any representation. Raises ValueError when it cannot be converted.\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "KORA._converter",
    "Native conversions of a spill between its representations: a dict, a JSON\n"
    "text (str or bytes), a \"JsonCpp\" capsule and a proxy of \"KORA::Data\".\n"
    "Use them through KORA.converter.\n",
    -1,
    kMethods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

/// A new reference to the module KORA._converter, or null with the error set.
PyMODINIT_FUNC PyInit__converter() { return PyModule_Create(&kModule); }
