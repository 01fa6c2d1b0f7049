#ifndef KORA_PLATFORM_LIBKORACPP_INTERFACES_CONVERTER_SPILLTEXTREADER_HH
#define KORA_PLATFORM_LIBKORACPP_INTERFACES_CONVERTER_SPILLTEXTREADER_HH

#include <cstddef>

#include "framework/interfaces/DataStructure/Data.hh"

namespace KORA {

/// Reads a spill's JSON text straight into a Data, in one pass over
/// rapidjson's events (or the same events from simdjson's parse), without a Json::Value in between (but for the error
/// records, which a Data keeps as a document; the unknown members it keeps
/// as their written text, which becomes a document only when one is asked
/// for).
///
/// It reads only what it can read exactly as JsonWrapper::StringToJson
/// followed by JsonCppSpillConverter does, into the same Data, and declines
/// everything else: every text that route refuses, and the rare forms it
/// leaves to that route (comments, trailing commas, a member named twice,
/// JsonCpp's laxer numbers, ...). A declined text goes that route, which
/// then reads it or reports its fault with the framework's message.
class SpillTextReader {
 public:
  /// A new Data holding the spill of the `size` bytes at `text`, owned by the
  /// caller, or null when the reader declines the text. Only those bytes are
  /// read (the text may be a line inside a larger buffer). The reference
  /// manager is not used.
  Data* Read(const char* text, std::size_t size) const;

  /// The same read by rapidjson's parse alone, which Read leaves the texts
  /// to that simdjson's parse refuses: for tests that compare the two.
  Data* ReadWithoutSimd(const char* text, std::size_t size) const;
};

}  // namespace KORA

#endif
