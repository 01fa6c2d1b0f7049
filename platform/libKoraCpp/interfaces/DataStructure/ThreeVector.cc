#include "framework/interfaces/DataStructure/ThreeVector.hh"

namespace KORA {

ThreeVector::ThreeVector(double x, double y, double z) : TVector3(x, y, z) {}

ThreeVector::ThreeVector(const TVector3& vector) : TVector3(vector) {}

ThreeVector::~ThreeVector() = default;

}  // namespace KORA
