#ifndef KORA_FRAMEWORK_CONVERTER_DATADATACONVERTER_HH
#define KORA_FRAMEWORK_CONVERTER_DATADATACONVERTER_HH

#include "framework/api/ConverterBase.hh"
#include "framework/interfaces/DataStructure/Data.hh"

namespace KORA {

/// Copies a Data.
class DataDataConverter : public ConverterBase<Data, Data> {
 public:
  /// A converter named "DataDataConverter".
  DataDataConverter() : ConverterBase("DataDataConverter") {}
  ~DataDataConverter() override = default;

 protected:
  /// A new deep copy of `input`, owned by the caller; `input` is unchanged.
  Data* _convert(const Data* input) const override;
};

}  // namespace KORA

#endif
