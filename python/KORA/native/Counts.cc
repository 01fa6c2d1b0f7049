/*
 * Keeps running statistics of spills in a Python object that can be merged, pickled and read or
 * set total by total. Spills enter through AddSpill (add_spill() in Python), which raises the
 * numbers in Totals and extends the lists and the seed values; CountsAdd folds in a second object
 * of the same type. The lists of errors and of non-finite lines stop growing at kErrorsInFull
 * while the totals go on counting. Merging, pickling and the attributes all go through
 * kTotalFields, so a total needs an entry there to be seen from Python. AddCountsType must run
 * before IsCounts is asked, since it makes the type.
 */
#include "python/KORA/native/Counts.hh"

#include <cstddef>
#include <iterator>

#include <structmember.h>

#include "python/KORA/native/SeedValues.hh"

namespace KORA::Pipeline {
namespace {

/// The totals of a Counts, each named in kTotalFields.
struct Totals {
  // Goes up for each spill given to AddSpill, physics or not.
  long long spills = 0;
  long long physics = 0;
  long long recon_events = 0;
  long long scifi_events = 0;
  long long helical_tracks = 0;
  long long straight_tracks = 0;
  long long seeds = 0;
  long long error_count = 0;
  // Indexed by SeedKind; TotalOf picks from it for the table entries that have no member pointer.
  long long seed_kinds[kSeedKindCount] = {};
  long long nonfinite_seeds = 0;
  long long nonfinite_spills = 0;
};

/// One total of a Counts: its attribute's name and documentation, and where
/// Totals keeps it. add, pickling, totals() and the attributes walk this
/// table, in its order (the order of the state and of the resume record).
struct TotalField {
  // Also the key of this total in the dicts of totals() and set_totals().
  const char* name;
  const char* doc;
  long long Totals::*member;  // null: a seed kind
  // Read only where member is null. The other entries hold kSeedKindCount, which would be one past
  // the end of seed_kinds.
  SeedKind kind;
};

// The position of an entry is part of the pickled state: CountsSetState matches numbers to totals
// by index alone, so swapping two entries would load older states into the wrong totals without an
// error.
constexpr TotalField kTotalFields[] = {
    {"spills", "spills read", &Totals::spills, kSeedKindCount},
    {"physics", "physics spills", &Totals::physics, kSeedKindCount},
    {"recon_events", "recon events of the physics spills", &Totals::recon_events, kSeedKindCount},
    {"scifi_events", "SciFi events of the physics spills", &Totals::scifi_events, kSeedKindCount},
    {"helical_tracks", "helical PR tracks of the physics spills", &Totals::helical_tracks, kSeedKindCount},
    {"straight_tracks", "straight PR tracks of the physics spills", &Totals::straight_tracks, kSeedKindCount},
    {"seeds", "seeds written into the physics spills", &Totals::seeds, kSeedKindCount},
    {"error_count", "spills carrying an error record of this module", &Totals::error_count, kSeedKindCount},
    {"tracker0_helical", "helical seeds (algorithm 1) of tracker 0", nullptr, kTracker0Helical},
    {"tracker0_straight", "straight seeds (algorithm 0) of tracker 0", nullptr, kTracker0Straight},
    {"tracker1_helical", "helical seeds (algorithm 1) of tracker 1", nullptr, kTracker1Helical},
    {"tracker1_straight", "straight seeds (algorithm 0) of tracker 1", nullptr, kTracker1Straight},
    {"nonfinite_seeds", "seeds whose state vector holds a NaN or an infinity", &Totals::nonfinite_seeds,
     kSeedKindCount},
    {"nonfinite_spills", "physics spills holding such seeds", &Totals::nonfinite_spills, kSeedKindCount},
};
constexpr std::size_t kTotalCount = std::size(kTotalFields);

// Returns a reference, so one lookup serves reading, assigning and adding. For "spills" it yields
// totals.spills; for "tracker0_helical", whose member is null, it yields
// totals.seed_kinds[kTracker0Helical].
long long& TotalOf(Totals& totals, const TotalField& field) {
  return field.member != nullptr ? totals.*field.member : totals.seed_kinds[field.kind];
}

// The five object pointers are owned references. Python code can delete these attributes, which
// leaves a null, or assign an object of another type, so they are checked before use.
struct CountsObject {
  PyObject_HEAD
  Totals totals;
  PyObject* errors;           // a list of (line number, message), the first kErrorsInFull
  PyObject* nonfinite_lines;  // a list of line numbers, the first kErrorsInFull
  PyObject* seed_values;      // a SeedValues, or None
  PyObject* messages;         // a list of (line number, text)
  PyObject* modules;          // the chain's statistics of these spills (KORA.chain), or None
};

CountsObject* AsCounts(PyObject* self) { return reinterpret_cast<CountsObject*>(self); }

/// The type Counts, made when the module is first initialised and kept for
/// the process's life.
PyTypeObject* counts_type = nullptr;

/// The list `list` (borrowed) of a Counts' member `name`, or null with a
/// TypeError: a member assigned something else.
PyObject* ListMember(PyObject* list, const char* name) {
  // Null means that the attribute was deleted. The type check is needed because callers go on to
  // PyList_GET_SIZE, which makes none.
  if (list == nullptr || !PyList_Check(list)) {
    PyErr_Format(PyExc_TypeError, "Counts.%s must be a list", name);
    return nullptr;
  }
  return list;
}

/// Appends the new reference that `make` returns (null: failed) to `list`,
/// which keeps at most kErrorsInFull; false with the Python error set.
template <class Make>
bool AppendListed(PyObject* list, Make make) {
  // A full list is a success, and make is not called, so no object is built just to be dropped.
  if (PyList_GET_SIZE(list) >= kErrorsInFull) return true;
  const PyRef item(make());
  // PyList_Append takes a reference of its own; the one in item is released on return whether or
  // not the append worked.
  return item && PyList_Append(list, item.get()) == 0;
}

/// Extends `list` by the first items of `other` up to kErrorsInFull.
bool ExtendListed(PyObject* list, PyObject* other) {
  // With 3 items held and a limit of 5, room is 2, so an `other` of 4 items gives its first two.
  const Py_ssize_t room = kErrorsInFull - PyList_GET_SIZE(list);
  if (room <= 0) return true;
  // The slice is a separate list, so extending a list by itself works too, and its end is cut to
  // the length of `other`.
  const PyRef added(PyList_GetSlice(other, 0, room));
  if (!added) return false;
  const Py_ssize_t size = PyList_GET_SIZE(list);
  return PyList_SetSlice(list, size, size, added.get()) == 0;
}

PyObject* CountsNew(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  static const char* keywords[] = {"with_seed_values", nullptr};
  int with_seed_values = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "|p:Counts", const_cast<char**>(keywords), &with_seed_values)) {
    return nullptr;
  }
  // tp_alloc returns zeroed memory that the garbage collector already tracks, so a collection that
  // runs while the members are being filled sees nulls, not garbage.
  PyRef self(type->tp_alloc(type, 0));
  if (!self) return nullptr;
  CountsObject* counts = AsCounts(self.get());
  counts->totals = Totals();
  counts->errors = PyList_New(0);
  counts->nonfinite_lines = PyList_New(0);
  counts->messages = PyList_New(0);
  counts->seed_values = with_seed_values ? NewSeedValues() : Py_NewRef(Py_None);
  counts->modules = Py_NewRef(Py_None);
  // One check after all the allocations is enough: self releases the object on return, and
  // CountsClear copes with members that are still null.
  if (!counts->errors || !counts->nonfinite_lines || !counts->messages || !counts->seed_values) return nullptr;
  return self.release();
}

