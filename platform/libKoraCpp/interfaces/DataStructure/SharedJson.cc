#include "framework/interfaces/DataStructure/SharedJson.hh"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "framework/interfaces/JsonWrapper.hh"
#include "platform/libKoraCpp/interfaces/JsonTextWriter.hh"

namespace KORA {

int CompareMemberNames(std::string_view a, std::string_view b) {
  const int bytes = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (bytes != 0) return bytes;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

void WrittenMembers::Add(std::string_view name, std::string_view value) {
  const std::size_t start = _text.size();
  _text.append(name);
  _text.append(value);
  _entries.push_back(Entry{start, name.size(), start + name.size(), value.size()});
}

void WrittenMembers::Sort() {
  const auto name_of = [this](const Entry& entry) {
    return std::string_view(_text.data() + entry.name, entry.name_length);
  };
  const auto before = [&](const Entry& a, const Entry& b) { return CompareMemberNames(name_of(a), name_of(b)) < 0; };
  if (_entries.size() <= 16) {
    // An object's few members: sorted in place, where stable_sort would take a buffer from the heap.
    for (std::size_t index = 1; index < _entries.size(); ++index) {
      const Entry entry = _entries[index];
      std::size_t place = index;
      for (; place > 0 && before(entry, _entries[place - 1]); --place) _entries[place] = _entries[place - 1];
      _entries[place] = entry;
    }
  } else {
    std::stable_sort(_entries.begin(), _entries.end(), before);
  }
  // Of the entries of one name (next to each other, in the order added), the last stays.
  std::size_t kept = 0;
  for (std::size_t index = 0; index < _entries.size(); ++index) {
    if (index + 1 < _entries.size() && name_of(_entries[index]) == name_of(_entries[index + 1])) continue;
    _entries[kept++] = _entries[index];
  }
  _entries.resize(kept);
}

struct SharedJson::Held {
  mutable Json::Value value;      // the document, made from `written` on first use when that is set
  std::unique_ptr<WrittenMembers> written;
  mutable std::once_flag made;
};

const Json::Value& SharedJson::Get() const {
  if (!_held) return Json::Value::nullSingleton();
  const Held& held = *_held;
  if (held.written) {
    std::call_once(held.made, [&held] {
      // The members as a document's text, read as every spill text is.
      std::string text;
      {
        JsonTextWriter out(text);
        out.Raw('{');
        for (std::size_t index = 0; index < held.written->size(); ++index) {
          const WrittenMembers::Member member = (*held.written)[index];
          if (index > 0) out.Raw(',');
          out.Name(member.name.data(), member.name.size());
          out.Raw(member.value.data(), member.value.size());
        }
        out.Raw('}');
      }
      held.value = JsonWrapper::StringToJson(text);
    });
  }
  return held.value;
}

const WrittenMembers* SharedJson::Written() const { return _held ? _held->written.get() : nullptr; }

void SharedJson::Set(const Json::Value& value) {
  // Copied before the old value goes: `value` may be it.
  std::shared_ptr<Held> copy;
  if (!value.isNull()) {
    copy = std::make_shared<Held>();
    copy->value = value;
  }
  _held = std::move(copy);
}

void SharedJson::Set(Json::Value&& value) {
  std::shared_ptr<Held> taken;
  if (!value.isNull()) {
    taken = std::make_shared<Held>();
    taken->value.swap(value);  // leaves `value` null
  }
  _held = std::move(taken);
}

void SharedJson::Set(WrittenMembers&& members) {
  std::shared_ptr<Held> taken;
  if (!members.empty()) {
    members.Sort();
    taken = std::make_shared<Held>();
    taken->written = std::make_unique<WrittenMembers>(std::move(members));
  }
  _held = std::move(taken);
}

}  // namespace KORA
