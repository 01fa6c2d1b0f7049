#include "framework/python/PyObjectWrapper.hh"  // first: it includes Python.h

#include <memory>
#include <string>

#include "TPython.h"
#include "framework/converter/ConverterFactory.hh"
#include "framework/interfaces/JsonWrapper.hh"

namespace KORA {
namespace PyObjectWrapper {
namespace {

Exceptions::Exception UnwrapError(const std::string& message) {
  return Exceptions::Exception(Exceptions::recoverable, message, kUnwrapLocation);
}

/// One guarded try of a proxy class: an Exceptions::Exception raised while
/// asking the proxy (no Class_Name, no object) means "not this class".
/// Returns whether the slot was filled.
template <class T>
bool TryProxyClass(PyObject* py_cpp, T** slot, const char* class_name) {
  try {
    unwrap_root_object_proxy<T>(py_cpp, slot, class_name);
  } catch (Exceptions::Exception&) {
    // passed over: the next class is tried
  }
  return *slot != nullptr;
}

/// The text of a `str` (its UTF-8 form) or of a `bytes`, up to the first NUL;
/// null when `py_cpp` is neither. Throws for a `str` without a UTF-8 form
/// (lone surrogates), which is no usable text.
std::unique_ptr<std::string> TextOf(PyObject* py_cpp) {
  const char* text = nullptr;  // borrowed from py_cpp
  if (PyUnicode_Check(py_cpp)) {
    Py_ssize_t size = 0;
    text = PyUnicode_AsUTF8AndSize(py_cpp, &size);
    if (text == nullptr) {
      PyErr_Clear();
      throw UnwrapError("Could not parse PyObject as a valid data type");
    }
  } else if (PyBytes_Check(py_cpp)) {
    text = PyBytes_AsString(py_cpp);
    if (text == nullptr) {
      PyErr_Clear();
      throw UnwrapError("Could not parse PyObject as a valid data type");
    }
  } else {
    return nullptr;
  }
  return std::make_unique<std::string>(text);  // std::string(const char*) stops at the NUL
}

}  // namespace

void lazy_unwrap(PyObject* py_cpp, PyObject** py_dict, std::string** string, Json::Value** json,
                 Data** data, JobHeaderData** jobheader, JobFooterData** jobfooter,
                 RunHeaderData** runheader, RunFooterData** runfooter, ImageData** image) {
  if (*py_dict != nullptr || *string != nullptr || *json != nullptr || *data != nullptr ||
      *jobheader != nullptr || *jobfooter != nullptr || *runheader != nullptr ||
      *runfooter != nullptr || *image != nullptr) {
    throw UnwrapError("return values not initialised to NULL");
  }
  if (py_cpp == nullptr) {
    throw UnwrapError("py_cpp was NULL");
  }

  if (TPython::ObjectProxy_Check(py_cpp)) {
    // A proxy of any other class leaves every slot null; the caller reports it.
    static_cast<void>(
        TryProxyClass(py_cpp, data, "KORA::Data") ||
        TryProxyClass(py_cpp, jobheader, "KORA::JobHeaderData") ||
        TryProxyClass(py_cpp, jobfooter, "KORA::JobFooterData") ||
        TryProxyClass(py_cpp, runheader, "KORA::RunHeaderData") ||
        TryProxyClass(py_cpp, runfooter, "KORA::RunFooterData") ||
        TryProxyClass(py_cpp, image, "KORA::ImageData"));
    return;
  }

  if (PyCapsule_IsValid(py_cpp, "JsonCpp")) {
    const auto* value = static_cast<const Json::Value*>(PyCapsule_GetPointer(py_cpp, "JsonCpp"));
    if (value == nullptr) {
      PyErr_Clear();
      throw UnwrapError("Could not parse JsonCpp capsule to Json::Value");
    }
    // A copy recurses a level for each level of the document: one nested
    // deeper than the stack left holds is refused as its text would be.
    const int levels = JsonWrapper::NestingLimitHere();
    if (levels < JsonWrapper::kNestingLimit &&
        JsonWrapper::NestsDeeper(*value, static_cast<std::size_t>(levels))) {
      throw UnwrapError(std::string("Failed to parse JSON: ") + JsonWrapper::kTooDeep);
    }
    *json = new Json::Value(*value);
    return;
  }

  if (std::unique_ptr<std::string> text = TextOf(py_cpp)) {
    *string = text.release();
    return;
  }

  if (PyDict_Check(py_cpp)) {
    PyObject* copy = PyDict_Copy(py_cpp);  // a new reference
    if (copy == nullptr) {
      // Only a subclass whose iteration raises gets here (or no memory).
      PyErr_Clear();
      throw UnwrapError("Could not parse PyObject as a valid data type");
    }
    *py_dict = copy;
    return;
  }

  throw UnwrapError("Could not parse PyObject as a valid data type");
}

Data* unwrap_pyobject(PyObject* py_input) {
  PyObject* py_dict = nullptr;
  std::string* string = nullptr;
  Json::Value* json = nullptr;
  Data* data = nullptr;
  JobHeaderData* jobheader = nullptr;
  JobFooterData* jobfooter = nullptr;
  RunHeaderData* runheader = nullptr;
  RunFooterData* runfooter = nullptr;
  ImageData* image = nullptr;
  lazy_unwrap(py_input, &py_dict, &string, &json, &data, &jobheader, &jobfooter, &runheader,
              &runfooter, &image);
  // Owned from here on, whatever happens next.
  const PyRef owned_dict(py_dict);
  const std::unique_ptr<std::string> owned_string(string);
  const std::unique_ptr<Json::Value> owned_json(json);
  std::unique_ptr<Data> owned_data(data);
  const std::unique_ptr<JobHeaderData> owned_jobheader(jobheader);
  const std::unique_ptr<JobFooterData> owned_jobfooter(jobfooter);
  const std::unique_ptr<RunHeaderData> owned_runheader(runheader);
  const std::unique_ptr<RunFooterData> owned_runfooter(runfooter);
  const std::unique_ptr<ImageData> owned_image(image);

  const ConverterFactory factory;
  Data* result = nullptr;
  if (owned_dict) {
    result = factory.convert<PyObject, Data>(owned_dict.get());
  } else if (owned_string) {
    result = factory.convert<std::string, Data>(owned_string.get());
  } else if (owned_json) {
    result = factory.convert<Json::Value, Data>(owned_json.get());
  } else if (owned_data) {
    // lazy_unwrap's copy is already a new Data, independent of the proxy's:
    // it is the result, where a second copy would be made and this one freed.
    result = owned_data.release();
  } else if (owned_jobheader) {  // the refused containers: each conversion throws
    result = factory.convert<JobHeaderData, Data>(owned_jobheader.get());
  } else if (owned_jobfooter) {
    result = factory.convert<JobFooterData, Data>(owned_jobfooter.get());
  } else if (owned_runheader) {
    result = factory.convert<RunHeaderData, Data>(owned_runheader.get());
  } else if (owned_runfooter) {
    result = factory.convert<RunFooterData, Data>(owned_runfooter.get());
  } else if (owned_image) {
    result = factory.convert<ImageData, Data>(owned_image.get());
  }
  if (result == nullptr) {
    throw Exceptions::Exception(Exceptions::recoverable, "Failed to do the lazy conversion",
                                "PyObjectWrapper::unwrap_pyobject");
  }
  return result;
}

}  // namespace PyObjectWrapper
}  // namespace KORA
