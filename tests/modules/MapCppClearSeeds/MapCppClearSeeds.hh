#ifndef KORA_TESTS_MODULES_MAPCPPCLEARSEEDS_MAPCPPCLEARSEEDS_HH
#define KORA_TESTS_MODULES_MAPCPPCLEARSEEDS_MAPCPPCLEARSEEDS_HH

#include "framework/api/MapBase.hh"  // first: it includes Python.h

#include <string>

#include "framework/interfaces/DataStructure/Data.hh"

namespace KORA {

/// A second C++ map module for the tests of a chain (KORA.chain): it removes
/// the seeds of every SciFi event, so that its place before or after the
/// seeding shows in the output.
class MapCppClearSeeds : public MapBase<Data> {
 public:
  /// A mapper named "MapCppClearSeeds".
  MapCppClearSeeds();

 protected:
  void _birth(const std::string& datacards) override;
  void _death() override;
  /// Clears the seeds of every SciFi event of the spill. Throws
  /// Exceptions::Exception for a spill whose spill_number is negative, so
  /// that a test sees its error record.
  void _process(Data* data) const override;
};

}  // namespace KORA

#endif
