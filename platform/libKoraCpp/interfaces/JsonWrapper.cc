#include "framework/interfaces/JsonWrapper.hh"

#include <memory>
#include <sstream>

#include <json/reader.h>
#include <json/writer.h>

#include "framework/api/Exception.hh"

namespace JsonWrapper {
namespace {

/// The reader, made once a thread (a CharReader keeps parse state).
Json::CharReader& Reader() {
  thread_local const std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder builder;
    builder["allowSpecialFloats"] = true;  // NaN, Infinity, -Infinity as Python writes them
    builder["failIfExtra"] = true;         // trailing garbage is an error
    builder["stackLimit"] = kNestingLimit;
    // Comments kept in a document would be written back by the writer and
    // break its one-line output; they are read past and dropped.
    builder["collectComments"] = false;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  return *reader;
}

/// The writer, made once a thread.
Json::StreamWriter& Writer() {
  thread_local const std::unique_ptr<Json::StreamWriter> writer = [] {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["commentStyle"] = "None";
    builder["precision"] = 17;
    builder["precisionType"] = "significant";
    builder["useSpecialFloats"] = true;
    // Non-ASCII characters are written as \u escapes: plain ASCII text that
    // any reader, Python's json included, decodes back to the same string.
    builder["emitUTF8"] = false;
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
  }();
  return *writer;
}

[[noreturn]] void ThrowParseFailure(std::string parser_message) {
  while (!parser_message.empty() &&
         (parser_message.back() == '\n' || parser_message.back() == ' ')) {
    parser_message.pop_back();
  }
  throw KORA::Exceptions::Exception(KORA::Exceptions::recoverable,
                                    "Failed to parse JSON: " + parser_message,
                                    "JsonWrapper::StringToJson");
}

}  // namespace

Json::Value StringToJson(const std::string& text) {
  Json::Value root;
  std::string errors;
  bool parsed = false;
  try {
    parsed = Reader().parse(text.data(), text.data() + text.size(), &root, &errors);
  } catch (const Json::Exception& exc) {
    // JsonCpp throws rather than reports when the nesting limit is passed.
    ThrowParseFailure(exc.what());
  }
  if (!parsed) {
    ThrowParseFailure(errors);
  }
  return root;
}

std::string JsonToString(const Json::Value& value) {
  std::ostringstream text;
  Writer().write(value, &text);
  return text.str();
}

}  // namespace JsonWrapper
