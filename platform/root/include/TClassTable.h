#ifndef ROOT_TClassTable
#define ROOT_TClassTable

#include <string>
#include <vector>

/// The process-wide registry of the classes offered to Python.
///
/// Every library enters its classes at load time (see TClassRegistration);
/// the Python module ROOT and the PyROOT bridge read the registry to create,
/// wrap and delete objects by qualified class name.
class TClassTable {
 public:
  /// How to make and destroy an object of one class.
  struct Entry {
    std::string name;        ///< qualified name, e.g. "KORA::Data"
    void* (*create)();       ///< default-constructs a new object; the caller owns it
    void (*destroy)(void*);  ///< deletes an object made by `create` or by `new`
  };

  /// Enters a class; a later entry of the same name replaces the earlier one.
  static void Add(const std::string& name, void* (*create)(), void (*destroy)(void*));
  /// The entry of `name`, or null when the class is not registered. The entry
  /// is owned by the table and stays valid for the life of the process.
  static const Entry* GetEntry(const std::string& name);
  /// The names of every registered class, sorted.
  static std::vector<std::string> GetClassNames();
};

/// Registers `T` under `name` when constructed; one static instance a class.
template <class T>
struct TClassRegistration {
  explicit TClassRegistration(const char* name) {
    TClassTable::Add(
        name, []() -> void* { return new T(); }, [](void* object) { delete static_cast<T*>(object); });
  }
};

#endif
