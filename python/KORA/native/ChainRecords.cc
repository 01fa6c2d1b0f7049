#include "python/KORA/native/ChainRecords.hh"

#include <cstring>

#include <json/value.h>

#include "framework/interfaces/DataStructure/Data.hh"
#include "framework/interfaces/DataStructure/Spill.hh"
#include "python/KORA/native/Conversions.hh"

namespace KORA::Pipeline {
namespace {

/// error_records(spill, name): the number of records under `name` in the
/// errors of `spill` when it is a proxy of "KORA::Data" (read in place, no
/// copy), else None. Both arguments are borrowed.
PyObject* ErrorRecords(PyObject* /*module*/, PyObject* const* args, Py_ssize_t count) {
  if (count != 2 || !PyUnicode_Check(args[1])) {
    PyErr_SetString(PyExc_TypeError, "error_records() takes a spill and a module's name (str)");
    return nullptr;
  }
  const Data* data = BorrowedData(args[0]);
  if (data == nullptr) Py_RETURN_NONE;
  Py_ssize_t size = 0;
  const char* name = PyUnicode_AsUTF8AndSize(args[1], &size);
  if (name == nullptr) return nullptr;
  const Spill* spill = data->GetSpill();
  if (spill == nullptr) return PyLong_FromLong(0);
  const Json::Value& errors = spill->GetErrors();
  if (!errors.isObject()) return PyLong_FromLong(0);
  const Json::Value* records = errors.find(name, name + size);
  if (records == nullptr || !records->isArray()) return PyLong_FromLong(0);
  return PyLong_FromUnsignedLong(records->size());
}

PyMethodDef chain_functions[] = {
    {"error_records", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ErrorRecords)), METH_FASTCALL,
     "error_records(spill, name) -> int or None\n\n"
     "The number of error records under `name` in the errors of `spill`, a\n"
     "proxy of \"KORA::Data\" read in place; None for any other object.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool AddChainRecords(PyObject* module) { return PyModule_AddFunctions(module, chain_functions) == 0; }

}  // namespace KORA::Pipeline
