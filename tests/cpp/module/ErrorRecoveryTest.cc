// The error recovery of the map base: the failed spill comes back as a new
// Data carrying the error record, on an empty spill when there is no usable one.
#include "ModuleTestSupport.h"  // first: it includes Python.h

#include <stdexcept>
#include <typeinfo>

#include <json/value.h>

#include "framework/api/Exception.hh"
#include "framework/interfaces/DataStructure/ReconEvent.hh"
#include "framework/interfaces/DataStructure/Spill.hh"
#include "map/MapCppTrackerPRSeed/MapCppTrackerPRSeed.hh"

namespace {

using KORA::Data;
using ModuleTest::StreamCapture;

class ErrorRecovery : public ::testing::Test {
 protected:
  /// The error records of the module in `data`'s spill.
  static Json::Value Records(const Data& data) {
    const Json::Value& errors = data.GetSpill()->GetErrors();
    const std::string key = "MapCppTrackerPRSeed";
    const Json::Value* records = errors.find(key.data(), key.data() + key.size());
    return records != nullptr ? *records : Json::Value();
  }

  /// Whether `data`'s spill holds nothing but error records.
  static bool OnlyErrors(const Data& data) {
    const KORA::Spill& spill = *data.GetSpill();
    return !spill.HasDaqEventType() && !spill.HasRunNumber() && spill.GetReconEvents() == nullptr;
  }

  KORA::MapCppTrackerPRSeed _mapper;
  std::runtime_error _error{"processing failed"};
};

TEST_F(ErrorRecovery, NullAddressGivesAPlainStdExceptionAndPrintsNothing) {
  StreamCapture err(std::cerr);
  try {
    _mapper.HandleException(nullptr, &_error, "MapCppTrackerPRSeed");
    FAIL() << "no exception";
  } catch (const std::exception& exc) {
    EXPECT_EQ(typeid(exc), typeid(std::exception));
  }
  EXPECT_EQ(err.str(), "");
}

TEST_F(ErrorRecovery, NoDataGivesAnEmptySpillWithTheRecord) {
  Data* data = nullptr;
  _mapper.HandleException(&data, &_error, "MapCppTrackerPRSeed");
  std::unique_ptr<Data> result(data);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(OnlyErrors(*result));
  const Json::Value records = Records(*result);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].get("message", "").asString(), "processing failed");
  EXPECT_EQ(records[0].get("type", "").asString(), "std::runtime_error");
}

TEST_F(ErrorRecovery, ProcessedSpillIsCarriedOverIntoANewDataAndRecordsAccumulate) {
  std::unique_ptr<Data> input = ModuleTest::MakeData("physics_event", {{true, {{1, 2, 3, 4, 5, 10, 1, -1}}, {}}});
  _mapper.process(input.get());
  Data* data = input.release();  // handed over to the recovery
  const Data* old = data;
  KORA::Exceptions::Exception kora_error(KORA::Exceptions::recoverable, "mapper failed",
                                         "Test::Location");
  _mapper.HandleException(&data, &kora_error, "MapCppTrackerPRSeed");
  ASSERT_NE(data, nullptr);
  EXPECT_NE(data, old);
  _mapper.HandleException(&data, &_error, "MapCppTrackerPRSeed");
  std::unique_ptr<Data> result(data);

  EXPECT_EQ(result->GetSpill()->GetDaqEventType(), "physics_event");
  EXPECT_EQ(result->GetSpill()->GetRunNumber(), 7);
  KORA::SciFiEvent* scifi = ModuleTest::ScifiEventOf(*result, 0);
  ASSERT_EQ(scifi->seeds().size(), 1u);
  EXPECT_EQ(scifi->seeds()[0]->getSourceTrack(), scifi->helical_tracks()[0]);
  const Json::Value records = Records(*result);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].get("message", "").asString(), "mapper failed");
  EXPECT_EQ(records[0].get("location", "").asString(), "Test::Location");
  EXPECT_EQ(records[1].get("message", "").asString(), "processing failed");
}

TEST_F(ErrorRecovery, DataThatCannotBeWrittenAsJsonGivesAnEmptySpillSilently) {
  std::unique_ptr<Data> input = ModuleTest::MakeData("physics_event", {});
  input->GetSpill()->GetReconEvents()->push_back(nullptr);  // the writer refuses it
  Data* data = input.release();
  StreamCapture err(std::cerr);
  _mapper.HandleException(&data, &_error, "MapCppTrackerPRSeed");
  std::unique_ptr<Data> result(data);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(OnlyErrors(*result));
  EXPECT_EQ(Records(*result).size(), 1u);
  EXPECT_EQ(err.str(), "");
}

// The recovery's own failure (here: the recorded document cannot be read back,
// as the message of its record is no UTF-8) is reported once and passes on;
// the caller's pointer no longer points at the destroyed Data.
TEST_F(ErrorRecovery, FailureOfTheRecoveryIsReportedOnceAndPropagates) {
  std::unique_ptr<Data> input = ModuleTest::MakeData("physics_event", {});
  Data* data = input.release();
  std::runtime_error latin1("caf\xe9");
  StreamCapture err(std::cerr);
  try {
    _mapper.HandleException(&data, &latin1, "MapCppTrackerPRSeed");
    FAIL() << "no exception";
  } catch (const KORA::Exceptions::Exception& exc) {
    EXPECT_EQ(std::string(exc.what()).rfind("#/errors/MapCppTrackerPRSeed/0/message: invalid UTF-8", 0), 0u)
        << exc.what();
  }
  EXPECT_EQ(err.str(), "Unhandled exception\n");
  EXPECT_EQ(data, nullptr);
}

}  // namespace
