#ifndef KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_THREEVECTOR_HH
#define KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_THREEVECTOR_HH

#include "TVector3.h"

namespace KORA {

/// A three-vector of the event data (position, momentum): a TVector3 with a
/// type of its own, copied like a TVector3 and read through x(), y(), z().
class ThreeVector : public TVector3 {
 public:
  /// The vector (0, 0, 0).
  ThreeVector() = default;
  /// The vector (x, y, z).
  ThreeVector(double x, double y, double z);
  /// The same components as `vector`.
  ThreeVector(const TVector3& vector);  // NOLINT: implicit, a ThreeVector is a TVector3
  ThreeVector(const ThreeVector&) = default;
  ThreeVector& operator=(const ThreeVector&) = default;
  ~ThreeVector() override;
};

}  // namespace KORA

#endif
