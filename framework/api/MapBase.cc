#include "framework/api/MapBase.hh"  // first: it includes Python.h

#include <iostream>
#include <memory>

#include <json/value.h>

#include "PyRef.h"
#include "framework/api/Exception.hh"
#include "framework/api/PyObjectWrapper.hh"
#include "framework/converter/ConverterFactory.hh"
#include "framework/interfaces/CppErrorHandler.hh"
#include "framework/interfaces/Squeak.hh"
#include "framework/python/PyObjectWrapper.hh"

namespace KORA {
namespace {

/// A new Data converted from the one slot that lazy_unwrap filled in
/// `py_input` (borrowed). The unwrapped object is released here on every
/// path, also when its conversion throws.
Data* UnwrapAndConvert(PyObject* py_input) {
  PyObject* py_dict = nullptr;
  std::string* string = nullptr;
  Json::Value* json = nullptr;
  Data* data = nullptr;
  JobHeaderData* jobheader = nullptr;
  JobFooterData* jobfooter = nullptr;
  RunHeaderData* runheader = nullptr;
  RunFooterData* runfooter = nullptr;
  ImageData* image = nullptr;
  PyObjectWrapper::lazy_unwrap(py_input, &py_dict, &string, &json, &data, &jobheader, &jobfooter,
                               &runheader, &runfooter, &image);
  // Owned from here on, whatever happens next.
  const PyRef owned_dict(py_dict);
  const std::unique_ptr<std::string> owned_string(string);
  const std::unique_ptr<Json::Value> owned_json(json);
  const std::unique_ptr<Data> owned_data(data);
  const std::unique_ptr<JobHeaderData> owned_jobheader(jobheader);
  const std::unique_ptr<JobFooterData> owned_jobfooter(jobfooter);
  const std::unique_ptr<RunHeaderData> owned_runheader(runheader);
  const std::unique_ptr<RunFooterData> owned_runfooter(runfooter);
  const std::unique_ptr<ImageData> owned_image(image);

  const ConverterFactory factory;
  if (owned_dict) return factory.convert<PyObject, Data>(owned_dict.get());
  if (owned_string) return factory.convert<std::string, Data>(owned_string.get());
  if (owned_json) return factory.convert<Json::Value, Data>(owned_json.get());
  if (owned_data) return factory.convert<Data, Data>(owned_data.get());
  // The refused containers: each conversion throws.
  if (owned_jobheader) return factory.convert<JobHeaderData, Data>(owned_jobheader.get());
  if (owned_jobfooter) return factory.convert<JobFooterData, Data>(owned_jobfooter.get());
  if (owned_runheader) return factory.convert<RunHeaderData, Data>(owned_runheader.get());
  if (owned_runfooter) return factory.convert<RunFooterData, Data>(owned_runfooter.get());
  if (owned_image) return factory.convert<ImageData, Data>(owned_image.get());
  throw Exceptions::Exception(Exceptions::recoverable, "Failed to do the lazy conversion",
                              "PyObjectWrapper::unwrap_pyobject");
}

}  // namespace

template <>
PyObject* MapBase<Data>::process_pyobj(PyObject* py_input) const {
  Data* data = nullptr;  // the working Data, owned here until wrapped
  try {
    data = UnwrapAndConvert(py_input);
    process(data);
  } catch (Exceptions::Exception& exc) {
    Squeak::mout(Squeak::debug) << "Stack trace:" << exc.GetStackTrace() << std::endl;
    HandleException(&data, &exc, _classname);
  } catch (std::exception& exc) {
    HandleException(&data, &exc, _classname);
  } catch (...) {
    delete data;
    data = nullptr;
    throw Exceptions::Exception(Exceptions::recoverable,
                                _classname + " threw an unhandled exception",
                                "MapBase::process_pyobj");
  }
  PyObject* proxy = PyObjectWrapper::wrap_root_object_proxy<Data>(data, "KORA::Data");
  // Each Python call on the way clears the error it reports; a result must
  // not reach the interpreter with an error still set.
  if (PyErr_Occurred()) {
    PyErr_Clear();
  }
  return proxy;
}

template <>
void MapBase<Data>::HandleException(Data** data, std::exception* exc,
                                    std::string class_name) const {
  if (data == nullptr) {
    throw std::exception();
  }
  try {
    const ConverterFactory factory;
    std::unique_ptr<Json::Value> document;
    try {
      document.reset(factory.convert<Data, Json::Value>(*data));
    } catch (...) {
      // No usable document: the error goes onto an empty spill below.
    }
    delete *data;
    *data = nullptr;  // nothing dangles if the rest fails

    if (!document) {
      Data empty;
      empty.SetSpill(new Spill());
      document.reset(factory.convert<Data, Json::Value>(&empty));
      if (!document) {
        throw Exceptions::Exception(Exceptions::recoverable,
                                    "Failed to convert an empty spill to JSON",
                                    "MapBase::HandleException");
      }
    }
    *document = CppErrorHandler::getInstance()->HandleStdExc(*document, *exc, class_name);
    *data = factory.convert<Json::Value, Data>(document.get());
  } catch (...) {
    std::cerr << "Unhandled exception" << std::endl;
    throw;
  }
}

}  // namespace KORA
