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

/// The offset of the first byte of `text` that is not part of well-formed
/// UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF),
/// or npos when there is none.
std::string::size_type FirstInvalidUtf8(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::string::size_type size = text.size();
  std::string::size_type i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
      return i;
    }
    if (size - i < static_cast<std::string::size_type>(length) || bytes[i + 1] < low ||
        bytes[i + 1] > high) {
      return i;
    }
    for (int k = 2; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return i;
    }
    i += length;
  }
  return std::string::npos;
}

}  // namespace

Json::Value StringToJson(const std::string& text) {
  // JsonCpp takes any bytes inside a string, but the writer can only write
  // UTF-8 back: other bytes would come out as U+FFFD, and two member names
  // that differ only there would then collide. Such a text is refused.
  const std::string::size_type invalid = FirstInvalidUtf8(text);
  if (invalid != std::string::npos) {
    ThrowParseFailure("invalid UTF-8 at byte " + std::to_string(invalid));
  }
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
