#ifndef KORA_FRAMEWORK_CONVERTER_CONVERTERFACTORY_HH
#define KORA_FRAMEWORK_CONVERTER_CONVERTERFACTORY_HH

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <memory>
#include <string>

#include <json/value.h>

#include "framework/converter/DataDataConverter.hh"
#include "framework/converter/DisallowedConverter.hh"
#include "framework/converter/PyDictDataConverter.hh"
#include "framework/converter/StringDataConverter.hh"
#include "framework/interfaces/Converter/CppJsonSpillConverter.hh"
#include "framework/interfaces/Converter/JsonCppSpillConverter.hh"
#include "framework/interfaces/DataStructure/Data.hh"
#include "framework/interfaces/DataStructure/ImageData.hh"
#include "framework/interfaces/DataStructure/JobFooterData.hh"
#include "framework/interfaces/DataStructure/JobHeaderData.hh"
#include "framework/interfaces/DataStructure/RunFooterData.hh"
#include "framework/interfaces/DataStructure/RunHeaderData.hh"

namespace KORA {

/// The converter class that does the conversion from `In` to `Out`. Only the
/// pairs below exist; asking for any other pair does not compile.
template <class In, class Out>
struct ConverterFor;

template <> struct ConverterFor<PyObject, Data> { using type = PyDictDataConverter; };
template <> struct ConverterFor<std::string, Data> { using type = StringDataConverter; };
template <> struct ConverterFor<Json::Value, Data> { using type = JsonCppSpillConverter; };
template <> struct ConverterFor<Data, Data> { using type = DataDataConverter; };
template <> struct ConverterFor<JobHeaderData, Data> { using type = DisallowedConverter<JobHeaderData, Data>; };
template <> struct ConverterFor<JobFooterData, Data> { using type = DisallowedConverter<JobFooterData, Data>; };
template <> struct ConverterFor<RunHeaderData, Data> { using type = DisallowedConverter<RunHeaderData, Data>; };
template <> struct ConverterFor<RunFooterData, Data> { using type = DisallowedConverter<RunFooterData, Data>; };
template <> struct ConverterFor<ImageData, Data> { using type = DisallowedConverter<ImageData, Data>; };
template <> struct ConverterFor<Data, Json::Value> { using type = CppJsonSpillConverter; };

/// The one entry point for conversions between the representations of a
/// spill. Holds nothing; make one wherever a conversion is needed.
class ConverterFactory {
 public:
  /// A new `Out`, owned by the caller, converted from `input` (borrowed; may
  /// be null, which the converter refuses with NullInputException naming
  /// itself). The converter lives only for this call; whatever it throws
  /// leaves unchanged, after the converter is gone.
  template <class In, class Out>
  Out* convert(const In* input) const {
    const std::unique_ptr<ConverterBase<In, Out>> converter(new typename ConverterFor<In, Out>::type());
    return converter->convert(input);
  }
};

}  // namespace KORA

#endif
