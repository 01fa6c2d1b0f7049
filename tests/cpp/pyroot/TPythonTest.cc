/*
 * Exercises Python proxies around C++ objects: making one from an address and a class name,
 * recognising it, reading the address back, and deciding who deletes the object. Proxies made here
 * go through Wrap or a direct FromVoidPtr call, others through evaluated Python code that calls a
 * proxy class or the ROOT module. Ownership is judged by the static counters of Counted, which the
 * fixture zeroes before each test. The fixture also fails a test that leaves a Python error
 * pending, so a test that provokes one has to clear it.
 */
#include "PyRootFixture.h"  // first: it includes Python.h

#include <memory>
#include <string>
#include <typeinfo>

#include "TPyObjectProxy.h"
#include "TPython.h"

namespace {

using TPythonTest = PyRootTest;

/// A proxy of Counted around `object`, owned by Python or not.
PyRef Wrap(Counted* object, bool python_owns) {
  // The PyRef adopts the new reference without adding one. A refused wrap gives an empty PyRef and
  // leaves the Python error set.
  return PyRef(TPython::ObjectProxy_FromVoidPtr(object, Counted::kName, python_owns));
}

TEST_F(TPythonTest, ObjectProxyCheckRecognisesProxiesOnly) {
  Counted object;
  PyRef proxy = Wrap(&object, false);
  PyRef null_proxy = Wrap(nullptr, false);
  ASSERT_TRUE(proxy && null_proxy);
  PyRef class_type = PyRef::Borrow(reinterpret_cast<PyObject*>(Py_TYPE(proxy.get())));
  // The expression derives a Python class from the proxy's class and calls it at once, so the
  // instance comes with a C++ object of its own.
  PyRef subclass_instance = Evaluate("type('Sub', (cls,), {})()", "cls", class_type.get());
  ASSERT_TRUE(subclass_instance);

  struct Case {
    const char* what;
    PyObject* object;
    bool is_proxy;
  };
  // The table below holds bare pointers, so these owners have to live until the loop ends.
  PyRef integer(PyLong_FromLong(3)), text(PyUnicode_FromString("KORA::Data")), dict(PyDict_New());
  const Case cases[] = {
      {"null", nullptr, false},
      {"None", Py_None, false},
      {"int", integer.get(), false},
      {"str naming a class", text.get(), false},
      {"dict", dict.get(), false},
      {"the class of a proxy", class_type.get(), false},
      {"proxy", proxy.get(), true},
      {"null proxy", null_proxy.get(), true},
      {"instance of a Python subclass", subclass_instance.get(), true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(TPython::ObjectProxy_Check(test.object), test.is_proxy);
    // A plain false is the whole answer, for a null pointer too. Looking inside the loop ties a
    // stray error to its case.
    EXPECT_FALSE(PyErr_Occurred());
  }
  // One is the local object, the other belongs to the subclass instance. Wrapping an address, null
  // or not, constructs nothing.
  EXPECT_EQ(Counted::constructed, 2) << "calling the subclass makes a new object through the registry";
}

TEST_F(TPythonTest, FromVoidPtrWrapsARegisteredClass) {
  Counted object;
  PyRef proxy = Wrap(&object, false);
  ASSERT_TRUE(proxy);
  // A count of 1 shows that the caller holds the sole reference, so dropping it frees the proxy.
  EXPECT_EQ(Py_REFCNT(proxy.get()), 1);
  EXPECT_EQ(TPython::ObjectProxy_AsVoidPtr(proxy.get()), &object);

  PyRef class_name(PyObject_CallMethod(proxy.get(), "Class_Name", nullptr));
  ASSERT_TRUE(class_name && PyUnicode_Check(class_name.get()));
  EXPECT_STREQ(PyUnicode_AsUTF8(class_name.get()), Counted::kName);

  // Every proxy of one class is an instance of the same Python class.
  PyRef other = Wrap(nullptr, false);
  ASSERT_TRUE(other);
  EXPECT_EQ(Py_TYPE(other.get()), Py_TYPE(proxy.get()));
  EXPECT_EQ(reinterpret_cast<PyTypeObject*>(Py_TYPE(proxy.get())), TPyObjectProxy::ClassType(Counted::kName));
}

TEST_F(TPythonTest, FromVoidPtrRefusesUnknownClassesAndKeepsTheObjectTheCallers) {
  auto object = std::make_unique<Counted>();
  // The lookup needs the exact registered name: another case or a missing namespace is refused
  // like an unknown class.
  for (const char* name : {"PyRootTest::NotRegistered", "", "pyroottest::counted", "Counted"}) {
    SCOPED_TRACE(name);
    // Ownership is requested on purpose: if a refused wrap took the object over, the unique_ptr
    // would delete it a second time.
    PyRef proxy(TPython::ObjectProxy_FromVoidPtr(object.get(), name, true));
    EXPECT_FALSE(proxy);
    ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError));
    PyErr_Clear();
  }
  EXPECT_EQ(Counted::destroyed, 0) << "a failed wrap must not take the object over";
  // A null class name is refused with the same TypeError. The result is compared bare because
  // there is no reference to release.
  EXPECT_EQ(TPython::ObjectProxy_FromVoidPtr(nullptr, nullptr, false), nullptr);
  EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError));
  PyErr_Clear();
}

