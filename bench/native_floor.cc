// The native floor of the pipeline: the same job with no framework at all.
// Reads spills as JSON lines into rapidjson's DOM, gives every SciFi event of
// a physics spill the seeds MapCppTrackerPRSeed gives it (the same state
// vectors, covariances, tracker numbers, algorithm flags and track
// references), and writes every spill back as one line, every number with
// std::to_chars (shortest round trip). Its output equals the pipeline's as
// parsed values (run_benchmarks.py checks it); its text differs (member
// order, number form).
//
// Usage: native_floor INPUT OUTPUT   (plain text; "-" for standard input or output)
// Prints, on standard error, the spills done and the seconds the loop took.

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <rapidjson/document.h>

namespace {

using rapidjson::Value;

// Integers are tried before doubles, so a value keeps its kind: up to the signed 64-bit maximum it
// goes through GetInt64, above that through GetUint64, and only the rest is formatted as a double.
// The buffer of 32 characters holds the longest result of each branch (20 for an integer, 24 for a
// shortest double), which is why the error code of to_chars is not looked at.
void WriteNumber(const Value& value, std::string& out) {
  char digits[32];
  std::to_chars_result result{};
  if (value.IsInt64()) {
    result = std::to_chars(digits, digits + sizeof digits, value.GetInt64());
  } else if (value.IsUint64()) {
    result = std::to_chars(digits, digits + sizeof digits, value.GetUint64());
  } else {
    const double number = value.GetDouble();
    // to_chars would print "nan" and "inf"; these spellings are the ones that the parse flags in
    // main() accept, so such a value can be read back.
    if (std::isnan(number)) {
      out += "NaN";
      return;
    }
    if (std::isinf(number)) {
      out += number > 0 ? "Infinity" : "-Infinity";
      return;
    }
    result = std::to_chars(digits, digits + sizeof digits, number);
    // A double that prints as an integer gets a fraction, so that it reads back as a double.
    bool integral = true;
    // 100.0 comes out of to_chars as "100" and becomes "100.0", while "2.5e-07" and "1e+23"
    // already show a fraction or an exponent and stay as they are.
    for (const char* c = digits; c != result.ptr; ++c) {
      if (*c == '.' || *c == 'e') integral = false;
    }
    out.append(digits, result.ptr);
    if (integral) out += ".0";
    return;
  }
  out.append(digits, result.ptr);
}

void WriteString(const char* text, std::size_t length, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < length; ++i) {
    // Where char is signed, a byte from 0x80 up would be negative, pass the test for control
    // characters and index kHex out of range.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// Appends to `out` without clearing it, recursing once per nesting level, so stack use grows with
// the depth of the document. Members are written in the order in which they are stored.
void Write(const Value& value, std::string& out) {
  switch (value.GetType()) {
    case rapidjson::kNullType: out += "null"; break;
    case rapidjson::kFalseType: out += "false"; break;
    case rapidjson::kTrueType: out += "true"; break;
    case rapidjson::kNumberType: WriteNumber(value, out); break;
    case rapidjson::kStringType: WriteString(value.GetString(), value.GetStringLength(), out); break;
    case rapidjson::kArrayType: {
      out += '[';
      bool first = true;
      for (const Value& element : value.GetArray()) {
        if (!first) out += ',';
        first = false;
        Write(element, out);
      }
      out += ']';
      break;
    }
    case rapidjson::kObjectType: {
      out += '{';
      bool first = true;
      for (const auto& member : value.GetObject()) {
        if (!first) out += ',';
        first = false;
        WriteString(member.name.GetString(), member.name.GetStringLength(), out);
        out += ':';
        Write(member.value, out);
      }
      out += '}';
      break;
    }
  }
}

// The member must exist and hold a number, since operator[] and GetDouble only assert this. An
// integer such as 3 is accepted and converted to 3.0.
double Number(const Value& object, const char* name) { return object[name].GetDouble(); }

/// A seed as MapCppTrackerPRSeed makes it from the track `track` at `path`.
Value Seed(const Value& track, bool helical, const std::string& path,
           rapidjson::Document::AllocatorType& allocator) {
  const Value& position = track["position"];
  const Value& momentum = track["momentum"];
  // Helical tracks fill five entries (x, px, y, py, charge/pz), straight ones four (x, px/pz, y,
  // py/pz); `size` tells the loops below how many are set.
  double state[5];
  int size = 0;
  if (helical) {
    state[0] = Number(position, "x");
    state[1] = Number(momentum, "x");
    state[2] = Number(position, "y");
    state[3] = Number(momentum, "y");
    // The charge must be stored as a JSON integer. With charge -1 and pz 200 the entry is -0.005.
    state[4] = static_cast<double>(track["charge"].GetInt()) / Number(momentum, "z");
    size = 5;
  } else {
    state[0] = Number(position, "x");
    state[1] = Number(momentum, "x") / Number(momentum, "z");
    state[2] = Number(position, "y");
    state[3] = Number(momentum, "y") / Number(momentum, "z");
    size = 4;
  }
  // Indexed by row in the order of `state`, so 2.5e-07 belongs to charge/pz.
  const double helical_diagonal[5] = {100.0, 100.0, 100.0, 100.0, 2.5e-07};
  const double straight_diagonal[4] = {100.0, 100.0, 100.0, 1.0};
  const double* diagonal = helical ? helical_diagonal : straight_diagonal;
  Value seed(rapidjson::kObjectType);
  Value state_vector(rapidjson::kArrayType);
  Value covariance(rapidjson::kArrayType);
  for (int row = 0; row < size; ++row) {
    state_vector.PushBack(state[row], allocator);
    Value cells(rapidjson::kArrayType);
    for (int column = 0; column < size; ++column) {
      cells.PushBack(row == column ? diagonal[row] : 0.0, allocator);
    }
    // PushBack moves the row and leaves `cells` null, hence a new array for each row.
    covariance.PushBack(cells, allocator);
  }
  Value reference(rapidjson::kObjectType);
  // The path is copied into the document's allocator because the caller's string is a temporary;
  // the member names are literals and are stored by reference.
  reference.AddMember("$ref", Value(path.c_str(), static_cast<rapidjson::SizeType>(path.size()), allocator),
                      allocator);
  seed.AddMember("tracker", Value(track["tracker"].GetInt()), allocator);
  seed.AddMember("algorithm", Value(helical ? 1 : 0), allocator);
  seed.AddMember("state_vector", state_vector, allocator);
  seed.AddMember("covariance", covariance, allocator);
  seed.AddMember("pr_track", reference, allocator);
  return seed;
}

// Changes the spill in place. One that is not a physics event, or has no array of events, is left
// untouched, and main() still writes it.
void SeedSpill(rapidjson::Document& spill) {
  const auto type = spill.FindMember("daq_event_type");
  if (type == spill.MemberEnd() || !type->value.IsString() ||
      std::string(type->value.GetString()) != "physics_event") {
    return;
  }
  const auto events = spill.FindMember("recon_events");
  if (events == spill.MemberEnd() || !events->value.IsArray()) return;
  // The new values become part of this document, so their memory has to come from its own
  // allocator.
  auto& allocator = spill.GetAllocator();
  for (rapidjson::SizeType i = 0; i < events->value.Size(); ++i) {
    Value& event = events->value[i];
    const auto scifi = event.FindMember("scifi_event");
    if (scifi == event.MemberEnd() || !scifi->value.IsObject()) continue;
    Value seeds(rapidjson::kArrayType);
    const std::string base = "#/recon_events/" + std::to_string(i) + "/scifi_event/";
    // Helical seeds come before straight ones. The third helical track of the first event gets the
    // reference "#/recon_events/0/scifi_event/helical_tracks/2".
    for (const bool helical : {true, false}) {
      const char* list = helical ? "helical_tracks" : "straight_tracks";
      const auto tracks = scifi->value.FindMember(list);
      if (tracks == scifi->value.MemberEnd()) continue;
      for (rapidjson::SizeType j = 0; j < tracks->value.Size(); ++j) {
        seeds.PushBack(Seed(tracks->value[j], helical, base + list + "/" + std::to_string(j), allocator),
                       allocator);
      }
    }
    // An existing list is replaced even when no seed was made, so it ends up empty; without one, a
    // member is added only if there is a seed to store.
    const auto old = scifi->value.FindMember("seeds");
    if (old != scifi->value.MemberEnd()) {
      old->value = seeds;
    } else if (!seeds.Empty()) {
      scifi->value.AddMember("seeds", seeds, allocator);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: native_floor INPUT OUTPUT\n";
    return 2;
  }
  std::ifstream input_file;
  std::ofstream output_file;
  if (std::string(argv[1]) != "-") input_file.open(argv[1], std::ios::binary);
  if (std::string(argv[2]) != "-") output_file.open(argv[2], std::ios::binary);
  std::istream& input = input_file.is_open() ? input_file : std::cin;
  std::ostream& output = output_file.is_open() ? output_file : std::cout;
  if (!input || !output) {
    std::cerr << "native_floor: cannot open " << argv[1] << " or " << argv[2] << "\n";
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  long spills = 0, failures = 0;
  // Both strings are reused for every spill, so their capacity is kept between lines.
  std::string line, text;
  while (std::getline(input, line)) {
    if (line.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    ++spills;
    rapidjson::Document spill;
    // Full precision gives the correctly rounded double, without which the shortest round-trip
    // output could differ from the input's value.
    spill.Parse<rapidjson::kParseNanAndInfFlag | rapidjson::kParseFullPrecisionFlag>(line.c_str());
    if (spill.HasParseError() || !spill.IsObject()) {
      // A refused line writes nothing but still counts as a spill: ten lines with two refused give
      // "spills 10 failures 2" and eight lines of output.
      ++failures;
      continue;
    }
    SeedSpill(spill);
    text.clear();
    Write(spill, text);
    text += '\n';
    output.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  // Flushed before the clock is read, so that the time includes handing over the buffered output.
  output.flush();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::cerr << "spills " << spills << " failures " << failures << " seconds " << elapsed.count() << "\n";
  // The exit status reflects the output stream only; refused lines show up in the printed count.
  return output ? 0 : 1;
}
