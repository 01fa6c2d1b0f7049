/*
 * Extends ROOT's TVector3 with a KORA type convertible from it, and constructs a registration
 * object for the pair during static initialisation.
 */
#include "framework/interfaces/DataStructure/ThreeVector.hh"

#include "TClassTable.h"

namespace KORA {
namespace {
const TClassRegistration<ThreeVector, TVector3> registration("KORA::ThreeVector");
}

ThreeVector::ThreeVector(double x, double y, double z) : TVector3(x, y, z) {}

ThreeVector::ThreeVector(const TVector3& vector) : TVector3(vector) {}

ThreeVector::~ThreeVector() = default;

}  // namespace KORA
