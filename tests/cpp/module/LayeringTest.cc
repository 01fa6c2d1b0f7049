// The layering of a map module: calls through the interfaces reach the
// module's hooks, and exceptions pass through the map base untouched.
#include "ModuleTestSupport.h"  // first: it includes Python.h

#include <stdexcept>

#include "framework/api/IMap.hh"
#include "framework/api/IModule.hh"
#include "framework/api/MapBase.hh"

namespace {

using KORA::Data;

/// Records every call of its hooks and its destruction; its processing
/// throws when asked to, and records the address of the thrown object.
class RecordingMap : public KORA::MapBase<Data> {
 public:
  explicit RecordingMap(std::vector<std::string>* log, bool throw_in_process = false)
      : MapBase<Data>("RecordingMap"), _log(log), _throw(throw_in_process) {}
  ~RecordingMap() override { _log->push_back("~RecordingMap"); }

  mutable const std::exception* thrown = nullptr;

 protected:
  void _birth(const std::string& datacards) override { _log->push_back("_birth " + datacards); }
  void _death() override { _log->push_back("_death"); }
  void _process(Data* data) const override {
    _log->push_back("_process " + std::to_string(reinterpret_cast<std::uintptr_t>(data)));
    if (_throw) {
      try {
        throw std::out_of_range("index 3");
      } catch (const std::exception& exc) {
        thrown = &exc;
        throw;  // the same object goes on
      }
    }
  }

 private:
  std::vector<std::string>* _log;
  bool _throw;
};

TEST(Layering, CallsThroughTheInterfacesReachTheModuleHooksOnce) {
  std::vector<std::string> log;
  Data data;
  KORA::IModule* module = new RecordingMap(&log);
  auto* map = dynamic_cast<KORA::IMap<Data>*>(module);
  ASSERT_NE(map, nullptr);

  module->birth("cards");
  map->process(&data);
  module->death();
  delete module;  // through the interface: the module's destructor runs

  const std::vector<std::string> expected = {
      "_birth cards", "_process " + std::to_string(reinterpret_cast<std::uintptr_t>(&data)),
      "_death", "~RecordingMap"};
  EXPECT_EQ(log, expected);
}

TEST(Layering, AnExceptionFromProcessingLeavesProcessAsTheSameObject) {
  std::vector<std::string> log;
  RecordingMap module(&log, true);
  KORA::IMap<Data>& map = module;
  Data data;
  try {
    map.process(&data);
    FAIL() << "no exception";
  } catch (const std::out_of_range& exc) {
    EXPECT_EQ(&exc, module.thrown);
    EXPECT_STREQ(exc.what(), "index 3");
  }
  EXPECT_EQ(log.size(), 1u);
  EXPECT_EQ(module.GetClassName(), "RecordingMap");
}

}  // namespace
