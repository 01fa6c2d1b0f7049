#ifndef KORA_FRAMEWORK_INTERFACES_CONVERTER_CPPJSONSPILLCONVERTER_HH
#define KORA_FRAMEWORK_INTERFACES_CONVERTER_CPPJSONSPILLCONVERTER_HH

#include <json/value.h>

#include "framework/api/ConverterBase.hh"
#include "framework/interfaces/DataStructure/Data.hh"

namespace KORA {

/// Writes the spill of a Data in its JSON form (docs/spill-format.md).
class CppJsonSpillConverter : public ConverterBase<Data, Json::Value> {
 public:
  /// A converter named "CppJsonSpillConverter".
  CppJsonSpillConverter();
  ~CppJsonSpillConverter() override;

 protected:
  /// A new document of the spill in `input`, owned by the caller. Throws
  /// Exceptions::Exception for a Data that holds no spill, or for a reference
  /// to an object that is not in the spill.
  Json::Value* _convert(const Data* input) const override;
};

}  // namespace KORA

#endif
