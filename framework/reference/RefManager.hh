#ifndef KORA_FRAMEWORK_REFERENCE_REFMANAGER_HH
#define KORA_FRAMEWORK_REFERENCE_REFMANAGER_HH

#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

class TObject;

namespace KORA {
namespace ReferenceResolver {
namespace JsonToCpp {

/// One reference still to be filled, once every object of a spill was read.
class Resolver {
 public:
  virtual ~Resolver() = default;
  /// Fills the reference from the reference manager's tables, or throws
  /// Exceptions::Exception.
  virtual void ResolveReferences() = 0;
};

/// Tables from reference strings to the objects read under them, one table a
/// pointee type for the whole process, and the resolvers still to run.
class RefManager {
 public:
  /// Base of the typed tables, so that tables of every type sit in one set.
  class PointerValueTable {
   public:
    virtual ~PointerValueTable() = default;
    /// Removes every entry; the objects pointed to are left alone.
    virtual void ClearData() = 0;
  };

  /// The table of one pointee type. It owns none of the objects.
  ///
  /// Exported: the table of TObject is made and its code instantiated in the
  /// framework library only (see below), so that its virtual table never
  /// points into a library that may be unloaded.
  template <class T>
  class __attribute__((visibility("default"))) TypedPointerValueTable : public PointerValueTable {
   public:
    ~TypedPointerValueTable() override = default;
    void ClearData() override { _data.clear(); }
    std::map<std::string, T*> _data;
  };

  /// The process's reference manager; lives in the framework library.
  static RefManager& GetInstance();

  /// The process-wide table for `T`, created on first use; never null. Also
  /// registers it in `_tables`.
  template <class T>
  TypedPointerValueTable<T>* GetTypedPointerValueTable();

  /// The pointer stored under `key`, or null when there is none. Adds nothing.
  template <class T>
  T* GetPointerAsValue(std::string key);

  /// Stores `value` under `key` in the table for `T` (a later store of the
  /// same key replaces the earlier one).
  template <class T>
  void SetPointerAsValue(const std::string& key, T* value);

  /// Queues a resolver; the manager owns it from then on.
  void AddReference(Resolver* resolver);
  /// Runs every queued resolver in the order queued and deletes them. A
  /// resolver that throws stops the run; the queue is emptied all the same.
  void ResolveReferences();
  /// Deletes the queued resolvers and clears every table in `_tables`.
  void ClearReferences();

  /// Every table that GetTypedPointerValueTable has handed out (not owned).
  std::set<PointerValueTable*> _tables;

 private:
  RefManager() = default;
  /// The process-wide table registered under `type_name`, made by `make` on
  /// first use and owned by the framework library, so that every shared
  /// library of the process reaches the same table. When `make` is not the
  /// framework library's own code, the library holding it is kept loaded for
  /// the rest of the process: the table's virtual functions are that
  /// library's code, run later by ClearReferences and at process exit.
  static PointerValueTable* TableFor(const std::string& type_name, PointerValueTable* (*make)());
  /// Makes the table of TObject, the pointee type the framework's readers
  /// fill: defined in the framework library, so the table's code is its own.
  static PointerValueTable* NewObjectTable();
  /// Makes the table of any other pointee type, from the caller's code.
  template <class T>
  static PointerValueTable* NewTable() {
    return new TypedPointerValueTable<T>();
  }

  std::vector<std::unique_ptr<Resolver>> _resolvers;
};

// The TObject table's code is instantiated in the framework library alone.
extern template class RefManager::TypedPointerValueTable<TObject>;

template <class T>
RefManager::TypedPointerValueTable<T>* RefManager::GetTypedPointerValueTable() {
  PointerValueTable* (*make)() = nullptr;
  if constexpr (std::is_same_v<T, TObject>) {
    make = &RefManager::NewObjectTable;
  } else {
    make = &RefManager::NewTable<T>;
  }
  PointerValueTable* table = TableFor(typeid(T).name(), make);
  _tables.insert(table);
  return static_cast<TypedPointerValueTable<T>*>(table);
}

template <class T>
T* RefManager::GetPointerAsValue(std::string key) {
  const auto& data = GetTypedPointerValueTable<T>()->_data;
  const auto found = data.find(key);
  return found == data.end() ? nullptr : found->second;
}

template <class T>
void RefManager::SetPointerAsValue(const std::string& key, T* value) {
  GetTypedPointerValueTable<T>()->_data[key] = value;
}

}  // namespace JsonToCpp
}  // namespace ReferenceResolver
}  // namespace KORA

#endif
