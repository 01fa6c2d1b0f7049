/*
 * Creates and destroys the process-wide globals from a JSON text of datacards. Initialisation
 * parses the text, checks the verbosity, stores both in the slot of Globals and passes the level
 * to Squeak; deletion empties the slot and restores the default level. Refusals go through one
 * helper that throws a recoverable exception.
 */
#include "framework/interfaces/GlobalsManager.hh"

#include <memory>
#include <utility>

#include "framework/api/Exception.hh"
#include "framework/interfaces/Globals.hh"
#include "framework/interfaces/JsonWrapper.hh"
#include "framework/interfaces/Squeak.hh"

namespace KORA {
namespace {

constexpr const char* kLocation = "GlobalsManager::InitialiseGlobals";

[[noreturn]] void Refuse(const std::string& message) {
  throw Exceptions::Exception(Exceptions::recoverable, message, kLocation);
}

const char* TypeName(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue: return "null";
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue: return "a number";
    case Json::stringValue: return "a string";
    case Json::booleanValue: return "a boolean";
    case Json::arrayValue: return "an array";
    case Json::objectValue: return "an object";
  }
  return "an unknown value";
}

/// The datacards as a JSON object; an empty text is an empty object.
Json::Value ParseDatacards(const std::string& datacards) {
  if (datacards.empty()) {
    return Json::Value(Json::objectValue);
  }
  Json::Value cards;
  try {
    cards = JsonWrapper::StringToJson(datacards);
  } catch (const Exceptions::Exception& exc) {
    Refuse(std::string("Datacards are not a JSON object: ") + exc.what());
  }
  if (!cards.isObject()) {
    Refuse(std::string("Datacards are not a JSON object: they are ") + TypeName(cards));
  }
  return cards;
}

int ReadVerboseLevel(const Json::Value& cards) {
  static const std::string kKey = "verbose_level";
  // Null means the key is absent. An explicit JSON null is found, so it is refused below rather
  // than replaced by the default.
  const Json::Value* level = cards.find(kKey.data(), kKey.data() + kKey.size());
  if (level == nullptr) {
    return Squeak::kDefaultVerboseLevel;
  }
  // Only integer numbers: 1.5, "1" or true are refused rather than rounded.
  const bool integer = level->type() == Json::intValue || level->type() == Json::uintValue;
  // isInt must come before asInt, which throws for a number beyond int such as 3000000000.
  if (!integer || !level->isInt() || level->asInt() < Squeak::debug ||
      level->asInt() > Squeak::fatal) {
    Refuse("Datacards: verbose_level must be an integer from 0 to 4, not " +
           JsonWrapper::JsonToString(*level));
  }
  return level->asInt();
}

}  // namespace

void GlobalsManager::InitialiseGlobals(std::string datacards) {
  if (Globals::HasInstance()) {
    Refuse("The global services are already initialised");
  }
  // Both steps may throw, so they run before the slot is filled: refused datacards leave no
  // instance behind, and initialisation can be tried again.
  Json::Value cards = ParseDatacards(datacards);
  const int verbose_level = ReadVerboseLevel(cards);
  Globals::Instance().reset(new Globals(std::move(cards), verbose_level));
  Squeak::setVerboseLevel(verbose_level);
}

// Harmless without an instance, since resetting an empty slot does nothing. Afterwards
// InitialiseGlobals is accepted again.
void GlobalsManager::DeleteGlobals() {
  Globals::Instance().reset();
  Squeak::setVerboseLevel(Squeak::kDefaultVerboseLevel);
}

}  // namespace KORA
