#include "platform/libKoraCpp/interfaces/JsonTextBuilder.hh"

#include <algorithm>

#include "framework/interfaces/DataStructure/SharedJson.hh"

namespace KORA {

using JsonWrapper::detail::DecodedNumber;
using JsonWrapper::detail::HoldsSurrogate;

void JsonTextBuilder::Restart(std::size_t depth) {
  _depth = depth;
  _open.clear();
  _members.clear();
  _names.clear();
  _out.Truncate(0);
}

bool JsonTextBuilder::Enter() {
  // As JsonDocumentBuilder counts: the containers above, those open here.
  if (_depth + _open.size() >= static_cast<std::size_t>(JsonWrapper::kNestingLimit)) return false;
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
  return JsonWrapper::detail::DecodeNumber(text, length, number) == JsonWrapper::detail::Number::kDecoded &&
         Number(number);
}

bool JsonTextBuilder::Number(const DecodedNumber& number) {
  if (!Enter()) return false;
  _out.Value(number.ToValue());  // a number's value holds nothing on the heap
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
  _members.push_back(Member{_names.size(), length, _out.Size()});
  _names.append(text, length);
  _out.Name(text, length);
  return true;
}

bool JsonTextBuilder::StartObject() {
  if (!Enter()) return false;
  _out.Raw('{');
  _open.push_back(Open{true, true, _out.Size(), _members.size()});
  return true;
}

bool JsonTextBuilder::EndObject(rapidjson::SizeType /*members*/) {
  const Open open = _open.back();
  _open.pop_back();
  if (_members.size() - open.members > 1) SortMembers(open);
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
    sorted = CompareMemberNames(name(index - 1), name(index)) < 0;
  }
  if (sorted) return;  // and no name twice: written as they came
  // The text of member `index`: from its name to before the comma of the next.
  const std::size_t end = _out.Size();
  const auto text = [&](std::size_t index) {
    const std::size_t start = _members[first + index].start;
    const std::size_t stop = index + 1 < count ? _members[first + index + 1].start - 1 : end;
    return std::string_view(_out.Data() + start, stop - start);
  };
  _order.resize(count);
  for (std::size_t index = 0; index < count; ++index) _order[index] = index;
  const auto before = [&](std::size_t a, std::size_t b) { return CompareMemberNames(name(a), name(b)) < 0; };
  if (count <= 16) {  // in place, where stable_sort would take a buffer from the heap
    for (std::size_t index = 1; index < count; ++index) {
      const std::size_t member = _order[index];
      std::size_t place = index;
      for (; place > 0 && before(member, _order[place - 1]); --place) _order[place] = _order[place - 1];
      _order[place] = member;
    }
  } else {
    std::stable_sort(_order.begin(), _order.end(), before);
  }
  _sorted.clear();
  for (std::size_t position = 0; position < count; ++position) {
    // Of the members of one name, next to each other in the order they came, the last stays.
    if (position + 1 < count && name(_order[position]) == name(_order[position + 1])) continue;
    if (!_sorted.empty()) _sorted += ',';
    _sorted.append(text(_order[position]));
  }
  _out.Truncate(open.start);
  _out.Raw(_sorted.data(), _sorted.size());
}

}  // namespace KORA
