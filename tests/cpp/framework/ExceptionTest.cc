// The exception types: their messages, and what Exceptions::Exception keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "framework/api/Exception.hh"
#include "framework/api/KORAExceptionBase.hh"
#include "framework/api/NullInputException.hh"

using KORA::Exceptions::Exception;

namespace exception_test {

// Outside an anonymous namespace and not inlined, so that its name is a
// dynamic symbol that a stack trace can show.
[[gnu::noinline]] void RaiseFromNamedFrame() {
  // The location given here is shorter than the function's real name, so a test that finds the
  // full name in the stack trace cannot have found this text.
  throw Exception(KORA::Exceptions::recoverable, "raised on purpose", "exception_test::Raise");
}

}  // namespace exception_test

namespace {

// Calls what() through the base reference, as a handler of std::exception would.
std::string WhatOf(const std::exception& exc) { return exc.what(); }

TEST(NameCarryingExceptions, MessagesNameTheThrower) {
  struct Case {
    std::unique_ptr<std::exception> exc;
    const char* message;
  };
  // A plain array, since a unique_ptr cannot be copied out of the initializer list that would fill
  // a vector.
  Case cases[] = {
      {std::make_unique<KORA::KORAExceptionBase>(""), "A KORAException was thrown by ''"},
      {std::make_unique<KORA::KORAExceptionBase>("StringDataConverter"),
       "A KORAException was thrown by 'StringDataConverter'"},
      {std::make_unique<KORA::NullInputException>("CppJsonSpillConverter"),
       "The input to 'CppJsonSpillConverter' was a null pointer"},
      {std::make_unique<KORA::NullInputException>("PyDictDataConverter"),
       "The input to 'PyDictDataConverter' was a null pointer"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WhatOf(*c.exc), c.message);
  }
}

TEST(NameCarryingExceptions, WhatStaysReadableAcrossCalls) {
  const KORA::NullInputException exc("CppJsonSpillConverter");
  const char* first = exc.what();
  const char* second = exc.what();
  EXPECT_STREQ(first, second);
  EXPECT_STREQ(first, "The input to 'CppJsonSpillConverter' was a null pointer");
  // The derived message is what a handler of the base class sees too.
  const KORA::KORAExceptionBase& base = exc;
  // The call is made through the base type yet gives the derived text, so _what() has to be
  // virtual and overridden.
  EXPECT_STREQ(base._what(), first);
}

TEST(NameCarryingExceptions, TheBaseTextNeverStandsInForTheDerivedOne) {
  // The base's own _what() run first, then what(), and the other way round:
  // each gives its own text, and both stay readable while the exception lives.
  for (const bool base_first : {true, false}) {
    // A new exception for each order, so that text built in the first pass cannot hide a fault in
    // the second.
    const KORA::NullInputException exc("PyDictDataConverter");
    const char* base_text = nullptr;
    const char* derived_text = nullptr;
    if (base_first) {
      // The qualified name switches off virtual dispatch and runs the base's own version on the
      // derived object.
      base_text = exc.KORAExceptionBase::_what();
      derived_text = exc.what();
    } else {
      derived_text = exc.what();
      base_text = exc.KORAExceptionBase::_what();
    }
    EXPECT_STREQ(derived_text, "The input to 'PyDictDataConverter' was a null pointer") << base_first;
    EXPECT_STREQ(base_text, "A KORAException was thrown by 'PyDictDataConverter'") << base_first;
    // Calling both again must neither change the texts nor invalidate the pointers taken earlier,
    // which are read here once more.
    EXPECT_STREQ(exc.what(), derived_text) << base_first;
    EXPECT_STREQ(exc.KORAExceptionBase::_what(), base_text) << base_first;
    // The two comparisons above would also pass if the old and new pointers shared a buffer that
    // had been overwritten. Checking against the literal again rules that out.
    EXPECT_STREQ(derived_text, "The input to 'PyDictDataConverter' was a null pointer") << base_first;
  }
}

TEST(Exception, WhatIsTheMessageItself) {
  try {
    throw Exception(KORA::Exceptions::recoverable, "Something failed", "Somewhere::Function");
  } catch (const std::exception& exc) {
    EXPECT_STREQ(exc.what(), "Something failed");
    // A cast to a reference throws std::bad_cast if the object is of another type, so the test
    // would fail here rather than read wrong fields.
    const auto& kora_exc = dynamic_cast<const Exception&>(exc);
    EXPECT_EQ(kora_exc.GetMessage(), "Something failed");
    EXPECT_EQ(kora_exc.GetLocation(), "Somewhere::Function");
    EXPECT_EQ(kora_exc.GetErrorLevel(), KORA::Exceptions::recoverable);
  }
  const Exception empty(KORA::Exceptions::nonRecoverable, "", "");
  EXPECT_STREQ(empty.what(), "");
  EXPECT_EQ(empty.GetErrorLevel(), KORA::Exceptions::nonRecoverable);
}

TEST(Exception, StackTraceNamesTheRaisingFunction) {
  try {
    exception_test::RaiseFromNamedFrame();
    FAIL() << "nothing thrown";
  } catch (const Exception& exc) {
    const std::string& trace = exc.GetStackTrace();
    EXPECT_NE(trace.find("exception_test::RaiseFromNamedFrame()"), std::string::npos) << trace;
    // In a mangled name the 14 is the length of "exception_test", so this prefix would appear if
    // the frame had been left undecoded.
    EXPECT_EQ(trace.find("_ZN14exception_test"), std::string::npos) << trace;  // demangled
    // One frame a line, the constructor's own frames left out.
    EXPECT_EQ(trace.back(), '\n');
    EXPECT_EQ(trace.find("Exceptions::Exception::Exception"), std::string::npos) << trace;
    // Cuts the trace at its first line break, so the name has to be in the first frame and not
    // just somewhere below it.
    EXPECT_NE(trace.substr(0, trace.find('\n')).find("RaiseFromNamedFrame"), std::string::npos)
        << "the raising function should be the first frame:\n" << trace;
  }
}

TEST(Exception, CopiesOwnTheirText) {
  auto original = std::make_unique<Exception>(KORA::Exceptions::recoverable, "first", "here");
  Exception copy(*original);
  // Differs from the original in level, message and location, so a field that the assignment
  // missed would show in the checks below.
  Exception assigned(KORA::Exceptions::nonRecoverable, "second", "there");
  assigned = *original;
  // On two char pointers this compares addresses, not characters: the texts are equal, but each
  // object must hold its own.
  EXPECT_NE(copy.what(), original->what());
  EXPECT_NE(assigned.what(), original->what());
  // Kept as a separate string, because the original is destroyed next and the trace is still
  // needed for comparison.
  const std::string trace = original->GetStackTrace();
  // From here on, a copy that merely pointed into the original's text would be reading freed
  // memory.
  original.reset();

  for (const Exception* exc : {&copy, &assigned}) {
    EXPECT_STREQ(exc->what(), "first");
    EXPECT_EQ(exc->GetLocation(), "here");
    EXPECT_EQ(exc->GetStackTrace(), trace);
    EXPECT_EQ(exc->GetErrorLevel(), KORA::Exceptions::recoverable);
  }
  Exception& self = assigned;
  // Self-assignment, by way of a reference. An operator that released its own text before copying
  // from the source would lose "first" here.
  assigned = self;
  EXPECT_STREQ(assigned.what(), "first");
}

}  // namespace
