#ifndef KORA_PYTHON_KORA_NATIVE_GZIPMEMBERS_HH
#define KORA_PYTHON_KORA_NATIVE_GZIPMEMBERS_HH

#include "framework/python/PyRef.hh"  // first: it includes Python.h

#include <cstddef>
#include <cstdint>
#include <string_view>

/// The gzip members of a compressed OUTPUT: each an ordinary gzip member
/// (RFC 1952, mtime 0, no name) whose extra field 'KS' carries the member's
/// total size and the number of lines it holds, so that a reader finds the
/// members and their lines without inflating them.
namespace KORA::Pipeline {

/// The deflate level of the members: libdeflate's 1 (1.16 times the size of
/// gzip -6 on the pipeline's output, at 4 times its speed).
constexpr int kMemberLevel = 1;

/// Bytes of a member around its deflate data: the header with its extra
/// field (24), CRC32 and ISIZE (8).
constexpr std::size_t kMemberOverhead = 32;

/// The most bytes the member of `text_size` bytes of text can take.
std::size_t MemberBound(std::size_t text_size);

/// Writes the member of `text` (whole lines) into `out`, which has room for
/// MemberBound(text.size()) bytes, and returns its size. The same text makes
/// the same bytes on every machine. Throws std::length_error for a member
/// whose sizes do not fit its 32-bit fields, std::bad_alloc when the
/// compressor cannot be made. Touches no Python object: callable without the
/// interpreter's lock.
std::size_t WriteMember(std::string_view text, unsigned char* out);

/// The Python function gzip_member(text) -> bytes (a table ending in a null
/// entry, for PyModule_AddFunctions): the member of a bytes-like text, or
/// b"" for an empty one, compressed with the interpreter's lock released.
PyMethodDef* GzipMemberMethods();

}  // namespace KORA::Pipeline

#endif
