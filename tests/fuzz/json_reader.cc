// Fuzz target: a spill's JSON text read into a Data and written back.
//
// Any text may be refused, but only with an Exceptions::Exception, and a
// refusal leaves nothing behind. A text that reads writes back to a text that
// reads again, through the other route (JsonWrapper::StringToJson, then
// JsonCppSpillConverter), and writes back to the very same text: write, read,
// write is a fixed point. Any text kept with a refusal's record, as the
// pipeline keeps a refused line, is kept again with one record more, or
// refused as nested too deep once the record's list is around its errors.
#include "FuzzSupport.hh"  // first: it includes Python.h

#include <algorithm>
#include <optional>
#include <string_view>

#include <json/value.h>

#include "framework/converter/ConverterFactory.hh"
#include "framework/interfaces/JsonWrapper.hh"
#include "python/KORA/native/RefusedSpill.hh"

using FuzzSupport::Require;

namespace {

constexpr std::string_view kRecord =
    R"({"location":"JsonWrapper::StringToJson","message":"m","type":"KORA::Exceptions::Exception"})";

/// Requires that `text`, if kept with a refusal's record, is kept again with
/// a second record after the first (unless the list made it nested too deep).
void RequireKeptAgain(const std::string& text) {
  const std::string refused = R"({"errors":{"MapCppTrackerPRSeed":[)" + std::string(kRecord) + "]}}\n";
  const std::optional<std::string> kept = KORA::Pipeline::KeptContent(text, refused);
  if (!kept) return;
  Require(!kept->empty() && kept->back() == '\n', "a kept text has no line end", *kept);
  const std::optional<std::string> again =
      KORA::Pipeline::KeptContent(std::string_view(*kept).substr(0, kept->size() - 1), refused);
  if (!again) return;
  // The second record goes at the end of the list of the first: where the two texts first differ.
  const auto at = static_cast<std::size_t>(
      std::mismatch(kept->begin(), kept->end(), again->begin(), again->end()).first - kept->begin());
  Require(kept->compare(at, 1, "]") == 0 && *again == kept->substr(0, at) + "," + std::string(kRecord) +
                                                          kept->substr(at),
          "a kept text is not kept again with one record more", *kept + *again);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  FuzzSupport::SilenceOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  const std::unique_ptr<KORA::Data> data = FuzzSupport::ReadSpill(text);
  Require(FuzzSupport::ReferenceTablesEmpty(), "the reference table is not empty after a read");
  RequireKeptAgain(text);
  if (!data) return 0;

  const std::string written = FuzzSupport::WriteSpill(*data);
  std::unique_ptr<KORA::Data> again;
  try {
    const Json::Value document = JsonWrapper::StringToJson(written);
    again.reset(KORA::ConverterFactory().convert<Json::Value, KORA::Data>(&document));
  } catch (const std::exception& error) {
    Require(false, "a written spill does not read back", written + "\n" + error.what());
  }
  Require(FuzzSupport::ReferenceTablesEmpty(), "the reference table is not empty after a read");
  const std::string rewritten = FuzzSupport::WriteSpill(*again);
  Require(rewritten == written, "write, read, write changed the text", written + "\n" + rewritten);

  // A copy of the Data is the same spill.
  const KORA::Data copy(*data);
  Require(FuzzSupport::WriteSpill(copy) == written, "a copy of the Data writes another text");
  return 0;
}
