/*
 * Keeps the process-wide configuration and verbosity in one owning slot, a function-local static
 * pointer that starts empty and is handed out by reference, so callers fill or clear it.
 */
#include "framework/interfaces/Globals.hh"

#include <utility>

#include "framework/api/Exception.hh"

namespace KORA {

Globals::Globals(Json::Value configuration_cards, int verbose_level)
    : _configuration_cards(std::move(configuration_cards)), _verbose_level(verbose_level) {}

Globals::~Globals() = default;

std::unique_ptr<Globals>& Globals::Instance() {
  static std::unique_ptr<Globals> instance;
  return instance;
}

bool Globals::HasInstance() { return Instance() != nullptr; }

// Throws when the slot is empty, so the result is never null; the slot keeps ownership, and
// resetting it leaves the pointer dangling.
Globals* Globals::GetInstance() {
  Globals* globals = Instance().get();
  if (globals == nullptr) {
    throw Exceptions::Exception(Exceptions::recoverable,
                                "The global services have not been initialised",
                                "Globals::GetInstance");
  }
  return globals;
}

}  // namespace KORA
