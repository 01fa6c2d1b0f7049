#ifndef ROOT_TClassTable
#define ROOT_TClassTable

#include <string>
#include <typeinfo>
#include <vector>

#include "TMethod.h"

// The Python type object, declared as Python.h declares it, so that a class
// registration needs no Python header.
struct _typeobject;
typedef _typeobject PyTypeObject;

/// The process-wide registry of the classes offered to Python.
///
/// Every library enters its classes at load time (see TClassRegistration);
/// the Python module ROOT and the PyROOT bridge read the registry to create,
/// wrap and delete objects by qualified class name.
class TClassTable {
 public:
  /// How to make, destroy and view an object of one class.
  struct Entry {
    std::string name;        ///< qualified name, e.g. "KORA::Data"
    void* (*create)();       ///< default-constructs a new object; the caller owns it
    void (*destroy)(void*);  ///< deletes an object made by `create` or by `new`
    /// The object `object` of this class seen as a `target`: its address
    /// converted to that class when `target` is this class or one of the
    /// bases it was registered with, null otherwise (and for an entry made
    /// without type information). Null for a null `object`.
    void* (*cast)(void* object, const std::type_info& target);
    /// The C++ type of the class; null for an entry made without type information.
    const std::type_info* type = nullptr;
    /// The bases it was registered with (see TClassRegistration).
    std::vector<const std::type_info*> bases;
    /// The methods its Python class offers, besides those of its bases.
    std::vector<TMethod> methods;
    /// The Python type its Python class derives from, for what a method
    /// cannot give (the buffer protocol, rows as a sequence): a subclass of
    /// ROOT.ObjectProxy with its layout. A borrowed reference, or null with a
    /// Python error set; null `pythonBase`: ROOT.ObjectProxy (or the classes
    /// of the bases). Called with the interpreter's lock.
    PyTypeObject* (*pythonBase)() = nullptr;

    /// The object `object` of this class as a `T` (see `cast`), or null
    /// when this class is neither `T` nor registered as derived from it.
    template <class T>
    T* As(void* object) const {
      return cast ? static_cast<T*>(cast(object, typeid(T))) : nullptr;
    }
  };

  /// Enters a class; a later entry of the same name replaces the earlier one.
  /// An entry added without `cast` knows no C++ type: it is never seen as one.
  static void Add(const std::string& name, void* (*create)(), void (*destroy)(void*),
                  void* (*cast)(void*, const std::type_info&) = nullptr);
  /// Enters a class described in full (see Add above); a class whose `type`
  /// is set is also found by that type.
  static void Add(Entry entry);
  /// The entry of `name`, or null when the class is not registered. The entry
  /// is owned by the table and stays valid for the life of the process.
  static const Entry* GetEntry(const std::string& name);
  /// The entry registered last for the C++ type `type`, or null.
  static const Entry* GetEntry(const std::type_info& type);
  /// The names of every registered class, sorted.
  static std::vector<std::string> GetClassNames();
};

namespace TClassTableDetail {

/// The cast of an entry of `T` registered with `Bases` (see Entry::cast).
template <class T, class... Bases>
void* Cast(void* object, const std::type_info& target) {
  T* typed = static_cast<T*>(object);
  if (typed == nullptr) return nullptr;
  if (target == typeid(T)) return typed;
  void* base = nullptr;
  // The first of the bases that is `target` gives the object's address as that base.
  static_cast<void>(((target == typeid(Bases) && (base = static_cast<Bases*>(typed)) != nullptr) || ...));
  return base;
}

}  // namespace TClassTableDetail

/// Registers `T` under `name` when constructed; one static instance a class.
/// `Bases` are the classes (direct or indirect public bases of `T`) that an
/// object of `T` may be taken for, e.g. when a proxy of `T` is read as one of
/// its bases. The Python class of `T` derives from the Python classes of
/// the registered `Bases` (their methods are its methods too) and offers
/// `methods`, the read accessors declared once here, next to the class:
///
///     const TClassRegistration<SciFiSeed, TObject> registration("KORA::SciFiSeed", {
///         TMethod::Of<&SciFiSeed::getTrackerNumber>("getTrackerNumber"), ...});
template <class T, class... Bases>
struct TClassRegistration {
  /// `python_base`: see TClassTable::Entry::pythonBase.
  explicit TClassRegistration(const char* name, std::vector<TMethod> methods = {},
                              PyTypeObject* (*python_base)() = nullptr) {
    TClassTable::Entry entry{name,
                             []() -> void* { return new T(); },
                             [](void* object) { delete static_cast<T*>(object); },
                             &TClassTableDetail::Cast<T, Bases...>,
                             &typeid(T),
                             {&typeid(Bases)...},
                             std::move(methods),
                             python_base};
    TClassTable::Add(std::move(entry));
  }
};

#endif
