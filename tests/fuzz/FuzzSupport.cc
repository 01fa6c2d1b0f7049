#include "FuzzSupport.hh"  // first: it includes Python.h

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>

#include <json/value.h>

#include "framework/api/Exception.hh"
#include "framework/converter/ConverterFactory.hh"
#include "framework/interfaces/JsonWrapper.hh"
#include "TObject.h"
#include "framework/reference/RefManager.hh"

namespace FuzzSupport {
namespace {

/// A stream buffer that drops everything.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

}  // namespace

void Require(bool holds, const char* what, const std::string& detail) {
  if (holds) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n%s\n", what, detail.c_str());
  std::abort();
}

std::unique_ptr<KORA::Data> ReadSpill(const std::string& text) {
  try {
    return std::unique_ptr<KORA::Data>(KORA::ConverterFactory().convert<std::string, KORA::Data>(&text));
  } catch (const KORA::Exceptions::Exception&) {
    return nullptr;  // refused: a document that does not follow the format
  }
}

std::string WriteSpill(const KORA::Data& data) {
  const std::unique_ptr<Json::Value> document(
      KORA::ConverterFactory().convert<KORA::Data, Json::Value>(&data));
  return JsonWrapper::JsonToString(*document);
}

bool ReferenceTablesEmpty() {
  using KORA::ReferenceResolver::JsonToCpp::RefManager;
  // The reader enters every object it reads in the TObject table.
  return RefManager::GetInstance().GetTypedPointerValueTable<TObject>()->_data.empty();
}

void StartPython() {
  if (Py_IsInitialized()) return;
  // Python's own allocator keeps objects in arenas that LeakSanitizer does
  // not scan: blocks reachable only from them would look leaked.
  setenv("PYTHONMALLOC", "malloc", 1);
  Py_InitializeEx(0);  // no signal handlers: libFuzzer installs its own
  PyObject* sys_path = PySys_GetObject("path");  // borrowed
  PyRef entry(PyUnicode_FromString(KORA_FUZZ_PYTHON_DIR));
  Require(sys_path != nullptr && entry && PyList_Insert(sys_path, 0, entry.get()) == 0,
          "cannot put the build's Python directory on sys.path");
  PyRef root(PyImport_ImportModule("ROOT"));
  if (!root) PyErr_Print();
  Require(static_cast<bool>(root), "cannot import ROOT from " KORA_FUZZ_PYTHON_DIR);
}

void SilenceOutput() {
  static NullBuffer nowhere;
  std::cout.rdbuf(&nowhere);
}

}  // namespace FuzzSupport
