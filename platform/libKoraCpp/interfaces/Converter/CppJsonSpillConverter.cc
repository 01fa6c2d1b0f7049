/*
 * Converts the spill held by a Data into a newly allocated JSON document through SpillJsonWriter,
 * and throws a recoverable exception when there is no spill.
 */
#include "framework/interfaces/Converter/CppJsonSpillConverter.hh"

#include "framework/api/Exception.hh"
#include "platform/libKoraCpp/interfaces/Converter/SpillJsonWriter.hh"

namespace KORA {

CppJsonSpillConverter::CppJsonSpillConverter()
    : ConverterBase<Data, Json::Value>("CppJsonSpillConverter") {}

CppJsonSpillConverter::~CppJsonSpillConverter() = default;

Json::Value* CppJsonSpillConverter::_convert(const Data* input) const {
  static const char* const kLocation = "CppJsonSpillConverter::_convert";
  // Must come before the write below, which dereferences the pointer.
  if (input->GetSpill() == nullptr) {
    throw Exceptions::Exception(Exceptions::recoverable, "The Data holds no spill to convert",
                                kLocation);
  }
  return new Json::Value(SpillJsonWriter(kLocation).Write(*input->GetSpill()));
}

}  // namespace KORA
