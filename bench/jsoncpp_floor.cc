// The floor of the pipeline's serial cost in the framework's JSON library: read
// spills as JSON lines, parse each with JsonCpp's own reader and write it back
// with JsonCpp's own writer, with the settings of JsonWrapper (JsonToString's
// writer, StringToJson's reader before it parsed through rapidjson), one line a
// spill, and nothing else.
//
// Usage: jsoncpp_floor INPUT OUTPUT   (plain text; "-" for standard input or output)
// Prints, on standard error, the spills done and the seconds the loop took.

#include <chrono>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <json/reader.h>
#include <json/writer.h>

#include "framework/interfaces/JsonWrapper.hh"

namespace {

bool IsBlank(const std::string& line) {
  return line.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: jsoncpp_floor INPUT OUTPUT\n";
    return 2;
  }
  const std::string input_path = argv[1];
  const std::string output_path = argv[2];
  std::unique_ptr<std::ifstream> input_file;
  std::unique_ptr<std::ofstream> output_file;
  if (input_path != "-") {
    input_file = std::make_unique<std::ifstream>(input_path, std::ios::binary);
    if (!*input_file) {
      std::cerr << "jsoncpp_floor: cannot read " << input_path << "\n";
      return 2;
    }
  }
  if (output_path != "-") {
    output_file = std::make_unique<std::ofstream>(output_path, std::ios::binary);
    if (!*output_file) {
      std::cerr << "jsoncpp_floor: cannot write " << output_path << "\n";
      return 2;
    }
  }
  std::istream& input = input_file ? *input_file : std::cin;
  std::ostream& output = output_file ? *output_file : std::cout;

  Json::CharReaderBuilder reader_builder;
  reader_builder["allowSpecialFloats"] = true;
  reader_builder["failIfExtra"] = true;
  reader_builder["stackLimit"] = JsonWrapper::kNestingLimit;
  reader_builder["collectComments"] = false;
  const std::unique_ptr<Json::CharReader> reader(reader_builder.newCharReader());
  Json::StreamWriterBuilder writer_builder;
  writer_builder["indentation"] = "";
  writer_builder["commentStyle"] = "None";
  writer_builder["precision"] = 17;
  writer_builder["precisionType"] = "significant";
  writer_builder["useSpecialFloats"] = true;
  writer_builder["emitUTF8"] = false;
  const std::unique_ptr<Json::StreamWriter> writer(writer_builder.newStreamWriter());

  const auto start = std::chrono::steady_clock::now();
  long spills = 0;
  long failures = 0;
  std::string line;
  while (std::getline(input, line)) {
    if (IsBlank(line)) continue;
    ++spills;
    Json::Value document;
    std::string errors;
    bool parsed = false;
    try {
      parsed = reader->parse(line.data(), line.data() + line.size(), &document, &errors);
    } catch (const std::exception&) {
      parsed = false;
    }
    if (!parsed) {
      ++failures;  // a line the parser refuses costs its failed parse, and writes nothing
      continue;
    }
    std::ostringstream text;
    writer->write(document, &text);
    output << text.str() << '\n';
  }
  output.flush();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::cerr << "spills " << spills << " failures " << failures << " seconds " << elapsed.count() << "\n";
  return output ? 0 : 1;
}
