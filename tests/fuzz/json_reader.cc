// Fuzz target: a spill's JSON text read into a Data and written back.
//
// Any text may be refused, but only with an Exceptions::Exception, and a
// refusal leaves nothing behind. A text that reads writes back to a text that
// reads again, through the other route (JsonWrapper::StringToJson, then
// JsonCppSpillConverter), and writes back to the very same text: write, read,
// write is a fixed point.
#include "FuzzSupport.hh"  // first: it includes Python.h

#include <json/value.h>

#include "framework/converter/ConverterFactory.hh"
#include "framework/interfaces/JsonWrapper.hh"

using FuzzSupport::Require;

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  FuzzSupport::SilenceOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  const std::unique_ptr<KORA::Data> data = FuzzSupport::ReadSpill(text);
  Require(FuzzSupport::ReferenceTablesEmpty(), "the reference table is not empty after a read");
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
