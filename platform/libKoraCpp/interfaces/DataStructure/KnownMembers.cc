/*
 * Checks the names of unknown members against the known members of one kind of object, and throws
 * a recoverable exception at the first clash, naming the member and the setter.
 */
#include "framework/interfaces/DataStructure/KnownMembers.hh"

#include <string>

#include "framework/api/Exception.hh"

namespace KORA {

void KnownMembers::RefuseAmong(const Json::Value& members, const char* setter) const {
  // A value that is not an object has no member names to clash, so it passes.
  if (!members.isObject()) return;
  for (auto member = members.begin(); member != members.end(); ++member) {
    // The length comes from the end pointer, not from a terminator, so a name holding a NUL is
    // compared whole.
    const char* end = nullptr;
    const char* name = member.memberName(&end);
    const std::string_view text(name, static_cast<std::size_t>(end - name));
    if (Has(text)) Refuse(text, setter);
  }
}

void KnownMembers::RefuseAmong(const WrittenMembers& members, const char* setter) const {
  for (std::size_t index = 0; index < members.size(); ++index) {
    if (Has(members[index].name)) Refuse(members[index].name, setter);
  }
}

void KnownMembers::Refuse(std::string_view name, const char* setter) const {
  // A known name needs no escape to stand as the member's path in the object.
  throw Exceptions::Exception(Exceptions::recoverable,
                              std::string(name) + ": a known member of a " + _kind +
                                  "; an unknown member may not take its name",
                              setter);
}

}  // namespace KORA
