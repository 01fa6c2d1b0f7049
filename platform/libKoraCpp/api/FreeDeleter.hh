#ifndef KORA_PLATFORM_LIBKORACPP_API_FREEDELETER_HH
#define KORA_PLATFORM_LIBKORACPP_API_FREEDELETER_HH

#include <cstdlib>

namespace KORA {

/// The deleter of a std::unique_ptr that holds what C's allocator gave (a
/// name from abi::__cxa_demangle, backtrace_symbols' table, a malloc'd copy):
/// releases it with std::free.
struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};

}  // namespace KORA

#endif
