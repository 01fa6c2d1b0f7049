#ifndef KORA_FRAMEWORK_INTERFACES_STACKROOM_HH
#define KORA_FRAMEWORK_INTERFACES_STACKROOM_HH

#include <cstddef>

namespace KORA {

/// The room left on the calling thread's stack. Every recursive reader and
/// writer of documents checks it before going a level deeper, and refuses a
/// document nested deeper than the stack holds rather than overflow it: a
/// thread may have a small stack (Python's threading.stack_size), and frames
/// are larger in a sanitized build. What is left is measured, from the
/// bounds of the thread's stack and the address of the caller's frame.
namespace StackRoom {

/// The bytes kept free below the deepest level a walk goes to, for what that
/// level still calls: an allocation, a message made and thrown.
constexpr std::size_t kMargin = std::size_t(64) << 10;

/// The bytes of the calling thread's stack below the caller's frame, or
/// SIZE_MAX when its bounds are not known (the caller on another stack).
std::size_t Left();

/// Whether a walk has room for one more level: more than kMargin left.
bool Enough();

/// A walk of many small levels (a parser's) may check at every
/// kLevelsApart-th level only: the margin holds the frames of the levels
/// between.
constexpr std::size_t kLevelsApart = 8;

/// Whether a walk with `levels` levels open has room for one more, checked
/// at every kLevelsApart-th level.
inline bool EnoughAt(std::size_t levels) { return levels % kLevelsApart != 0 || Enough(); }

/// How many levels of `bytes_per_level` bytes fit in what is left above
/// kMargin (SIZE_MAX when the bounds are not known).
std::size_t Levels(std::size_t bytes_per_level);

/// The stack that one level of a recursion of another library takes, which
/// cannot check for itself (JsonCpp's): `recurse(levels, context)` runs on a
/// thread of its own, once shallow and once `levels` deep, and the pages of
/// that thread's stack it touched are counted. A generous figure when it
/// cannot be measured (no thread could be started).
std::size_t BytesPerLevel(void (*recurse)(std::size_t levels, void* context), void* context);

}  // namespace StackRoom
}  // namespace KORA

#endif
