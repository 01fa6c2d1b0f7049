#ifndef KORA_TESTS_SUPPORT_PYTHONEVALUATE_H
#define KORA_TESTS_SUPPORT_PYTHONEVALUATE_H

#include "framework/python/PyRef.hh"  // first: it includes Python.h

#include <string>

namespace TestSupport {

/// Evaluates the Python expression `code` with `name` (if given) bound to
/// `value` (borrowed); a new reference, or null with the error printed and
/// cleared.
PyRef Evaluate(const std::string& code, const char* name = nullptr, PyObject* value = nullptr);

}  // namespace TestSupport

#endif
