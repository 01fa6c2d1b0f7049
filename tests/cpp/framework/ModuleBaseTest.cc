// ModuleBase: keeps the class name and forwards birth and death to the hooks.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/interfaces/ModuleBase.hh"

namespace {

// Records the hook calls in a log owned by the test, which must outlive the module, since the
// destructor writes to it as well.
class RecordingModule : public KORA::ModuleBase {
 public:
  explicit RecordingModule(std::vector<std::string>* log)
      : KORA::ModuleBase("RecordingModule"), _log(log) {}
  ~RecordingModule() override { _log->push_back("destroyed"); }

 protected:
  void _birth(const std::string& datacards) override {
    // Throws before logging, so a failed birth leaves no entry.
    if (datacards == "fail") {
      throw std::runtime_error("birth failed");
    }
    _log->push_back("birth " + datacards);
  }
  void _death() override { _log->push_back("death"); }

 private:
  std::vector<std::string>* _log;
};

TEST(ModuleBase, ForwardsToTheHooksThroughTheInterface) {
  std::vector<std::string> log;
  std::unique_ptr<KORA::IModule> module(new RecordingModule(&log));
  // GetClassName is called on ModuleBase, while the other calls go through the IModule pointer.
  EXPECT_EQ(dynamic_cast<KORA::ModuleBase&>(*module).GetClassName(), "RecordingModule");
  module->birth("{\"a\":1}");
  module->death();
  // An exception from the hook must reach the caller with its type unchanged.
  EXPECT_THROW(module->birth("fail"), std::runtime_error);
  // Destroys the module through the interface pointer before the log is compared, so "destroyed"
  // appears only if the destructor is virtual.
  module.reset();
  EXPECT_EQ(log, (std::vector<std::string>{"birth {\"a\":1}", "death", "destroyed"}));
}

}  // namespace
