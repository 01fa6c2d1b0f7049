// Copying and deleting a Data alone: what a map module's process() pays for
// each of its copies of a spill, on one core.
//
// Usage: copy_bench INPUT [REPEAT]   (plain JSON lines)
// Prints one line: "spills N copy_seconds T", the best of REPEAT (default 5)
// passes, each of which copies every spill once and deletes the copy. Under
// callgrind, the instructions of one copy and deletion are the difference
// between two REPEAT counts over the spills times the extra passes.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "framework/interfaces/Converter/JsonCppSpillConverter.hh"
#include "framework/interfaces/DataStructure/Data.hh"
#include "framework/interfaces/JsonWrapper.hh"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: copy_bench INPUT [REPEAT]\n";
    return 2;
  }
  const int repeat = argc == 3 ? std::max(1, std::stoi(argv[2])) : 5;
  std::ifstream input(argv[1], std::ios::binary);
  if (!input) {
    std::cerr << "copy_bench: cannot read " << argv[1] << "\n";
    return 2;
  }
  const KORA::JsonCppSpillConverter reader;
  std::vector<std::unique_ptr<KORA::Data>> spills;
  for (std::string line; std::getline(input, line);) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const Json::Value document = JsonWrapper::StringToJson(line);
    spills.emplace_back(reader.convert(&document));
  }

  double best = 1e300;
  for (int pass = 0; pass < repeat; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& spill : spills) {
      const auto copy = std::make_unique<KORA::Data>(*spill);
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::cout << "spills " << spills.size() << " copy_seconds " << best << std::endl;
  return 0;
}
