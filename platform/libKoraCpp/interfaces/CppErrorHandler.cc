#include "framework/interfaces/CppErrorHandler.hh"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <utility>

#include "framework/api/Exception.hh"
#include "framework/interfaces/Squeak.hh"
#include "platform/libKoraCpp/api/FreeDeleter.hh"

namespace KORA {
namespace {

/// The readable name of the dynamic type of `exc`.
std::string TypeName(const std::exception& exc) {
  const char* mangled = typeid(exc).name();
  int status = 0;
  std::unique_ptr<char, FreeDeleter> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status));
  return status == 0 && demangled != nullptr ? std::string(demangled.get()) : std::string(mangled);
}

/// The member `key` of `object`, or null when absent.
const Json::Value* Member(const Json::Value& object, const std::string& key) {
  // A null pointer means absent, which keeps a missing member distinct from one holding JSON null.
  return object.find(key.data(), key.data() + key.size());
}

/// `value` as a list: itself when it is one, empty when null, otherwise a
/// list holding it (so that nothing is dropped).
Json::Value AsList(const Json::Value* value) {
  if (value == nullptr || value->isNull()) {
    return Json::Value(Json::arrayValue);
  }
  if (value->isArray()) {
    return *value;
  }
  Json::Value list(Json::arrayValue);
  list.append(*value);
  return list;
}

}  // namespace

CppErrorHandler* CppErrorHandler::getInstance() {
  static CppErrorHandler handler;
  return &handler;
}

Json::Value CppErrorHandler::ErrorRecord(const std::exception& exc) {
  Json::Value record(Json::objectValue);
  const auto* kora_exc = dynamic_cast<const Exceptions::Exception*>(&exc);
  const char* what = exc.what();
  // The whole message of an Exceptions::Exception: what() ends at a NUL.
  record["message"] = kora_exc != nullptr ? kora_exc->GetMessage() : std::string(what != nullptr ? what : "");
  record["type"] = TypeName(exc);
  if (kora_exc != nullptr) {
    record["location"] = kora_exc->GetLocation();
  }
  return record;
}

Json::Value CppErrorHandler::HandleStdExc(Json::Value spill, std::exception& exc,
                                          std::string class_name) {
  // Members can be set by name only on an object, so any other value is replaced and its content
  // dropped.
  if (!spill.isObject()) {
    spill = Json::Value(Json::objectValue);
  }
  // Points into the spill, so what it holds must be copied out before "errors" is overwritten
  // below.
  const Json::Value* old_errors = Member(spill, "errors");
  Json::Value errors(Json::objectValue);
  Json::Value list(Json::arrayValue);
  if (old_errors != nullptr && old_errors->isObject()) {
    errors = *old_errors;
    // With {"A": [e1]}, a fault in A gives {"A": [e1, e2]}, and one in B adds "B": [e2] beside it.
    list = AsList(Member(errors, class_name));
  } else {
    list = AsList(old_errors);  // a wrongly typed `errors` is kept in the list
  }
  list.append(ErrorRecord(exc));
  errors[class_name] = std::move(list);
  spill["errors"] = std::move(errors);
  return spill;
}

void CppErrorHandler::HandleStdExcNoJson(std::exception& exc, std::string class_name) {
  const Json::Value record = ErrorRecord(exc);
  std::ostream& out = Squeak::mout(Squeak::error);
  out << class_name << ": " << record.get("type", "").asString() << ": "
      << record.get("message", "").asString();
  // Present only when the exception is the framework's own type.
  if (const Json::Value* location = Member(record, "location")) {
    out << " (at " << location->asString() << ")";
  }
  out << std::endl;
}

}  // namespace KORA
