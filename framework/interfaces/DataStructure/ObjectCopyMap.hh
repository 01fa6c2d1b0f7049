#ifndef KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_OBJECTCOPYMAP_HH
#define KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_OBJECTCOPYMAP_HH

#include <array>
#include <cstddef>
#include <vector>

class TObject;
class TRef;
class TRefArray;

namespace KORA {

/// Which copy was made of which object while deep-copying a spill or a SciFi
/// event, so that the copy's references can be pointed at the copies in one
/// pass once everything was copied.
///
/// Holds no ownership of either the originals or the copies. A map of a
/// typical spill's objects lives in the map itself; only a larger one takes
/// memory from the heap.
class ObjectCopyMap {
 public:
  ObjectCopyMap() = default;
  /// Not copyable: a map lives as long as the one copy it serves.
  ObjectCopyMap(const ObjectCopyMap&) = delete;
  ObjectCopyMap& operator=(const ObjectCopyMap&) = delete;

  /// Makes room for `more` records besides those made, so that making them
  /// allocates nothing.
  void Reserve(std::size_t more);
  /// Records that `copy` was made of `original`.
  void Record(const TObject* original, TObject* copy);
  /// The copy made of `original`, or `original` itself when it was not copied
  /// (a reference to an object outside what was copied keeps pointing at it).
  TObject* Find(TObject* original) const;
  /// Points `reference` at the copy of the object it refers to, if one was made.
  void Remap(TRef& reference) const;
  /// Points every slot of `references` at the copy of its object, if one was
  /// made; empty slots stay empty.
  void Remap(TRefArray& references) const;

 private:
  struct Entry {
    const TObject* original;  // null in an empty slot
    TObject* copy;
  };
  static constexpr std::size_t kInlineSlots = 256;

  void Rehash(std::size_t slots);

  /// An open-addressing table of a power of two of slots, at most half taken:
  /// `_inline` until it outgrows it (`_size` 0 until the first record), then
  /// `_heap`.
  Entry* _slots = nullptr;
  std::size_t _size = 0;
  std::size_t _count = 0;
  std::array<Entry, kInlineSlots> _inline;
  std::vector<Entry> _heap;
};

}  // namespace KORA

#endif
