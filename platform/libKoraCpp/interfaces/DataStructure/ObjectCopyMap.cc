#include "framework/interfaces/DataStructure/ObjectCopyMap.hh"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "TObject.h"
#include "TRef.h"
#include "TRefArray.h"

namespace KORA {

namespace {

/// The slot where the search for `original` starts, in a table of `size`
/// slots (a power of two). Fibonacci hashing of the address: heap addresses
/// differ mostly in their middle bits, which the multiplication spreads over
/// the top ones.
std::size_t HomeOf(const TObject* original, std::size_t size) {
  const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(original));
  return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 32) & (size - 1);
}

}  // namespace

void ObjectCopyMap::Rehash(std::size_t slots) {
  // The old entries stay where they are while they move: in the old heap
  // slots, or, while the table grows inside the inline slots, in a copy of
  // them (at most half of the inline slots, as the table doubles).
  std::array<Entry, kInlineSlots / 2> moved;
  std::vector<Entry> old_heap;
  const Entry* old = _slots;
  const std::size_t old_size = _size;
  if (slots <= kInlineSlots) {
    std::copy(_slots, _slots + old_size, moved.begin());
    old = moved.data();
    // Empty slots are all zero bytes: a memset, not a loop over the slots.
    std::memset(static_cast<void*>(_inline.data()), 0, slots * sizeof(Entry));
    _slots = _inline.data();
  } else {
    old_heap.swap(_heap);
    _heap.assign(slots, Entry{nullptr, nullptr});
    _slots = _heap.data();
  }
  _size = slots;
  for (std::size_t index = 0; index < old_size; ++index) {
    const Entry& entry = old[index];
    if (entry.original != nullptr) {
      std::size_t slot = HomeOf(entry.original, _size);
      while (_slots[slot].original != nullptr) {
        slot = (slot + 1) & (_size - 1);
      }
      _slots[slot] = entry;
    }
  }
}

void ObjectCopyMap::Reserve(std::size_t more) {
  if (more == 0) {
    return;
  }
  const std::size_t records = _count + more;
  std::size_t slots = _size == 0 ? kInlineSlots / 4 : _size;
  while (slots < records * 2) {
    slots *= 2;
  }
  if (slots != _size) {
    Rehash(slots);
  }
}

void ObjectCopyMap::Record(const TObject* original, TObject* copy) {
  if (original == nullptr) {
    return;  // a null object is never referred to, so has no copy to find
  }
  if ((_count + 1) * 2 > _size) {
    Reserve(1);
  }
  const std::size_t mask = _size - 1;
  std::size_t index = HomeOf(original, _size);
  while (_slots[index].original != nullptr && _slots[index].original != original) {
    index = (index + 1) & mask;
  }
  if (_slots[index].original == nullptr) {
    ++_count;
  }
  _slots[index] = Entry{original, copy};
}

TObject* ObjectCopyMap::Find(TObject* original) const {
  if (_size == 0 || original == nullptr) {
    return original;
  }
  const std::size_t mask = _size - 1;
  for (std::size_t index = HomeOf(original, _size);; index = (index + 1) & mask) {
    const Entry& entry = _slots[index];
    if (entry.original == original) {
      return entry.copy;
    }
    if (entry.original == nullptr) {
      return original;
    }
  }
}

void ObjectCopyMap::Remap(TRef& reference) const {
  TObject* original = reference.GetObject();
  if (original != nullptr) {
    reference = Find(original);
  }
}

void ObjectCopyMap::Remap(TRefArray& references) const {
  for (Int_t index = 0; index < references.GetSize(); ++index) {
    TObject* original = references.At(index);
    if (original != nullptr) {
      references.AddAt(Find(original), index);
    }
  }
}

}  // namespace KORA
