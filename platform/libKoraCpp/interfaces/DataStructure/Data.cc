/*
 * Owns one Spill through a raw pointer: copying duplicates the Spill, and assignment builds the
 * full copy before swapping it in, so a copy that throws leaves the target unchanged.
 */
#include "framework/interfaces/DataStructure/Data.hh"

#include <utility>

#include "TClassTable.h"

namespace KORA {
namespace {
const TClassRegistration<Data> registration("KORA::Data", {
    TMethod::Of<&Data::GetSpill>("GetSpill"),
});
}

Data::Data() = default;

Data::Data(const Data& other) : _spill(other._spill == nullptr ? nullptr : new Spill(*other._spill)) {}

Data& Data::operator=(const Data& other) {
  if (this != &other) {
    Data copy(other);
    swap(copy);
  }
  return *this;
}

Data::~Data() { delete _spill; }

void Data::swap(Data& other) noexcept { std::swap(_spill, other._spill); }

Spill* Data::GetSpill() const { return _spill; }

// Takes ownership of the pointer. Passing the one already held does nothing, as deleting it would
// leave _spill dangling.
void Data::SetSpill(Spill* spill) {
  if (spill != _spill) {
    delete _spill;
    _spill = spill;
  }
}

}  // namespace KORA
