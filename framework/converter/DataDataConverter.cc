/*
 * Relies on Data's copy constructor, which points references into the copy.
 */
#include "framework/converter/DataDataConverter.hh"

namespace KORA {

Data* DataDataConverter::_convert(const Data* input) const { return new Data(*input); }

}  // namespace KORA
