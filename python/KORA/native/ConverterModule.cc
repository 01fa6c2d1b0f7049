// The extension module KORA._converter: the package's native conversions of a
// spill and its seeding engine, put together. Both are built on the module
// frame; they share one library so that a run loads the frame once.

#include "framework/python/PyRef.hh"  // first: it includes Python.h

#include "framework/interfaces/JsonWrapper.hh"
#include "framework/interfaces/StackRoom.hh"
#include "python/KORA/native/BlockSeeding.hh"
#include "python/KORA/native/ModuleChain.hh"
#include "python/KORA/native/Conversions.hh"
#include "python/KORA/native/Counts.hh"
#include "python/KORA/native/GzipMembers.hh"
#include "python/KORA/native/MemberCompressor.hh"
#include "python/KORA/native/GzipReading.hh"
#include "python/KORA/native/SeedValues.hh"
#include "python/KORA/native/SpillCounts.hh"

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "KORA._converter",
    "Native conversions of a spill between its representations: a dict, a JSON\n"
    "text (str or bytes), a \"JsonCpp\" capsule and a proxy of \"KORA::Data\".\n"
    "Use them through KORA.converter. NESTING_LIMIT is the deepest nesting they\n"
    "read, counted in values from the root to the innermost one; stack_left and\n"
    "STACK_MARGIN, the room on the thread's stack that the readers keep to.\n"
    "Beside them, the seeding engine: BlockSeeding, the loop over a block of a\n"
    "run's lines, spill_line, seed_line and kept_content for one spill, and the\n"
    "summary's counts (SpillCounts of one spill; Counts and SeedValues, used\n"
    "through KORA.counts; MODULE_NAME and ERRORS_IN_FULL); ModuleChain, the\n"
    "chain of modules of KORA.chain; gzip_member and MemberCompressor, the gzip\n"
    "members of a compressed OUTPUT; and a run's gzip INPUT read natively:\n"
    "GzipStream, member_marks, inflate_marked_member.\n",
    -1,
    nullptr,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

/// A new reference to the module KORA._converter, or null with the error set.
/// Its NESTING_LIMIT is the deepest nesting the conversions read
/// (JsonWrapper::kNestingLimit), for the package's own readers of their text.
PyMODINIT_FUNC PyInit__converter() {
  using namespace KORA::Pipeline;
  PyRef module(PyModule_Create(&module_def));
  if (!module || PyModule_AddFunctions(module.get(), ConversionMethods()) < 0 ||
      PyModule_AddFunctions(module.get(), GzipMemberMethods()) < 0 ||
      PyModule_AddIntConstant(module.get(), "NESTING_LIMIT", JsonWrapper::kNestingLimit) < 0 ||
      PyModule_AddIntConstant(module.get(), "STACK_MARGIN", static_cast<long>(KORA::StackRoom::kMargin)) < 0 ||
      PyModule_AddStringConstant(module.get(), "MODULE_NAME", kModuleName) < 0 ||
      PyModule_AddIntConstant(module.get(), "ERRORS_IN_FULL", kErrorsInFull) < 0 ||
      !AddSpillCountsType(module.get()) || !AddSeedValuesType(module.get()) || !AddCountsType(module.get()) ||
      !AddBlockSeeding(module.get()) || !AddModuleChain(module.get()) || !AddMemberCompressor(module.get()) ||
      !AddGzipReading(module.get())) {
    return nullptr;
  }
  return module.release();
}
