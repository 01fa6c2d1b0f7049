#ifndef KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_SHAREDJSON_HH
#define KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_SHAREDJSON_HH

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

namespace KORA {

/// JsonCpp's order of member names: their bytes compared as unsigned, a
/// prefix first. Negative, zero or positive as `a` comes before, with or
/// after `b`.
int CompareMemberNames(std::string_view a, std::string_view b);

/// The members of a JSON object as text: the name of each (its bytes, not
/// escaped) and its value as JsonWrapper::JsonToString writes it. Sorted by
/// name as a document sorts them once Sort() was called, one of each name.
class WrittenMembers {
 public:
  /// One member; the views are into the holder, valid while it is unchanged.
  struct Member {
    std::string_view name;
    std::string_view value;
  };

  /// Appends a member, copying both texts.
  void Add(std::string_view name, std::string_view value);
  /// Sorts the members by name; of a name added more than once, only the
  /// last added stays, as in a document.
  void Sort();
  /// Removes every member, keeping the memory.
  void clear() {
    _text.clear();
    _entries.clear();
  }

  std::size_t size() const { return _entries.size(); }
  bool empty() const { return _entries.empty(); }
  Member operator[](std::size_t index) const {
    const Entry& entry = _entries[index];
    return {std::string_view(_text.data() + entry.name, entry.name_length),
            std::string_view(_text.data() + entry.value, entry.value_length)};
  }

 private:
  struct Entry {
    std::size_t name, name_length, value, value_length;  // offsets into _text
  };
  std::string _text;  // the names and the values, one after the other
  std::vector<Entry> _entries;
};

/// A JSON value that copies of its owner share instead of copying: once set it
/// is never changed, only replaced. The data objects keep the members that the
/// data model does not know in one; a spill is copied twice on its way
/// through the module, and those members went through both copies whole.
///
/// It holds a document, or an object's members as text (WrittenMembers):
/// what the direct reader of spill text keeps, which a writer of text copies
/// as it is and which becomes a document only when one is asked for.
///
/// Copies share the value (a reference count, thread-safe); reading it from
/// several threads at once is safe, as JsonCpp's const access changes nothing
/// and the document of members held as text is made once.
class SharedJson {
 public:
  /// Null.
  SharedJson() = default;

  /// The value; a null value when none was set. Valid until this object is set
  /// again or destroyed. Of members held as text, the document is read from
  /// that text the first time, once for all the copies.
  const Json::Value& Get() const;
  /// The members, when they are held as text; else null. Valid as Get()'s.
  const WrittenMembers* Written() const;
  /// A copy of `value` (nothing is kept for a null value).
  void Set(const Json::Value& value);
  /// Takes `value` over, which is left null.
  void Set(Json::Value&& value);
  /// Takes the members of an object over and sorts them (WrittenMembers::Sort);
  /// no member makes a null value.
  void Set(WrittenMembers&& members);
  /// Exchanges the values of two holders.
  void swap(SharedJson& other) noexcept { _held.swap(other._held); }

 private:
  struct Held;
  std::shared_ptr<const Held> _held;  // null for a null value
};

}  // namespace KORA

#endif
