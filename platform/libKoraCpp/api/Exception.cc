#include "framework/api/Exception.hh"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <utility>

#include "platform/libKoraCpp/api/FreeDeleter.hh"

namespace KORA {
namespace Exceptions {
namespace {

/// Frames captured at most; deeper stacks are cut at the bottom.
constexpr int kMaxFrames = 128;

/// A malloc'd NUL-terminated copy of `text` (owned by the caller, released
/// with std::free), or null when `text` is null. Throws std::bad_alloc when
/// memory runs out.
char* CopyText(const char* text) {
  if (text == nullptr) {
    return nullptr;
  }
  const size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy == nullptr) {
    throw std::bad_alloc();
  }
  std::memcpy(copy, text, size);
  return copy;
}

/// One line of backtrace_symbols ("lib.so(_ZN4KORA3FooEv+0x1d) [0x7f...]")
/// with its mangled name replaced by the demangled one when it has one.
std::string DemangleFrame(const char* frame) {
  std::string line(frame);
  const size_t open = line.find('(');
  const size_t plus = line.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) {
    return line;
  }
  const std::string mangled = line.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, FreeDeleter> demangled(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status));
  if (status != 0 || demangled == nullptr) {
    return line;  // a C name, or not a mangled name at all: keep it as it is
  }
  return line.substr(0, open + 1) + demangled.get() + line.substr(plus);
}

/// The stack from the frame that returns to `start` (the caller of the
/// exception's constructor) outwards, innermost first, one frame a line.
/// Frames are matched by address rather than counted, as the count of frames
/// above the caller varies (inlining, sanitizers intercepting backtrace);
/// when no frame matches, the whole stack is given.
std::string CaptureStackTrace(const void* start) {
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  int first = 0;
  while (first < count && frames[first] != start) {
    ++first;
  }
  if (first == count) {
    first = 0;
  }
  std::unique_ptr<char*, FreeDeleter> symbols(backtrace_symbols(frames, count));
  std::ostringstream trace;
  for (int index = first; index < count; ++index) {
    if (symbols != nullptr) {
      trace << DemangleFrame(symbols.get()[index]) << '\n';
    } else {
      trace << frames[index] << '\n';  // no memory for the names: addresses only
    }
  }
  return trace.str();
}

}  // namespace

Exception::Exception(exceptionLevel level, std::string message, std::string location)
    : _message(std::move(message)),
      _location(std::move(location)),
      _stacktrace(CaptureStackTrace(__builtin_return_address(0))),
      _what(CopyText(_message.c_str())),
      _level(level) {}

Exception::Exception(const Exception& other)
    : std::exception(other),
      _message(other._message),
      _location(other._location),
      _stacktrace(other._stacktrace),
      _what(CopyText(other._what)),
      _level(other._level) {}

Exception& Exception::operator=(const Exception& other) {
  if (this != &other) {
    // Copy first so that a failed copy leaves this exception unchanged.
    std::unique_ptr<char, FreeDeleter> what(CopyText(other._what));
    std::string message = other._message;
    std::string location = other._location;
    std::string stacktrace = other._stacktrace;
    std::exception::operator=(other);
    _message.swap(message);
    _location.swap(location);
    _stacktrace.swap(stacktrace);
    std::free(_what);
    _what = what.release();
    _level = other._level;
  }
  return *this;
}

}  // namespace Exceptions
}  // namespace KORA
