#ifndef KORA_TESTS_FUZZ_FUZZSUPPORT_HH
#define KORA_TESTS_FUZZ_FUZZSUPPORT_HH

#include "framework/python/PyRef.hh"  // first: it includes Python.h

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/interfaces/DataStructure/Data.hh"

/// What the fuzz targets share: reading and writing a spill the way the
/// module does, the embedded interpreter, and a hard failure for a broken
/// invariant (libFuzzer keeps the input that caused it).
namespace FuzzSupport {

/// Aborts with `what` and `detail` on the standard error stream unless `holds`.
void Require(bool holds, const char* what, const std::string& detail = "");

/// A new Data read from the JSON text `text` (StringDataConverter), or null
/// when the reader refuses it with an Exceptions::Exception. Anything else it
/// throws passes on and ends the run as a fault of the reader.
std::unique_ptr<KORA::Data> ReadSpill(const std::string& text);

/// The JSON text of `data`'s spill (CppJsonSpillConverter, JsonToString).
std::string WriteSpill(const KORA::Data& data);

/// Whether the reference table of the reader is empty, as every read leaves it.
bool ReferenceTablesEmpty();

/// Starts the interpreter once, with this build's Python directory (the
/// modules ROOT and KORA) first on sys.path.
void StartPython();

/// Sends std::cout and the framework logger to nowhere: the mapper's
/// "No recon events found" and the stack traces would flood the fuzzer's log.
void SilenceOutput();

/// Consumes bytes from the front of a fuzz input.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : _data(data), _size(size) {}
  /// The next byte, 0 once the input is used up.
  uint8_t Next() { return _size == 0 ? 0 : (--_size, *_data++); }
  /// The rest of the input as text.
  std::string Rest() const { return std::string(reinterpret_cast<const char*>(_data), _size); }

 private:
  const uint8_t* _data;
  size_t _size;
};

}  // namespace FuzzSupport

#endif
