#ifndef ROOT_TMethod
#define ROOT_TMethod

#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

// The Python object type, declared as Python.h declares it, so that a class
// registration needs no Python header.
struct _object;
typedef _object PyObject;

/// A method of a registered class offered to Python: its name, the class
/// that declares it, its C++ signature and how to call it on an object and
/// turn the result into a Python object.
///
/// A read accessor `R C::f() const` becomes a TMethod with Of<&C::f>("f"),
/// which picks the converter of its result type `R`:
/// - integers, `bool`, floating-point numbers, `std::string`: Python values;
/// - a pointer to a registered class: a proxy of the object (of its own,
///   most derived registered class when the class is polymorphic) that keeps
///   the tree it lies in alive, or None for null;
/// - a `std::vector` of such pointers, or a pointer to one: a tuple of them
///   (None for a null vector pointer); a `std::vector` of values: a tuple;
/// - any other class, by value (ThreeVector, TMatrixD): a proxy owning a copy.
/// Methods with arguments are written by hand as a `Call` (TMatrixD's
/// element access).
struct TMethod {
  /// Calls the method on `object` (the object seen as a `self`) with the
  /// positional arguments `args` (a tuple; empty unless `takesArguments`).
  /// `owner` is the proxy that owns the tree `object` lies in (may be null):
  /// a proxy of an object inside it must keep it alive. A new reference, or
  /// null with a Python error set. Needs the interpreter's lock.
  using Call = PyObject* (*)(const void* object, PyObject* owner, PyObject* args);

  const char* name;              ///< the Python name: the C++ name, "__call__" for operator()
  const std::type_info* self;    ///< the class that declares it; the object is cast to it
  std::string (*result)();       ///< the C++ result type, as text
  const char* parameters;        ///< the C++ parameter list, as text ("" for none)
  bool takesArguments;           ///< false: a call with arguments is refused before `call`
  Call call;                     ///< the call and the conversion of its result

  /// "<result> <class>::<name>(<parameters>) const", the class named as
  /// registered (see TMethodDetail::ClassName).
  std::string Signature() const;

  /// The method of the const member function `F` (no parameters), named
  /// `name` in Python.
  template <auto F>
  static TMethod Of(const char* name);
};

