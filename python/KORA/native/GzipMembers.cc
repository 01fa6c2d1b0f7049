#include "python/KORA/native/GzipMembers.hh"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "python/KORA/native/Guarded.hh"

namespace KORA::Pipeline {

namespace {

constexpr std::size_t kHeaderSize = 24;   // 10 fixed bytes, XLEN, the 'KS' subfield of 4 + 8
constexpr std::size_t kTrailerSize = 8;   // CRC32, ISIZE
static_assert(kHeaderSize + kTrailerSize == kMemberOverhead);

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

/// The largest buffer a thread keeps for the next member.
constexpr std::size_t kKeptBufferBytes = 4 << 20;

/// This thread's compressor (made once: its tables take a few hundred kilobytes).
libdeflate_compressor& ThreadCompressor() {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor;
  if (!compressor) {
    compressor.reset(libdeflate_alloc_compressor(kMemberLevel));
    if (!compressor) throw std::bad_alloc();
  }
  return *compressor;
}

void PutLittleEndian32(unsigned char* at, std::uint32_t value) {
  for (int byte = 0; byte < 4; ++byte) at[byte] = static_cast<unsigned char>(value >> (8 * byte));
}

}  // namespace

std::size_t MemberBound(std::size_t text_size) {
  return libdeflate_deflate_compress_bound(nullptr, text_size) + kMemberOverhead;
}

std::size_t WriteMember(std::string_view text, unsigned char* out) {
  constexpr std::size_t kLimit = std::numeric_limits<std::uint32_t>::max();
  if (text.size() > kLimit) throw std::length_error("a member of the gzip output would hold over 4 GiB of text");
  const std::size_t bound = MemberBound(text.size());
  const std::size_t deflated = libdeflate_deflate_compress(&ThreadCompressor(), text.data(), text.size(),
                                                           out + kHeaderSize, bound - kMemberOverhead);
  if (deflated == 0) throw std::length_error("a member of the gzip output did not fit its bound");
  const std::size_t size = deflated + kMemberOverhead;
  if (size > kLimit) throw std::length_error("a member of the gzip output would be over 4 GiB");
  std::size_t lines = 0;
  for (const char* at = text.data(); (at = static_cast<const char*>(std::memchr(at, '\n', text.end() - at)));
       ++at) {
    ++lines;
  }
  // ID1 ID2 CM FLG=FEXTRA, MTIME 0, XFL 0, OS unknown; XLEN 12; 'K' 'S', LEN 8, member size, line count.
  static const unsigned char fixed[16] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff, 12, 0, 'K', 'S', 8, 0};
  std::memcpy(out, fixed, sizeof fixed);
  PutLittleEndian32(out + 16, static_cast<std::uint32_t>(size));
  PutLittleEndian32(out + 20, static_cast<std::uint32_t>(lines));
  unsigned char* const trailer = out + kHeaderSize + deflated;
  PutLittleEndian32(trailer, libdeflate_crc32(0, text.data(), text.size()));
  PutLittleEndian32(trailer + 4, static_cast<std::uint32_t>(text.size()));
  return size;
}

namespace {

/// Holds a buffer view of a Python object; released with the holder.
class HeldBuffer {
 public:
  explicit HeldBuffer(PyObject* object) { _held = PyObject_GetBuffer(object, &_view, PyBUF_SIMPLE) == 0; }
  ~HeldBuffer() {
    if (_held) PyBuffer_Release(&_view);
  }
  HeldBuffer(const HeldBuffer&) = delete;
  HeldBuffer& operator=(const HeldBuffer&) = delete;
  bool held() const { return _held; }
  std::string_view text() const {
    return std::string_view(static_cast<const char*>(_view.buf), static_cast<std::size_t>(_view.len));
  }

 private:
  Py_buffer _view{};
  bool _held = false;
};

/// gzip_member(text): a new bytes object, or null with the error set.
PyObject* GzipMember(PyObject* /*module*/, PyObject* text_object) {
  const HeldBuffer text(text_object);
  if (!text.held()) return nullptr;
  if (text.text().empty()) return PyBytes_FromStringAndSize(nullptr, 0);
  return Guarded([&text]() -> PyObject* {
    // Compressed into this thread's buffer, kept between calls: a new object of the member's bound, as large
    // as the text, would be fresh pages to fault in for every member.
    thread_local std::vector<unsigned char> buffer;
    std::size_t size = 0;
    bool no_memory = false;
    std::string failure;
    Py_BEGIN_ALLOW_THREADS
    try {
      buffer.resize(std::max(buffer.size(), MemberBound(text.text().size())));
      size = WriteMember(text.text(), buffer.data());
    } catch (const std::bad_alloc&) {
      no_memory = true;
    } catch (const std::exception& error) {
      failure = error.what();
    }
    Py_END_ALLOW_THREADS
    if (no_memory) return PyErr_NoMemory();
    if (!failure.empty()) {
      PyErr_SetString(PyExc_ValueError, failure.c_str());
      return nullptr;
    }
    PyObject* member =
        PyBytes_FromStringAndSize(reinterpret_cast<const char*>(buffer.data()), static_cast<Py_ssize_t>(size));
    if (buffer.size() > kKeptBufferBytes) std::vector<unsigned char>().swap(buffer);  // a long line's: given back
    return member;
  });
}

PyMethodDef gzip_member_methods[] = {
    {"gzip_member", GzipMember, METH_O,
     "gzip_member(text) -> bytes\n\nThe gzip member of `text` (a bytes-like object of whole lines), its\n"
     "extra field 'KS' holding the member's size and line count; b\"\" for an\n"
     "empty text. Compressed with the interpreter's lock released.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* GzipMemberMethods() { return gzip_member_methods; }

}  // namespace KORA::Pipeline