// Each owned reference is visited, the one to the heap type included; one left out would keep the
// collector from freeing cycles that pass through it. Py_VISIT skips nulls.
int CountsTraverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  CountsObject* counts = AsCounts(self);
  Py_VISIT(counts->errors);
  Py_VISIT(counts->nonfinite_lines);
  Py_VISIT(counts->seed_values);
  Py_VISIT(counts->messages);
  Py_VISIT(counts->modules);
  return 0;
}

// Py_CLEAR nulls the member before it drops the reference, so code run by that release cannot
// reach a dying object through it. A second call finds nulls and does nothing, which CountsDealloc
// relies on if the collector has cleared the object before.
int CountsClear(PyObject* self) {
  CountsObject* counts = AsCounts(self);
  Py_CLEAR(counts->errors);
  Py_CLEAR(counts->nonfinite_lines);
  Py_CLEAR(counts->seed_values);
  Py_CLEAR(counts->messages);
  Py_CLEAR(counts->modules);
  return 0;
}

void CountsDealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);  // a heap type: its instances hold a reference to it
  // Comes first, so that a collection set off by releasing the members does not traverse an object
  // that is being torn down.
  PyObject_GC_UnTrack(self);
  CountsClear(self);
  type->tp_free(self);
  // Comes last: this may be the final reference to the type, and tp_free is read from it above.
  Py_DECREF(type);
}

