#ifndef KORA_PLATFORM_LIBKORACPP_INTERFACES_CONVERTER_SIMDDOCUMENTEVENTS_HH
#define KORA_PLATFORM_LIBKORACPP_INTERFACES_CONVERTER_SIMDDOCUMENTEVENTS_HH

#include <cstddef>

#include <rapidjson/rapidjson.h>
#include <simdjson.h>

#include "platform/libKoraCpp/interfaces/JsonDocumentBuilder.hh"

namespace KORA {

/// Whether a text that simdjson parsed may hold a number that underflows
/// to zero: simdjson reads one as 0.0, where std::from_chars (and so the
/// rapidjson route) refuses it. Such a number has a decimal exponent below
/// -323: "e-" or "E-" followed by three digits, or more than two hundred
/// zeros in a row. A text holding either (or anything that looks like it)
/// is said to.
bool MayHoldUnderflow(const char* text, std::size_t size);

/// The events of the document at `element` (simdjson's DOM) handed to a
/// rapidjson handler, in the order of its text, as rapidjson's parse of the
/// same text hands them: keys and strings decoded (where simdjson's string
/// buffer keeps them, for as long as its document lives), numbers already
/// decoded, as handler.Decoded(DecodedNumber). `zero_read` is set when a
/// double read is zero (MayHoldUnderflow then tells). Returns false as soon
/// as the handler does.
template <class Handler>
bool SimdDocumentEvents(simdjson::dom::element element, Handler& handler, bool& zero_read) {
  using simdjson::dom::element_type;
  JsonWrapper::detail::DecodedNumber number;
  switch (element.type()) {
    case element_type::OBJECT: {
      if (!handler.StartObject()) return false;
      rapidjson::SizeType members = 0;
      for (const simdjson::dom::key_value_pair member : simdjson::dom::object(element)) {
        const auto length = static_cast<rapidjson::SizeType>(member.key.size());
        if (!handler.Key(member.key.data(), length, false) ||
            !SimdDocumentEvents(member.value, handler, zero_read)) {
          return false;
        }
        ++members;
      }
      return handler.EndObject(members);
    }
    case element_type::ARRAY: {
      if (!handler.StartArray()) return false;
      rapidjson::SizeType elements = 0;
      for (const simdjson::dom::element value : simdjson::dom::array(element)) {
        if (!SimdDocumentEvents(value, handler, zero_read)) return false;
        ++elements;
      }
      return handler.EndArray(elements);
    }
    case element_type::STRING: {
      const std::string_view text(element);
      return handler.String(text.data(), static_cast<rapidjson::SizeType>(text.size()), false);
    }
    case element_type::INT64:
      number.SetInt64(static_cast<std::int64_t>(element));
      return handler.Decoded(number);
    case element_type::UINT64:
      number.SetUInt64(static_cast<std::uint64_t>(element));
      return handler.Decoded(number);
    case element_type::DOUBLE: {
      const double value(element);
      if (value == 0.0) zero_read = true;
      number.SetReal(value);
      return handler.Decoded(number);
    }
    case element_type::BOOL: return handler.Bool(static_cast<bool>(element));
    case element_type::NULL_VALUE: return handler.Null();
  }
  return false;
}

}  // namespace KORA

#endif
