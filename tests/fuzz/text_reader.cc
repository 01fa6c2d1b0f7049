// Fuzz target: the direct reader (text to Data) against the document route
// (JsonWrapper::StringToJson, then JsonCppSpillConverter) on the same bytes.
//
// Whatever the direct reader reads, the document route reads too, into a
// Data written to the very same text (through a document, and by the text
// writer); whatever the document route refuses,
// the direct reader does not read. Either may decline quietly only in that
// direction: the direct reader leaves rare forms to the document route.
// The direct reader's two parses (simdjson's where it takes the text,
// rapidjson's alone) read and decline alike.
#include "FuzzSupport.hh"  // first: it includes Python.h

#include "platform/libKoraCpp/interfaces/Converter/SpillJsonTextWriter.hh"
#include "platform/libKoraCpp/interfaces/Converter/SpillTextReader.hh"

using FuzzSupport::Require;

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  FuzzSupport::SilenceOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  const std::unique_ptr<KORA::Data> direct(KORA::SpillTextReader().Read(text.c_str(), text.size()));
  const std::unique_ptr<KORA::Data> document = FuzzSupport::ReadSpill(text);
  Require(FuzzSupport::ReferenceTablesEmpty(), "the reference table is not empty after a read");
  // simdjson's parse, where the direct reader takes it, against rapidjson's alone.
  const std::unique_ptr<KORA::Data> rapid(KORA::SpillTextReader().ReadWithoutSimd(text.c_str(), text.size()));
  Require((direct != nullptr) == (rapid != nullptr), "one parse read what the other declined", text);
  if (!direct) return 0;
  Require(FuzzSupport::WriteSpill(*direct) == FuzzSupport::WriteSpill(*rapid), "the two parses read otherwise",
          text);
  Require(document != nullptr, "read directly, refused by the document route", text);
  const std::string written = FuzzSupport::WriteSpill(*direct);
  Require(written == FuzzSupport::WriteSpill(*document), "the readers read different spills",
          text + "\n" + written + "\n" + FuzzSupport::WriteSpill(*document));
  // The text writer copies the unknown members that the direct reader keeps as text.
  std::string text_written;
  KORA::SpillJsonTextWriter("text_reader").Write(*direct->GetSpill(), text_written);
  Require(text_written == written, "the text writer wrote the direct reader's spill otherwise",
          text + "\n" + text_written + "\n" + written);
  return 0;
}