TEST_F(TPythonTest, OwningProxyDeletesItsObjectExactlyOnce) {
  PyRef proxy = Wrap(new Counted, true);
  ASSERT_TRUE(proxy);
  // Borrow adds a reference, so the count is 2 here and the first reset only lowers it to 1.
  PyRef second_reference = PyRef::Borrow(proxy.get());
  proxy.reset();
  EXPECT_EQ(Counted::destroyed, 0) << "deleted while a reference was left";
  second_reference.reset();
  EXPECT_EQ(Counted::destroyed, 1);
}

TEST_F(TPythonTest, NonOwningProxyLeavesItsObjectAlone) {
  auto object = std::make_unique<Counted>();
  // The temporary proxy dies in this statement, so a wrong deletion would already show in the
  // count below.
  Wrap(object.get(), false).reset();
  Wrap(nullptr, true).reset();  // an owning null proxy has nothing to delete
  EXPECT_EQ(Counted::destroyed, 0);
  EXPECT_EQ(object->payload, 7);
}

TEST_F(TPythonTest, ProxiesFromTheModuleRootAreRecognised) {
  // The module ROOT is a separate extension module: its proxies are the same
  // type as those made here only because the type lives in libRootCore.
  PyRef root(PyImport_ImportModule("ROOT"));
  // The comma expression is evaluated only on failure: it prints and clears the import error, then
  // yields the text to stream.
  ASSERT_TRUE(root) << (PyErr_Print(), "the module ROOT could not be imported");
  PyRef made = Evaluate("ROOT.PyRootTest.Counted()", "ROOT", root.get());
  PyRef null_made = Evaluate("ROOT.MakeNullPointer('PyRootTest::Counted')", "ROOT", root.get());
  ASSERT_TRUE(made && null_made);
  EXPECT_TRUE(TPython::ObjectProxy_Check(made.get()));
  EXPECT_NE(TPython::ObjectProxy_AsVoidPtr(made.get()), nullptr);
  EXPECT_EQ(static_cast<Counted*>(TPython::ObjectProxy_AsVoidPtr(made.get()))->payload, 7);
  EXPECT_TRUE(TPython::ObjectProxy_Check(null_made.get()));
  EXPECT_EQ(TPython::ObjectProxy_AsVoidPtr(null_made.get()), nullptr);
  // The temporary from Wrap lives until the end of the full expression, long enough for its type
  // to be compared.
  EXPECT_EQ(Py_TYPE(made.get()), Py_TYPE(Wrap(nullptr, false).get()));

  // Only the call of the class constructed an object. MakeNullPointer and the null Wrap made none.
  EXPECT_EQ(Counted::constructed, 1);
  made.reset();
  EXPECT_EQ(Counted::destroyed, 1) << "an object made by calling the class is owned by Python";
}

}  // namespace

