/*
 * Derives lengths, angles and the unit vector from the three components, giving the zero vector
 * defined results, and registers the class with the methods its Python class offers.
 */
#include "TVector3.h"

#include <cmath>

#include "TClassTable.h"

Double_t TVector3::Mag2() const { return fX * fX + fY * fY + fZ * fZ; }

Double_t TVector3::Mag() const { return std::sqrt(Mag2()); }

Double_t TVector3::Perp2() const { return fX * fX + fY * fY; }

Double_t TVector3::Perp() const { return std::sqrt(Perp2()); }

// The zero tests compare -0.0 equal to 0.0: atan2 alone would give pi for (-0, 0).
Double_t TVector3::Phi() const { return fX == 0.0 && fY == 0.0 ? 0.0 : std::atan2(fY, fX); }

// Perp() is never negative, so the angle lies in [0, pi]: (0, 0, -2) gives pi.
Double_t TVector3::Theta() const {
  return fX == 0.0 && fY == 0.0 && fZ == 0.0 ? 0.0 : std::atan2(Perp(), fZ);
}

Double_t TVector3::CosTheta() const {
  const Double_t magnitude = Mag();
  // 1 matches the angle 0 that Theta() gives the zero vector.
  return magnitude == 0.0 ? 1.0 : fZ / magnitude;
}

TVector3 TVector3::Unit() const {
  const Double_t magnitude2 = Mag2();
  // For (3, 0, 4) the scale is 1/5, giving (0.6, 0, 0.8); a zero vector comes back unchanged.
  const Double_t scale = magnitude2 > 0.0 ? 1.0 / std::sqrt(magnitude2) : 1.0;
  return TVector3(fX * scale, fY * scale, fZ * scale);
}

namespace {

// A method left out of this list gets no method proxy in the Python class.
const TClassRegistration<TVector3> registration("TVector3", {
    TMethod::Of<&TVector3::x>("x"),
    TMethod::Of<&TVector3::y>("y"),
    TMethod::Of<&TVector3::z>("z"),
    TMethod::Of<&TVector3::X>("X"),
    TMethod::Of<&TVector3::Y>("Y"),
    TMethod::Of<&TVector3::Z>("Z"),
    TMethod::Of<&TVector3::Mag>("Mag"),
    TMethod::Of<&TVector3::Mag2>("Mag2"),
    TMethod::Of<&TVector3::Perp>("Perp"),
    TMethod::Of<&TVector3::Perp2>("Perp2"),
    TMethod::Of<&TVector3::Phi>("Phi"),
    TMethod::Of<&TVector3::Theta>("Theta"),
    TMethod::Of<&TVector3::CosTheta>("CosTheta"),
    TMethod::Of<&TVector3::Unit>("Unit"),
});

}  // namespace
