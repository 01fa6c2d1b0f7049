/*
 * Stores the class name and forwards birth and death to _birth and _death, adding no checks.
 */
#include "framework/interfaces/ModuleBase.hh"

namespace KORA {

ModuleBase::ModuleBase(const std::string& class_name) : _classname(class_name) {}

ModuleBase::~ModuleBase() = default;

void ModuleBase::birth(const std::string& datacards) { _birth(datacards); }

void ModuleBase::death() { _death(); }

}  // namespace KORA
