#include "framework/api/MapBase.hh"  // first: it includes Python.h

#include <iostream>
#include <memory>

#include <json/value.h>

#include "framework/api/Exception.hh"
#include "framework/api/PyObjectWrapper.hh"
#include "framework/converter/ConverterFactory.hh"
#include "framework/interfaces/CppErrorHandler.hh"
#include "framework/interfaces/Squeak.hh"
#include "framework/python/PyObjectWrapper.hh"

namespace KORA {

template <>
PyObject* MapBase<Data>::process_pyobj(PyObject* py_input) const {
  Data* data = nullptr;  // the working Data, owned here until wrapped
  try {
    data = PyObjectWrapper::unwrap_pyobject(py_input);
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
  // Each Python call on the way clears the error it reports, so no error is
  // pending here.
  return PyObjectWrapper::wrap_root_object_proxy<Data>(data, "KORA::Data");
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