// The closure is the TotalField that AddCountsType stored for the attribute, so one getter serves
// the whole table.
PyObject* GetTotal(PyObject* self, void* closure) {
  return PyLong_FromLongLong(TotalOf(AsCounts(self)->totals, *static_cast<const TotalField*>(closure)));
}

// CountsSetTotals calls this as well, passing the table entry as the closure. The total is written
// only once the conversion has succeeded, so a value that is no integer or does not fit a long
// long leaves it as it was.
int SetTotal(PyObject* self, PyObject* value, void* closure) {
  const auto& field = *static_cast<const TotalField*>(closure);
  // Python calls a setter with a null value for `del`.
  if (value == nullptr) {
    PyErr_Format(PyExc_AttributeError, "the total %s cannot be deleted", field.name);
    return -1;
  }
  const long long number = PyLong_AsLongLong(value);
  // -1 is also a legal total; only the pending Python error tells a failure apart from it.
  if (number == -1 && PyErr_Occurred()) return -1;
  TotalOf(AsCounts(self)->totals, field) = number;
  return 0;
}

PyObject* CountsAddSpill(PyObject* self, PyObject* const* args, Py_ssize_t count) {
  if (count != 2) {
    PyErr_SetString(PyExc_TypeError, "add_spill() takes a line number and a SpillCounts");
    return nullptr;
  }
  const long line_number = PyLong_AsLong(args[0]);
  if (line_number == -1 && PyErr_Occurred()) return nullptr;
  SpillCounts spill;
  if (!SpillCountsOfObject(args[1], spill) || !AddSpill(self, line_number, spill)) return nullptr;
  Py_RETURN_NONE;
}

// All five lists are checked before anything changes. Then the lists, the seed values and the
// messages grow, and the totals, whose addition raises no Python error, come last.
PyObject* CountsAdd(PyObject* self, PyObject* other_object) {
  if (!IsCounts(other_object)) {
    PyErr_SetString(PyExc_TypeError, "add() takes a Counts");
    return nullptr;
  }
  CountsObject *counts = AsCounts(self), *other = AsCounts(other_object);
  PyObject* errors = ListMember(counts->errors, "errors");
  PyObject* other_errors = ListMember(other->errors, "errors");
  PyObject* lines = ListMember(counts->nonfinite_lines, "nonfinite_lines");
  PyObject* other_lines = ListMember(other->nonfinite_lines, "nonfinite_lines");
  PyObject* messages = ListMember(counts->messages, "messages");
  if (!errors || !other_errors || !lines || !other_lines || !messages) return nullptr;
  // Entries already here stay in front, so the lists hold the earliest lines only if the parts are
  // added in input order.
  if (!ExtendListed(errors, other_errors) || !ExtendListed(lines, other_lines)) return nullptr;
  PyObject* seed_values = counts->seed_values;
  PyObject* other_values = other->seed_values;
  // A Counts that keeps no seed values takes none from `other` either.
  if (seed_values != nullptr && seed_values != Py_None && other_values != nullptr) {
    const int present = PyObject_IsTrue(other_values);
    if (present < 0) return nullptr;
    if (present) {
      if (!IsSeedValues(seed_values)) {
        PyErr_SetString(PyExc_TypeError, "Counts.seed_values must be a SeedValues or None");
        return nullptr;
      }
      // EventSeedsOf is asked only of a real SeedValues; any other object goes on with null
      // events.
      PyObject* events = IsSeedValues(other_values) ? EventSeedsOf(other_values) : nullptr;
      if (!ExtendSeedValues(seed_values, other_values, events)) return nullptr;
    }
  }
  // Messages are taken over without a limit, unlike the errors and line numbers. None means no
  // messages, and null is kept away from PyList_SetSlice, which would read it as a deletion.
  if (other->messages != nullptr && other->messages != Py_None) {
    const Py_ssize_t size = PyList_GET_SIZE(messages);
    if (PyList_SetSlice(messages, size, size, other->messages) < 0) return nullptr;
  }
  for (const TotalField& field : kTotalFields) {
    TotalOf(counts->totals, field) += TotalOf(other->totals, field);
  }
  Py_RETURN_NONE;
}

