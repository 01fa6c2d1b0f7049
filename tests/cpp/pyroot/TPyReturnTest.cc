/*
 * Checks the holder of a Python result by counting references. A TPyReturn takes over the
 * reference it is given and releases it when destroyed. It converts either to the address inside a
 * proxy or to a new reference to the Python object itself.
 */
#include "PyRootFixture.h"  // first: it includes Python.h

#include <utility>

#include "TPyReturn.h"
#include "TPython.h"

namespace {

using TPyReturnTest = PyRootTest;

TEST_F(TPyReturnTest, YieldsTheProxyAddressAndKeepsTheReferenceCount) {
  Counted object;
  PyRef proxy(TPython::ObjectProxy_FromVoidPtr(&object, Counted::kName, false));
  ASSERT_TRUE(proxy);
  const Py_ssize_t before = Py_REFCNT(proxy.get());
  void* address = nullptr;
  {
    Py_INCREF(proxy.get());  // the reference the TPyReturn takes over
    TPyReturn result(proxy.get());
    address = result;
    EXPECT_EQ(Py_REFCNT(proxy.get()), before + 1);
  }
  EXPECT_EQ(address, &object);
  EXPECT_EQ(Py_REFCNT(proxy.get()), before);
}

TEST_F(TPyReturnTest, NonProxiesAndNullProxiesYieldNull) {
  PyRef null_proxy(TPython::ObjectProxy_FromVoidPtr(nullptr, Counted::kName, false));
  ASSERT_TRUE(null_proxy);
  // Borrow followed by release makes an extra reference for the temporary to consume, so
  // null_proxy keeps its own.
  EXPECT_EQ(static_cast<void*>(TPyReturn(PyRef::Borrow(null_proxy.get()).release())), nullptr);
  EXPECT_EQ(static_cast<void*>(TPyReturn(PyLong_FromLong(5))), nullptr);
  EXPECT_EQ(static_cast<void*>(TPyReturn(nullptr)), nullptr);
  EXPECT_EQ(static_cast<void*>(TPyReturn()), nullptr);
  EXPECT_FALSE(PyErr_Occurred());
}

TEST_F(TPyReturnTest, CopiesHoldTheirOwnReferences) {
  PyRef text(PyUnicode_FromString("spill"));
  ASSERT_TRUE(text);
  const Py_ssize_t before = Py_REFCNT(text.get());
  {
    TPyReturn original(PyRef::Borrow(text.get()).release());
    TPyReturn copy(original);
    TPyReturn assigned;
    assigned = copy;
    assigned = assigned;  // self-assignment keeps the reference
    TPyReturn moved(std::move(copy));
    // original, assigned and moved hold one reference each. The move emptied copy, which would
    // otherwise make it four.
    EXPECT_EQ(Py_REFCNT(text.get()), before + 3);

    PyRef as_object(static_cast<PyObject*>(moved));  // a new reference
    EXPECT_EQ(as_object.get(), text.get());
    EXPECT_EQ(Py_REFCNT(text.get()), before + 4);
  }
  EXPECT_EQ(Py_REFCNT(text.get()), before);

  // An empty holder converts to None as an object, though its address is null.
  PyRef none(static_cast<PyObject*>(TPyReturn()));
  EXPECT_EQ(none.get(), Py_None);
}

}  // namespace
