// The native seeding alone: MapCppTrackerPRSeed::process on Data already in
// memory, against reading the same spills from their JSON text
// (JsonWrapper::StringToJson and JsonCppSpillConverter), on one core.
//
// Usage: seeding_bench INPUT [REPEAT]   (plain JSON lines)
// Prints one line: "spills N seeds S seed_seconds T read_seconds R", the best
// of REPEAT (default 5) passes over the spills for each figure.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "framework/interfaces/Converter/JsonCppSpillConverter.hh"
#include "framework/interfaces/DataStructure/Data.hh"
#include "framework/interfaces/DataStructure/SciFiEvent.hh"
#include "framework/interfaces/JsonWrapper.hh"
#include "map/MapCppTrackerPRSeed/MapCppTrackerPRSeed.hh"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

long SeedsOf(const KORA::Data& data) {
  long seeds = 0;
  if (const auto* events = data.GetSpill()->GetReconEvents()) {
    for (const KORA::ReconEvent* event : *events) {
      if (event->GetSciFiEvent() != nullptr) {
        seeds += static_cast<long>(event->GetSciFiEvent()->seeds().size());
      }
    }
  }
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: seeding_bench INPUT [REPEAT]\n";
    return 2;
  }
  const int repeat = argc == 3 ? std::max(1, std::stoi(argv[2])) : 5;
  std::ifstream input(argv[1], std::ios::binary);
  if (!input) {
    std::cerr << "seeding_bench: cannot read " << argv[1] << "\n";
    return 2;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(input, line);) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) lines.push_back(line);
  }

  const KORA::JsonCppSpillConverter reader;
  // The read from JSON: text to document to Data, as process() reads a text.
  double read_seconds = 1e300;
  std::vector<std::unique_ptr<KORA::Data>> spills(lines.size());
  for (int pass = 0; pass < repeat; ++pass) {
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const Json::Value document = JsonWrapper::StringToJson(lines[i]);
      spills[i].reset(reader.convert(&document));
    }
    read_seconds = std::min(read_seconds, Seconds(start));
  }

  // The seeding: each pass seeds fresh copies, made outside the timing.
  std::cout.setstate(std::ios::failbit);  // the mapper's "No recon events found"
  const KORA::MapCppTrackerPRSeed mapper;
  double seed_seconds = 1e300;
  long seeds = 0;
  for (int pass = 0; pass < repeat; ++pass) {
    std::vector<KORA::Data> copies;
    copies.reserve(spills.size());
    for (const auto& spill : spills) copies.push_back(*spill);
    const Clock::time_point start = Clock::now();
    for (KORA::Data& data : copies) mapper.process(&data);
    seed_seconds = std::min(seed_seconds, Seconds(start));
    seeds = 0;
    for (const KORA::Data& data : copies) seeds += SeedsOf(data);
  }
  std::cout.clear();
  std::cout << "spills " << lines.size() << " seeds " << seeds << " seed_seconds " << seed_seconds
            << " read_seconds " << read_seconds << std::endl;
  return 0;
}
