/*
 * Defines a Python list subclass that carries a second list, the seed count of each SciFi event,
 * so that one flat list of seeds can be split back into events. AddSeedValuesType builds the type
 * and must succeed before NewSeedValues or IsSeedValues is used, since both read the shared type
 * pointer. Python's add() and C++ callers append through ExtendSeedValues, which grows both lists
 * in step. The remaining slots extend list's own behaviour to the second list for construction,
 * garbage collection, truth and pickling.
 */
#include "python/KORA/native/SeedValues.hh"

#include <cstddef>

#include <structmember.h>

namespace KORA::Pipeline {
namespace {

/// A list of (tracker, algorithm, state vector) with, beside it, the list of
/// the number of seeds of each SciFi event.
struct SeedValuesObject {
  // Must stay the first member: the object is then also a valid PyListObject, which the list
  // functions and macros used here rely on.
  PyListObject list;
  // Counts [2, 0, 1] beside three seeds mean two for the first event, none for the second and one
  // for the third. Null before init, after a clear, or once Python deletes the attribute.
  PyObject* event_seeds;  // a list; owned
};

/// The type SeedValues, made when the module is first initialised and kept
/// for the process's life.
PyTypeObject* seed_values_type = nullptr;

SeedValuesObject* AsSeedValues(PyObject* self) { return reinterpret_cast<SeedValuesObject*>(self); }

int SeedValuesInit(PyObject* self, PyObject* args, PyObject* kwds) {
  static const char* keywords[] = {"values", "event_seeds", nullptr};
  PyObject *values = nullptr, *event_seeds = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OO:SeedValues", const_cast<char**>(keywords), &values,
                                   &event_seeds)) {
    return -1;
  }
  const PyRef list_args(values == nullptr ? PyTuple_New(0) : PyTuple_Pack(1, values));
  if (!list_args || PyList_Type.tp_init(self, list_args.get(), nullptr) < 0) return -1;
  // PySequence_List builds a new list, so later appends don't reach the caller's own.
  PyObject* events = event_seeds == nullptr ? PyList_New(0) : PySequence_List(event_seeds);
  if (events == nullptr) return -1;
  // __init__ may run again on a live object, so the list held before is released here.
  Py_XSETREF(AsSeedValues(self)->event_seeds, events);
  return 0;
}

int SeedValuesTraverse(PyObject* self, visitproc visit, void* arg) {
  // An instance owns a reference to its heap type, which the collector must see to find cycles
  // through the type.
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(AsSeedValues(self)->event_seeds);
  return PyList_Type.tp_traverse(self, visit, arg);
}

int SeedValuesClear(PyObject* self) {
  Py_CLEAR(AsSeedValues(self)->event_seeds);
  return PyList_Type.tp_clear(self);
}

void SeedValuesDealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);  // a heap type: its instances hold a reference to it
  // Untracked first, so that a collection set off by the releases below can't visit a
  // half-destroyed object.
  PyObject_GC_UnTrack(self);
  Py_CLEAR(AsSeedValues(self)->event_seeds);
  PyList_Type.tp_dealloc(self);  // the items, and the object's memory
  // Comes last, through the saved pointer, because list's dealloc still needs the type to free the
  // memory and `self` is gone afterwards.
  Py_DECREF(type);
}

// Differs from a plain list's truth: no seeds but event_seeds [0] is true, so a spill whose events
// were all empty still counts.
int SeedValuesBool(PyObject* self) {
  PyObject* events = AsSeedValues(self)->event_seeds;
  return PyList_GET_SIZE(self) > 0 || (events != nullptr && PyObject_Length(events) > 0);
}

PyObject* SeedValuesAdd(PyObject* self, PyObject* const* args, Py_ssize_t count) {
  if (count != 2) {
    PyErr_SetString(PyExc_TypeError, "add() takes values and event_seeds");
    return nullptr;
  }
  if (!ExtendSeedValues(self, args[0], args[1])) return nullptr;
  Py_RETURN_NONE;
}

PyObject* SeedValuesReduce(PyObject* self, PyObject* /*unused*/) {
  // The slice is a plain list, so pickling it doesn't come back to this method; unpickling calls
  // the type with (values, event_seeds).
  const PyRef values(PyList_GetSlice(self, 0, PyList_GET_SIZE(self)));
  if (!values) return nullptr;
  PyObject* events = AsSeedValues(self)->event_seeds;
  return Py_BuildValue("O(OO)", reinterpret_cast<PyObject*>(Py_TYPE(self)), values.get(),
                       events != nullptr ? events : Py_None);
}

