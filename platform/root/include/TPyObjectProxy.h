#ifndef ROOT_TPyObjectProxy
#define ROOT_TPyObjectProxy

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <string>
#include <typeinfo>

#include "Rtypes.h"
#include "TClassTable.h"

/// The Python object that stands for one C++ object of a class registered in
/// TClassTable: a proxy.
///
/// A proxy holds the object's address (null for a null proxy), its class and
/// whether Python owns the object; an owning proxy deletes the object through
/// the class's destroy function when it is freed. The base Python type is
/// "ROOT.ObjectProxy"; every registered class gets a Python subclass of its
/// own (for "KORA::Data" the class shown as `ROOT.KORA.Data`), made on first
/// use and kept for the life of the process. The types live in this library,
/// so a proxy made by one extension module is recognised by all of them.
///
/// Python code can only make a proxy by calling a class (a new owned object),
/// through ROOT.MakeNullPointer, or by calling a method of a proxy: no proxy
/// of an arbitrary address.
///
/// The class of a proxy offers the methods of its registered class and of
/// the registered bases (TClassTable::Entry::methods, see TPyMethodProxy).
/// A proxy of an object inside another object's tree (the spill of a Data,
/// a track of that spill) holds a reference to the proxy that owns the tree,
/// its owner, so the tree outlives every proxy of its parts; the owner
/// deletes the tree when its last reference goes. Proxies reach other
/// objects only through fOwner (a child to the root owner, never back), so
/// they make no cycle of their own; the type takes part in garbage collection
/// for the cycles a Python subclass with a __dict__ may make.
///
/// Every function here needs the interpreter's lock.
struct TPyObjectProxy {
  PyObject_HEAD
  void* fObject;                     ///< the C++ object, null for a null proxy
  const TClassTable::Entry* fClass;  ///< its class (owned by TClassTable)
  Bool_t fIsOwner;                   ///< whether freeing the proxy deletes fObject
  PyObject* fOwner;                  ///< the proxy owning the tree fObject lies in, or null
  Bool_t fHandedOver;                ///< whether Take may take fObject (see HandOver)

  /// The base proxy type, made and readied on first use. A borrowed
  /// reference; null with a Python error set when it cannot be made.
  static PyTypeObject* Type();

  /// The Python class of the registered class `classname`, made on first use.
  /// A borrowed reference (held for the life of the process); null with a
  /// Python error set (TypeError naming the class when it is not registered).
  static PyTypeObject* ClassType(const std::string& classname);

  /// The registered class that the Python type `type` stands for (itself or
  /// its nearest base in the method resolution order), or null when `type` is
  /// not derived from a class type. Sets no Python error.
  static const TClassTable::Entry* ClassOf(PyTypeObject* type);

  /// A new reference to a new proxy of `classname` holding `address` (may be
  /// null), owning the object when `python_owns`. Null with a Python error
  /// set when the class is not registered or memory runs out; the object is
  /// then not taken over and stays the caller's.
  static PyObject* New(void* address, const std::string& classname, Bool_t python_owns);

  /// A new reference to a new proxy of the registered class `entry` holding
  /// `address`, owning it when `python_owns`. As New above otherwise.
  static PyObject* New(void* address, const TClassTable::Entry& entry, Bool_t python_owns);

  /// A new reference to a new proxy of `entry` holding `address` (an object
  /// inside the tree that `owner` owns) without owning it; the proxy keeps
  /// `owner` (may be null: nothing is kept) alive for as long as it lives.
  /// Null with a Python error set.
  static PyObject* NewChild(void* address, const TClassTable::Entry& entry, PyObject* owner);

  /// The proxy that owns the tree the object of the proxy `pyobject` lies
  /// in: the proxy itself when it owns its object, else its owner; null when
  /// there is none. A borrowed reference. Sets no Python error.
  static PyObject* RootOwner(PyObject* pyobject);

  /// Whether `pyobject` is a proxy (an instance of the base type or of any
  /// subclass). False for null. Sets no Python error.
  static Bool_t Check(PyObject* pyobject);

  /// The address that the proxy `pyobject` holds; null for a null proxy and
  /// for an object that is not a proxy. Sets no Python error.
  static void* Address(PyObject* pyobject);

  /// The object that the proxy `pyobject` holds, seen as a `type`: its
  /// address converted to that class when the class the proxy was made for
  /// is `type` or registered as derived from it (see TClassTable::Entry::cast),
  /// null otherwise, for a null proxy and for an object that is not a proxy.
  /// This reads the proxy's own record, never its Python methods, so a
  /// Python subclass cannot make its object pass for another class. Sets no
  /// Python error.
  static void* AddressAs(PyObject* pyobject, const std::type_info& type);

  /// Marks the proxy `pyobject`, which owns its object and lies in no other
  /// object's tree, as handing its object over: the one call that its maker
  /// passes it to may Take the object instead of copying it. For a maker
  /// that drops the proxy after that call without reading it again. Does
  /// nothing to any other object. Sets no Python error.
  static void HandOver(PyObject* pyobject);

  /// The object of the proxy `pyobject` when the proxy hands it over
  /// (HandOver) and was made for exactly the class `type`: the proxy then
  /// holds no object (a null proxy) and the caller owns it, to delete as a
  /// `type`. Null otherwise, the proxy untouched. Sets no Python error.
  static void* Take(PyObject* pyobject, const std::type_info& type);
};

#endif