namespace TMethodDetail {

/// One object reached through a method: its address as the static type of
/// the accessor, and the address and type of the complete (most derived)
/// object.
struct Object {
  const void* address;                 ///< as `type`; null for a null pointer
  const std::type_info* type;          ///< the static type
  const void* complete;                ///< the most derived object
  const std::type_info* dynamicType;   ///< its type
};

// The Python side of the converters, in TMethod.cc: each returns a new
// reference, or null with a Python error set, and needs the interpreter's lock.
PyObject* FromLong(long long value);
PyObject* FromUnsigned(unsigned long long value);
PyObject* FromBool(bool value);
PyObject* FromDouble(double value);
PyObject* FromString(const std::string& value);
PyObject* FromNone();
/// A proxy of `object` (the most derived registered class: its dynamic type,
/// else its static type) that does not own it and keeps `owner` alive; None
/// for a null object; TypeError when neither type is registered.
PyObject* FromObject(const Object& object, PyObject* owner);
/// A tuple of FromObject of each object.
PyObject* FromObjects(const std::vector<Object>& objects, PyObject* owner);
/// A new tuple of `size` slots to fill with SetItem (which takes over `item`,
/// a new reference; false and the tuple released when `item` is null).
PyObject* NewTuple(std::size_t size);
bool SetItem(PyObject*& tuple, std::size_t index, PyObject* item);
/// A proxy owning `copy`, an object of the registered class of `type` made
/// with `new`; takes `copy` over only on success (TypeError when the class
/// is not registered).
PyObject* FromCopy(void* copy, const std::type_info& type);
/// The registered name of the class `type`, else its demangled C++ name.
std::string ClassName(const std::type_info& type);

template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {};
template <class T>
struct IsPointerVector : std::false_type {};
template <class E, class A>
struct IsPointerVector<std::vector<E, A>> : std::is_pointer<E> {};

template <class P>
Object Describe(const P* pointer) {
  if (pointer == nullptr) {
    return Object{nullptr, &typeid(P), nullptr, &typeid(P)};
  }
  if constexpr (std::is_polymorphic_v<P>) {
    return Object{pointer, &typeid(P), dynamic_cast<const void*>(pointer), &typeid(*pointer)};
  } else {
    return Object{pointer, &typeid(P), pointer, &typeid(P)};
  }
}

/// The C++ type `R` as text, classes named as registered.
template <class R>
std::string TypeName() {
  if constexpr (std::is_same_v<R, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<R, int>) {
    return "int";
  } else if constexpr (std::is_same_v<R, double>) {
    return "double";
  } else if constexpr (std::is_same_v<R, std::string>) {
    return "std::string";
  } else if constexpr (std::is_pointer_v<R>) {
    return TypeName<std::remove_cv_t<std::remove_pointer_t<R>>>() + "*";
  } else if constexpr (IsVector<R>::value) {
    return "std::vector<" + TypeName<typename R::value_type>() + ">";
  } else {
    return ClassName(typeid(R));
  }
}

/// `value` as a Python object (see TMethod); `owner` as for TMethod::Call.
template <class R>
PyObject* ToPython(const R& value, PyObject* owner) {
  if constexpr (std::is_same_v<R, bool>) {
    return FromBool(value);
  } else if constexpr (std::is_integral_v<R> && std::is_signed_v<R>) {
    return FromLong(value);
  } else if constexpr (std::is_integral_v<R>) {
    return FromUnsigned(value);
  } else if constexpr (std::is_floating_point_v<R>) {
    return FromDouble(value);
  } else if constexpr (std::is_same_v<R, std::string>) {
    return FromString(value);
  } else if constexpr (std::is_pointer_v<R> && IsVector<std::remove_cv_t<std::remove_pointer_t<R>>>::value) {
    return value == nullptr ? FromNone() : ToPython(*value, owner);
  } else if constexpr (std::is_pointer_v<R>) {
    static_assert(std::is_class_v<std::remove_pointer_t<R>>, "a pointer result must point to a class");
    return FromObject(Describe(value), owner);
  } else if constexpr (IsPointerVector<R>::value) {
    std::vector<Object> objects;
    objects.reserve(value.size());
    for (const auto* element : value) {
      objects.push_back(Describe(element));
    }
    return FromObjects(objects, owner);
  } else if constexpr (IsVector<R>::value) {
    PyObject* tuple = NewTuple(value.size());
    for (std::size_t i = 0; tuple != nullptr && i < value.size(); ++i) {
      SetItem(tuple, i, ToPython(value[i], owner));
    }
    return tuple;
  } else {
    static_assert(std::is_class_v<R> && std::is_copy_constructible_v<R>,
                  "a result by value must be a number, a text or a copyable class");
    auto copy = std::make_unique<R>(value);
    PyObject* proxy = FromCopy(copy.get(), typeid(R));
    if (proxy != nullptr) {
      copy.release();  // the proxy owns it
    }
    return proxy;
  }
}

template <class M>
struct Accessor;
template <class C, class R>
struct Accessor<R (C::*)() const> {
  using Class = C;
  using Result = std::remove_cv_t<std::remove_reference_t<R>>;
};
template <class C, class R>
struct Accessor<R (C::*)() const noexcept> : Accessor<R (C::*)() const> {};

}  // namespace TMethodDetail

template <auto F>
TMethod TMethod::Of(const char* name) {
  using Class = typename TMethodDetail::Accessor<decltype(F)>::Class;
  using Result = typename TMethodDetail::Accessor<decltype(F)>::Result;
  return TMethod{name, &typeid(Class), &TMethodDetail::TypeName<Result>, "", false,
                 [](const void* object, PyObject* owner, PyObject* /*args*/) -> PyObject* {
                   return TMethodDetail::ToPython<Result>((static_cast<const Class*>(object)->*F)(), owner);
                 }};
}

#endif
