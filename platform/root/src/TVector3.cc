/*
 * Constructing one static object passes TVector3's name and accessors to TClassRegistration during
 * static initialisation, before any explicit call.
 */
#include "TVector3.h"

#include "TClassTable.h"

namespace {

const TClassRegistration<TVector3> registration("TVector3", {
    TMethod::Of<&TVector3::x>("x"),
    TMethod::Of<&TVector3::y>("y"),
    TMethod::Of<&TVector3::z>("z"),
    TMethod::Of<&TVector3::X>("X"),
    TMethod::Of<&TVector3::Y>("Y"),
    TMethod::Of<&TVector3::Z>("Z"),
});

}  // namespace
