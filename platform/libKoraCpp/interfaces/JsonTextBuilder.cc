/*
 * Turns rapidjson's events straight into JSON text, with each object's members in name order and
 * each name once, without building a document. Every value passes Enter, which applies the nesting
 * limit and writes the commas of arrays; Key writes those of objects. While objects are open,
 * their member names and text offsets are stacked, and EndObject sorts and drops the entries of
 * the innermost one. A handler returns false to stop the parse, and the text is then incomplete
 * until Restart clears it.
 */
#include "platform/libKoraCpp/interfaces/JsonTextBuilder.hh"

#include <algorithm>

namespace KORA {

using JsonWrapper::detail::DecodedNumber;
using JsonWrapper::detail::HoldsSurrogate;

void JsonTextBuilder::Restart(std::size_t depth, std::size_t limit) {
  _depth = depth;
  _limit = std::min(limit, static_cast<std::size_t>(JsonWrapper::kNestingLimit));
  _open.clear();
  _members.clear();
  _names.clear();
  _out.Truncate(0);
}

// Must run before any of a value's text is written. With _depth 2 and _limit 4, two nested
// containers may open (2 and 3 are below 4), but a value inside the second is refused (4 is not).
bool JsonTextBuilder::Enter() {
  // As JsonDocumentBuilder counts: the containers above, those open here.
  if (_depth + _open.size() >= _limit) return false;
  if (!_open.empty() && !_open.back().object) {
    if (!_open.back().first) _out.Raw(',');
    _open.back().first = false;
  }
  return true;
}

bool JsonTextBuilder::Null() {
  if (!Enter()) return false;
  _out.Raw("null", 4);
  return true;
}

bool JsonTextBuilder::Bool(bool value) {
  if (!Enter()) return false;
  if (value) {
    _out.Raw("true", 4);
  } else {
    _out.Raw("false", 5);
  }
  return true;
}

bool JsonTextBuilder::RawNumber(const char* text, rapidjson::SizeType length, bool /*copy*/) {
  DecodedNumber number;
  // An integer out of range is refused as well, even though DecodeNumber gives its nearest double.
  return JsonWrapper::detail::DecodeNumber(text, length, number) == JsonWrapper::detail::Number::kDecoded &&
         Number(number);
}

bool JsonTextBuilder::Number(const DecodedNumber& number) {
  if (!Enter()) return false;
  // As _out.Value(number.ToValue()) writes it, without making the value.
  switch (number.Type()) {
    case Json::intValue: _out.Int(number.AsInt64()); break;
    case Json::uintValue: _out.UInt(number.AsUInt64()); break;
    default: _out.Double(number.AsDouble()); break;
  }
  return true;
}

bool JsonTextBuilder::String(const char* text, rapidjson::SizeType length, bool /*copy*/) {
  if (HoldsSurrogate(text, length) || !Enter()) return false;
  _out.String(text, length);
  return true;
}

bool JsonTextBuilder::Key(const char* text, rapidjson::SizeType length, bool /*copy*/) {
  if (HoldsSurrogate(text, length)) return false;
  Open& open = _open.back();
  if (!open.first) _out.Raw(',');
  open.first = false;
  // Recorded after the comma, so `start` is the name's first byte. Names are kept as offsets
  // because _names may move as it grows.
  _members.push_back(Member{_names.size(), length, _out.Size()});
  _names.append(text, length);
  _out.Name(text, length);
  return true;
}

bool JsonTextBuilder::StartObject() {
  if (!Enter()) return false;
  _out.Raw('{');
  // `start` is the offset just past the brace, where SortMembers cuts the text back to; `members`
  // marks where this object's entries begin.
  _open.push_back(Open{true, true, _out.Size(), _members.size()});
  return true;
}

bool JsonTextBuilder::EndObject(rapidjson::SizeType /*members*/) {
  const Open open = _open.back();
  _open.pop_back();
  // Done before the closing brace is written, because SortMembers takes the end of the text as the
  // end of the last member.
  if (_members.size() - open.members > 1) SortMembers(open);
  // An empty object has no entry to read the offset from. Dropping the entries leaves the
  // enclosing object's own on top, as its next Key expects.
  if (_members.size() > open.members) {
    _names.resize(_members[open.members].name);
    _members.resize(open.members);
  }
  _out.Raw('}');
  return true;
}

bool JsonTextBuilder::StartArray() {
  if (!Enter()) return false;
  _out.Raw('[');
  _open.push_back(Open{false, true, _out.Size(), _members.size()});
  return true;
}

bool JsonTextBuilder::EndArray(rapidjson::SizeType /*elements*/) {
  _open.pop_back();
  _out.Raw(']');
  return true;
}

void JsonTextBuilder::SortMembers(const Open& open) {
  const std::size_t first = open.members;
  const std::size_t count = _members.size() - first;
  const auto name = [this, first](std::size_t index) {
    const Member& member = _members[first + index];
    return std::string_view(_names.data() + member.name, member.name_length);
  };
  bool sorted = true;
  for (std::size_t index = 1; index < count && sorted; ++index) {
    // Strictly less, so two equal names also count as unsorted and reach the step that removes
    // repeats.
    sorted = CompareMemberNames(name(index - 1), name(index)) < 0;
  }
  if (sorted) return;  // and no name twice: written as they came
  // The text of member `index`: from its name to before the comma of the next.
  const std::size_t end = _out.Size();
  _sorting.clear();
  for (std::size_t index = 0; index < count; ++index) {
    const std::size_t start = _members[first + index].start;
    // The -1 leaves out the comma. In {"b":1,"a":2} the members start at 1 and 7, so the first
    // spans 1 to 6 and the second runs to the end.
    const std::size_t stop = index + 1 < count ? _members[first + index + 1].start - 1 : end;
    // The value added is the member's whole text, name included. Add copies it, which must happen
    // before the truncation below discards the source bytes.
    _sorting.Add(name(index), std::string_view(_out.Data() + start, stop - start));
  }
  // Of repeated names the last added stays: "a":1,"a":2 becomes "a":2.
  _sorting.Sort();
  _out.Truncate(open.start);
  for (std::size_t index = 0; index < _sorting.size(); ++index) {
    if (index > 0) _out.Raw(',');
    const std::string_view text = _sorting[index].value;
    _out.Raw(text.data(), text.size());
  }
}

}  // namespace KORA
