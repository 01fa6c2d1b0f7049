#include "framework/interfaces/Squeak.hh"

#include <iostream>
#include <streambuf>

namespace KORA {
namespace {

constexpr int kLevels = Squeak::fatal + 1;

/// A stream buffer that accepts everything and keeps nothing, so that the
/// dropping stream stays in a good state.
class DropBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

struct SqueakState {
  int verbose_level = Squeak::kDefaultVerboseLevel;
  std::ostream* outputs[kLevels] = {&std::cerr, &std::cerr, &std::cerr, &std::cerr, &std::cerr};
  DropBuffer drop_buffer;
  std::ostream dropped{&drop_buffer};
};

/// Made on first use and never destroyed: code may still log while the
/// process ends.
SqueakState& State() {
  static SqueakState* state = new SqueakState();
  return *state;
}

int Clamp(int level) { return level < 0 ? 0 : (level >= kLevels ? kLevels - 1 : level); }

}  // namespace

std::ostream& Squeak::mout(errorLevel level) {
  SqueakState& state = State();
  const int index = Clamp(static_cast<int>(level));
  if (index < state.verbose_level) {
    return state.dropped;
  }
  return *state.outputs[index];
}

void Squeak::setOutput(errorLevel level, std::ostream& out) {
  State().outputs[Clamp(static_cast<int>(level))] = &out;
}

void Squeak::setVerboseLevel(int level) { State().verbose_level = level; }

int Squeak::getVerboseLevel() { return State().verbose_level; }

void Squeak::setDefaults() {
  SqueakState& state = State();
  state.verbose_level = kDefaultVerboseLevel;
  for (std::ostream*& output : state.outputs) {
    output = &std::cerr;
  }
}

}  // namespace KORA