PyObject* CountsTotals(PyObject* self, PyObject* /*unused*/) {
  PyRef totals(PyDict_New());
  if (!totals) return nullptr;
  for (const TotalField& field : kTotalFields) {
    const PyRef value(PyLong_FromLongLong(TotalOf(AsCounts(self)->totals, field)));
    if (!value || PyDict_SetItemString(totals.get(), field.name, value.get()) < 0) return nullptr;
  }
  return totals.release();
}

PyObject* CountsSetTotals(PyObject* self, PyObject* totals) {
  if (!PyDict_Check(totals)) {
    PyErr_SetString(PyExc_TypeError, "set_totals() takes a dict");
    return nullptr;
  }
  for (const TotalField& field : kTotalFields) {
    // A name missing from the dict keeps its present total, so a partial dict changes just what it
    // names.
    PyObject* value = PyDict_GetItemString(totals, field.name);  // borrowed
    if (value != nullptr && SetTotal(self, value, const_cast<TotalField*>(&field)) < 0) return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* CountsGetState(PyObject* self, PyObject* /*unused*/) {
  CountsObject* counts = AsCounts(self);
  PyRef totals(PyTuple_New(static_cast<Py_ssize_t>(kTotalCount)));
  if (!totals) return nullptr;
  for (std::size_t index = 0; index < kTotalCount; ++index) {
    PyObject* value = PyLong_FromLongLong(TotalOf(counts->totals, kTotalFields[index]));
    if (value == nullptr) return nullptr;
    // If a later number cannot be made, the PyRef frees the partly filled tuple along with the
    // values already in it.
    PyTuple_SET_ITEM(totals.get(), static_cast<Py_ssize_t>(index), value);  // steals the reference
  }
  // Py_BuildValue's "O" does not accept null, so a deleted attribute is sent as None.
  const auto held = [](PyObject* member) { return member != nullptr ? member : Py_None; };
  return Py_BuildValue("(OOOOOO)", totals.get(), held(counts->errors), held(counts->nonfinite_lines),
                       held(counts->seed_values), held(counts->messages), held(counts->modules));
}

// Everything that can fail is done before the object changes: the numbers go into a local Totals
// first, so a bad state leaves the old one whole.
PyObject* CountsSetState(PyObject* self, PyObject* state) {
  PyObject *totals = nullptr, *errors = nullptr, *lines = nullptr, *seed_values = nullptr, *messages = nullptr;
  // The last item is optional: a state of five items is accepted and leaves modules as None.
  PyObject* modules = Py_None;
  if (!PyArg_ParseTuple(state, "O!OOOO|O:__setstate__", &PyTuple_Type, &totals, &errors, &lines, &seed_values,
                        &messages, &modules)) {
    return nullptr;
  }
  // The loop below depends on this, as PyTuple_GET_ITEM does not check its index.
  if (PyTuple_GET_SIZE(totals) != static_cast<Py_ssize_t>(kTotalCount)) {
    PyErr_SetString(PyExc_ValueError, "__setstate__: a total for every field");
    return nullptr;
  }
  Totals restored;
  for (std::size_t index = 0; index < kTotalCount; ++index) {
    const long long value = PyLong_AsLongLong(PyTuple_GET_ITEM(totals, static_cast<Py_ssize_t>(index)));
    if (value == -1 && PyErr_Occurred()) return nullptr;
    TotalOf(restored, kTotalFields[index]) = value;
  }
  CountsObject* counts = AsCounts(self);
  counts->totals = restored;
  // Py_XSETREF stores the new pointer before it releases the old object, whose release may run
  // code that looks at this one. The members' types are not checked here; ListMember and
  // IsSeedValues do that when they are used.
  Py_XSETREF(counts->errors, Py_NewRef(errors));
  Py_XSETREF(counts->nonfinite_lines, Py_NewRef(lines));
  Py_XSETREF(counts->seed_values, Py_NewRef(seed_values));
  Py_XSETREF(counts->messages, Py_NewRef(messages));
  Py_XSETREF(counts->modules, Py_NewRef(modules));
  Py_RETURN_NONE;
}

// The result is (type, (), state). Unpickling calls the type without arguments, which gives
// seed_values None, and then CountsSetState puts in the pickled one.
PyObject* CountsReduce(PyObject* self, PyObject* /*unused*/) {
  const PyRef state(CountsGetState(self, nullptr));
  if (!state) return nullptr;
  return Py_BuildValue("O()O", reinterpret_cast<PyObject*>(Py_TYPE(self)), state.get());
}

// CountsAddSpill has another signature than PyCFunction, hence the cast by way of void (*)();
// METH_FASTCALL tells the interpreter how to call it, with a C array of arguments and their
// number.
PyMethodDef counts_methods[] = {
    {"add_spill", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(CountsAddSpill)), METH_FASTCALL,
     "add_spill(line_number, spill)\n\n"
     "Adds the SpillCounts `spill` of the spill of line `line_number`; a spill\n"
     "that is not a physics spill counts only as read, and with its error record.\n"},
    {"add", CountsAdd, METH_O,
     "add(other)\n\nAdds the Counts of the spills after these (the error records are kept in\n"
     "input order).\n"},
    {"totals", CountsTotals, METH_NOARGS,
     "totals() -> dict\n\nThe totals by name, in the order of their fields.\n"},
    {"set_totals", CountsSetTotals, METH_O,
     "set_totals(totals)\n\nSets the totals that the dict `totals` names (as totals() gives them);\n"
     "other names are passed over.\n"},
    {"__getstate__", CountsGetState, METH_NOARGS,
     "The state that pickling sends: (totals, errors, nonfinite_lines, seed_values,\n"
     "messages, modules), the totals a tuple in the order of their fields.\n"},
    {"__setstate__", CountsSetState, METH_O, nullptr},
    {"__reduce__", CountsReduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Flags of 0 make these attributes writable and deletable, and T_OBJECT_EX raises AttributeError
// when a deleted one is read.
PyMemberDef counts_members[] = {
    {"errors", T_OBJECT_EX, offsetof(CountsObject, errors), 0,
     "(line number, message) of the first ERRORS_IN_FULL error records"},
    {"nonfinite_lines", T_OBJECT_EX, offsetof(CountsObject, nonfinite_lines), 0,
     "the line numbers of the first ERRORS_IN_FULL spills with non-finite seeds"},
    {"seed_values", T_OBJECT_EX, offsetof(CountsObject, seed_values), 0,
     "the seeds' values for the plot (a SeedValues), or None"},
    {"messages", T_OBJECT_EX, offsetof(CountsObject, messages), 0,
     "(line number, text) of what the module wrote while seeding these spills"},
    {"modules", T_OBJECT_EX, offsetof(CountsObject, modules), 0,
     "the statistics of a chain of modules over these spills (KORA.chain), or None; not added up by add()"},
    {nullptr, 0, 0, 0, nullptr},
};

/// The attributes of the totals, one for each of kTotalFields.
PyGetSetDef total_getsets[kTotalCount + 1] = {};

constexpr const char kDoc[] =
    "Counts(with_seed_values=False)\n\n"
    "The summary's counts of some spills, added up: totals by name (totals()),\n"
    "the first ERRORS_IN_FULL error records (line number, message), the line\n"
    "numbers of the first ERRORS_IN_FULL spills with non-finite seeds, the seeds'\n"
    "values for the plot (a SeedValues, or None) and what the module wrote\n"
    "(messages); with a chain of modules, their statistics (modules). Pickles as\n"
    "its state: the totals, the four lists and the statistics.";

// Only the address of total_getsets is taken here, while its entries are still blank;
// AddCountsType has to fill them before PyType_FromSpec reads them.
PyType_Slot counts_slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_new, reinterpret_cast<void*>(CountsNew)},
    {Py_tp_traverse, reinterpret_cast<void*>(CountsTraverse)},
    {Py_tp_clear, reinterpret_cast<void*>(CountsClear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(CountsDealloc)},
    {Py_tp_methods, counts_methods},
    {Py_tp_members, counts_members},
    {Py_tp_getset, total_getsets},
    {0, nullptr},
};

// Py_TPFLAGS_HAVE_GC requires the traverse slot. As Py_TPFLAGS_BASETYPE is not set, Python code
// cannot subclass the type.
PyType_Spec counts_spec = {
    "KORA.counts.Counts", sizeof(CountsObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, counts_slots,
};

}  // namespace

bool AddCountsType(PyObject* module) {
  // A repeated initialisation reuses the type, so objects made earlier still pass IsCounts.
  if (counts_type == nullptr) {
    for (std::size_t index = 0; index < kTotalCount; ++index) {
      // The closure points into kTotalFields, which lives as long as the process. The extra
      // element at the end stays zero and ends the table.
      total_getsets[index] = {kTotalFields[index].name, GetTotal, SetTotal, kTotalFields[index].doc,
                              const_cast<TotalField*>(&kTotalFields[index])};
    }
    counts_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&counts_spec));
    if (counts_type == nullptr) return false;
  }
  // The module takes its own reference, so counts_type keeps the one that PyType_FromSpec
  // returned.
  return PyModule_AddType(module, counts_type) == 0;
}

