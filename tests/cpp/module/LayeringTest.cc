// The layering of a map module: calls through the interfaces reach the
// module's hooks, and exceptions pass through the map base untouched.
#include "ModuleTestSupport.h"  // first: it includes Python.h

#include <cstdint>
#include <cstring>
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

#if defined(__GXX_ABI_VERSION)
/// Reads the virtual slots of the map base's operations from pointers to its
/// members: in the Itanium C++ ABI such a pointer to a virtual function holds
/// 1 + the byte offset of its slot from the virtual table's address point.
class SlotProbe : public KORA::MapBase<Data> {
 public:
  template <class Member>
  static std::ptrdiff_t Slot(Member member) {
    std::uintptr_t word = 0;
    std::memcpy(&word, &member, sizeof word);
    EXPECT_EQ(word % sizeof(void*), 1u) << "not a virtual function";
    return static_cast<std::ptrdiff_t>((word - 1) / sizeof(void*));
  }

  /// Slots of the primary virtual table, in the order the map base declares
  /// its virtual operations after the destructor.
  static std::vector<std::pair<std::string, std::ptrdiff_t>> Slots() {
    using Base = KORA::MapBase<Data>;
    return {{"birth", Slot(&Base::birth)},
            {"death", Slot(&Base::death)},
            {"_birth", Slot(&SlotProbe::_birth)},
            {"_death", Slot(&SlotProbe::_death)},
            {"process", Slot(&Base::process)},
            {"process_pyobj", Slot(&Base::process_pyobj)},
            {"_process", Slot(&SlotProbe::_process)},
            {"HandleException", Slot(&Base::HandleException)}};
  }
};

TEST(Layering, MapBaseVirtualSlotsFollowTheDeclaredOrder) {
  // The destructor takes the first two slots (complete and deleting), then
  // each operation has the next one.
  std::ptrdiff_t expected = 2;
  for (const auto& [name, slot] : SlotProbe::Slots()) {
    EXPECT_EQ(slot, expected) << name;
    ++expected;
  }
}
#endif

}  // namespace