namespace {

// Take yields the object only after HandOver, only for the matching type and only once. From then
// on the caller has to delete it.
TEST_F(TPythonTest, AHandedOverProxyGivesItsObjectUpOnceAndNoOtherProxyDoes) {
  PyRef proxy = Wrap(new Counted, true);
  Counted unowned;
  PyRef borrowed = Wrap(&unowned, false);
  ASSERT_TRUE(proxy && borrowed);
  EXPECT_EQ(TPyObjectProxy::Take(proxy.get(), typeid(Counted)), nullptr) << "taken before it was handed over";
  TPyObjectProxy::HandOver(proxy.get());
  TPyObjectProxy::HandOver(borrowed.get());  // owns nothing to hand over
  TPyObjectProxy::HandOver(Py_None);
  EXPECT_EQ(TPyObjectProxy::Take(borrowed.get(), typeid(Counted)), nullptr);
  // A refused request for the wrong type does not use up the hand-over: the Take with the right
  // type below still succeeds.
  EXPECT_EQ(TPyObjectProxy::Take(proxy.get(), typeid(int)), nullptr);
  EXPECT_EQ(TPyObjectProxy::Take(Py_None, typeid(Counted)), nullptr);
  std::unique_ptr<Counted> taken(static_cast<Counted*>(TPyObjectProxy::Take(proxy.get(), typeid(Counted))));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->payload, 7);
  EXPECT_EQ(TPyObjectProxy::Take(proxy.get(), typeid(Counted)), nullptr) << "taken twice";
  // Giving the object up also clears the proxy's address, so the proxy can no longer reach an
  // object that its new owner may delete.
  EXPECT_EQ(TPyObjectProxy::Address(proxy.get()), nullptr);
  proxy.reset();
  borrowed.reset();
  // The local unowned is still in scope, so 0 covers both proxies: neither the emptied one nor the
  // borrowed one deleted anything.
  EXPECT_EQ(Counted::destroyed, 0) << "the proxy deleted what it gave up";
  taken.reset();
  EXPECT_EQ(Counted::destroyed, 1);
  EXPECT_FALSE(PyErr_Occurred());
}

TEST_F(TPythonTest, AddressAsReadsTheProxysRecordNotItsMethods) {
  Counted object;
  PyRef proxy = Wrap(&object, false);
  ASSERT_TRUE(proxy);
  PyRef class_type = PyRef::Borrow(reinterpret_cast<PyObject*>(Py_TYPE(proxy.get())));
  // A subclass that claims another class: the record still says Counted.
  PyRef liar = Evaluate("type('Liar', (cls,), {'Class_Name': lambda self: 'KORA::Data'})()", "cls",
                        class_type.get());
  ASSERT_TRUE(liar);
  EXPECT_EQ(TPyObjectProxy::AddressAs(proxy.get(), typeid(Counted)), &object);
  EXPECT_EQ(TPyObjectProxy::AddressAs(proxy.get(), typeid(int)), nullptr);
  // The object behind this instance was made by the call of the class, so its address is not known
  // here and only non-null can be checked.
  EXPECT_NE(TPyObjectProxy::AddressAs(liar.get(), typeid(Counted)), nullptr);
  EXPECT_EQ(TPyObjectProxy::AddressAs(liar.get(), typeid(std::string)), nullptr);
  // A null proxy of the right class gives the same null as a wrong type or a non-proxy, so the
  // result alone does not tell these apart.
  EXPECT_EQ(TPyObjectProxy::AddressAs(Wrap(nullptr, false).get(), typeid(Counted)), nullptr);
  EXPECT_EQ(TPyObjectProxy::AddressAs(class_type.get(), typeid(Counted)), nullptr);
  EXPECT_EQ(TPyObjectProxy::AddressAs(Py_None, typeid(Counted)), nullptr);
  EXPECT_FALSE(PyErr_Occurred());
}

}  // namespace
