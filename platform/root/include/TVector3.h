/*
 * Holds three doubles, zero by default, behind accessors in both lower and upper case, with
 * setters that store any value unchecked and an exact comparison.
 */
#ifndef ROOT_TVector3
#define ROOT_TVector3

#include "Rtypes.h"

/// A three-vector of doubles.
class TVector3 {
 public:
  TVector3() = default;
  TVector3(Double_t x, Double_t y, Double_t z) : fX(x), fY(y), fZ(z) {}
  virtual ~TVector3() = default;
  TVector3(const TVector3&) = default;
  TVector3& operator=(const TVector3&) = default;

  Double_t x() const { return fX; }
  Double_t y() const { return fY; }
  Double_t z() const { return fZ; }
  Double_t X() const { return fX; }
  Double_t Y() const { return fY; }
  Double_t Z() const { return fZ; }
  void SetX(Double_t x) { fX = x; }
  void SetY(Double_t y) { fY = y; }
  void SetZ(Double_t z) { fZ = z; }
  void SetXYZ(Double_t x, Double_t y, Double_t z) { fX = x; fY = y; fZ = z; }

  /// Component-wise comparison (NaN compares unequal, as for doubles).
  Bool_t operator==(const TVector3& other) const {
    // No tolerance is applied: a component of 0.1 + 0.2 differs from one of 0.3, while 0.0 and
    // -0.0 compare equal.
    return fX == other.fX && fY == other.fY && fZ == other.fZ;
  }
  // Being the plain negation, this is true for a vector with a NaN component even against itself.
  Bool_t operator!=(const TVector3& other) const { return !(*this == other); }

 private:
  Double_t fX = 0.0;
  Double_t fY = 0.0;
  Double_t fZ = 0.0;
};

#endif