// Subclass-aware check against counts_type, which must already be set by AddCountsType.
bool IsCounts(PyObject* object) { return PyObject_TypeCheck(object, counts_type); }

// A deleted attribute counts like None. The argument has to be a Counts, since the cast does not
// check it.
bool KeepsSeedValues(PyObject* counts) {
  PyObject* seed_values = AsCounts(counts)->seed_values;
  return seed_values != nullptr && seed_values != Py_None;
}

bool AddSpill(PyObject* counts_object, long line_number, const SpillCounts& spill) {
  CountsObject* counts = AsCounts(counts_object);
  Totals& totals = counts->totals;
  ++totals.spills;
  if (spill.physics) {
    PyObject* lines = nullptr;
    if (spill.nonfinite_seeds != 0) {
      // Looked up before the physics totals move, so a member of the wrong type is reported with
      // those unchanged. Without non-finite seeds lines stays null and is not used.
      lines = ListMember(counts->nonfinite_lines, "nonfinite_lines");
      if (lines == nullptr) return false;
    }
    if (KeepsSeedValues(counts_object)) {
      if (!IsSeedValues(counts->seed_values)) {
        PyErr_SetString(PyExc_TypeError, "Counts.seed_values must be a SeedValues or None");
        return false;
      }
      // Done ahead of the physics totals because it can fail; they then do not count a spill whose
      // values were not taken.
      if (!ExtendSeedValues(counts->seed_values, spill.seed_values.get(), spill.event_seeds.get())) return false;
    }
    ++totals.physics;
    totals.recon_events += spill.recon_events;
    totals.scifi_events += spill.scifi_events;
    totals.helical_tracks += spill.helical_tracks;
    totals.straight_tracks += spill.straight_tracks;
    totals.seeds += spill.seeds;
    for (std::size_t kind = 0; kind < kSeedKindCount; ++kind) totals.seed_kinds[kind] += spill.seed_kinds[kind];
    if (spill.nonfinite_seeds != 0) {
      totals.nonfinite_seeds += spill.nonfinite_seeds;
      ++totals.nonfinite_spills;
      if (!AppendListed(lines, [line_number] { return PyLong_FromLong(line_number); })) return false;
    }
  }
  if (spill.error) {
    PyObject* errors = ListMember(counts->errors, "errors");
    if (errors == nullptr) return false;
    // The total goes on after the list is full: with 7 error records error_count is 7 and errors
    // holds the first 5.
    ++totals.error_count;
    const auto entry = [line_number, &spill] { return Py_BuildValue("(lO)", line_number, spill.error.get()); };
    if (!AppendListed(errors, entry)) return false;
  }
  return true;
}

}  // namespace KORA::Pipeline
