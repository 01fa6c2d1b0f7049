#ifndef KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_OBJECTCOPYMAP_HH
#define KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_OBJECTCOPYMAP_HH

#include <map>

class TObject;
class TRef;
class TRefArray;

namespace KORA {

/// Which copy was made of which object while deep-copying a spill or a SciFi
/// event, so that the copy's references can be pointed at the copies in one
/// pass once everything was copied.
///
/// Holds no ownership of either the originals or the copies.
class ObjectCopyMap {
 public:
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
  std::map<const TObject*, TObject*> _copies;
};

}  // namespace KORA

#endif