PyMethodDef seed_values_methods[] = {
    {"add", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(SeedValuesAdd)), METH_FASTCALL,
     "add(values, event_seeds)\n\nAppends the seeds of the SciFi events `event_seeds` (their numbers of\n"
     "seeds), `values` theirs; either may be None.\n"},
    {"__reduce__", SeedValuesReduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Flags of 0 leave the attribute writable and deletable from Python, hence the null and type
// checks wherever it is used.
PyMemberDef seed_values_members[] = {
    {"event_seeds", T_OBJECT_EX, offsetof(SeedValuesObject, event_seeds), 0,
     "the number of seeds of each SciFi event, in the order of the seeds"},
    {nullptr, 0, 0, 0, nullptr},
};

constexpr const char kDoc[] =
    "SeedValues(values=(), event_seeds=())\n\n"
    "The seeds' values of some spills for the plot: a list of (tracker,\n"
    "algorithm, state vector), and in event_seeds the number of seeds of each\n"
    "of their SciFi events, in the same order (so that the list splits into\n"
    "events). True when it holds a seed or an event.";

PyType_Slot seed_values_slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_init, reinterpret_cast<void*>(SeedValuesInit)},
    {Py_tp_traverse, reinterpret_cast<void*>(SeedValuesTraverse)},
    {Py_tp_clear, reinterpret_cast<void*>(SeedValuesClear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(SeedValuesDealloc)},
    {Py_nb_bool, reinterpret_cast<void*>(SeedValuesBool)},
    {Py_tp_methods, seed_values_methods},
    {Py_tp_members, seed_values_members},
    {0, nullptr},
};

// The part before the last dot becomes __module__, where pickle looks the type up by name.
PyType_Spec seed_values_spec = {
    "KORA.counts.SeedValues", sizeof(SeedValuesObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, seed_values_slots,
};

/// Appends the items of `items` (a list, or None or null) to `list`.
bool Extend(PyObject* list, PyObject* items) {
  if (items == nullptr || items == Py_None) return true;
  const int present = PyObject_IsTrue(items);
  // An empty `items` is a success with nothing to do; -1 means that the truth test raised, and
  // gives false.
  if (present <= 0) return present == 0;
  const Py_ssize_t size = PyList_GET_SIZE(list);
  // Replacing the empty slice at the end appends: with size 3 and two items, [3:3] becomes those
  // two and the length 5.
  return PyList_SetSlice(list, size, size, items) == 0;
}

}  // namespace

bool AddSeedValuesType(PyObject* module) {
  // A repeated initialisation adds the same type again, so existing instances still pass
  // IsSeedValues.
  if (seed_values_type == nullptr) {
    const PyRef bases(PyTuple_Pack(1, reinterpret_cast<PyObject*>(&PyList_Type)));
    if (!bases) return false;
    seed_values_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpecWithBases(&seed_values_spec, bases.get()));
    if (seed_values_type == nullptr) return false;
  }
  return PyModule_AddType(module, seed_values_type) == 0;
}

PyObject* NewSeedValues() {
  return PyObject_CallNoArgs(reinterpret_cast<PyObject*>(seed_values_type));
}

bool IsSeedValues(PyObject* object) { return PyObject_TypeCheck(object, seed_values_type); }

bool ExtendSeedValues(PyObject* seed_values, PyObject* values, PyObject* event_seeds) {
  PyObject* events = AsSeedValues(seed_values)->event_seeds;
  // Checked before anything is appended, so a replaced or deleted event_seeds leaves the seeds
  // untouched; Extend also reads the size with an unchecked list macro.
  if (events == nullptr || !PyList_Check(events)) {
    PyErr_SetString(PyExc_TypeError, "SeedValues.event_seeds must be a list");
    return false;
  }
  return Extend(seed_values, values) && Extend(events, event_seeds);
}

PyObject* EventSeedsOf(PyObject* seed_values) { return AsSeedValues(seed_values)->event_seeds; }

}  // namespace KORA::Pipeline
