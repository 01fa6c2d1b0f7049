#ifndef KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_DATA_HH
#define KORA_FRAMEWORK_INTERFACES_DATASTRUCTURE_DATA_HH

#include "framework/interfaces/DataStructure/Spill.hh"

namespace KORA {

/// The spill container handed between modules. Owns its spill.
class Data {
 public:
  /// Holds no spill.
  Data();
  /// A deep copy of the spill (if any), references pointing into the copy.
  Data(const Data& other);
  /// Deep copy-and-swap.
  Data& operator=(const Data& other);
  /// Frees the spill.
  virtual ~Data();

  /// Exchanges the spills of two containers.
  void swap(Data& other) noexcept;

  /// The spill held, or null. Still the container's.
  Spill* GetSpill() const;
  /// Takes ownership of `spill` (may be null) and frees the previous one.
  void SetSpill(Spill* spill);

 private:
  Spill* _spill = nullptr;  // owned
};

}  // namespace KORA

#endif
