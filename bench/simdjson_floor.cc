// The simdjson floor of the pipeline: the same job as native_floor with a SIMD
// parse. Reads spills as JSON lines into simdjson's DOM (one parser, reused
// for every line, each line parsed in place in the read buffer), gives every
// SciFi event of a physics spill the seeds MapCppTrackerPRSeed gives it (the
// same state vectors, covariances, tracker numbers, algorithm flags and track
// references), and writes every spill back as one line while walking the DOM,
// every number with std::to_chars (shortest round trip). Its output equals the
// pipeline's as parsed values (run_benchmarks.py checks it); its text differs
// (number form). One core: no threads.
//
// Usage: simdjson_floor INPUT OUTPUT   (plain text; "-" for standard input or output)
// Prints, on standard error, the spills done and the seconds the loop took.

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

constexpr std::size_t kReadBytes = 1 << 20;
constexpr std::size_t kFlushBytes = 256 << 10;

// The array or object that `value`, known to be one, holds.
simdjson::dom::array Items(element value) {
  simdjson::dom::array items;
  if (value.get(items) != simdjson::SUCCESS) return {};
  return items;
}
object Fields(element value) {
  object fields;
  if (value.get(fields) != simdjson::SUCCESS) return {};
  return fields;
}

void WriteDouble(double number, std::string& out) {
  if (std::isnan(number)) {
    out += "NaN";
    return;
  }
  if (std::isinf(number)) {
    out += number > 0 ? "Infinity" : "-Infinity";
    return;
  }
  char digits[32];
  const auto result = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, result.ptr);
  // A double that prints as an integer gets a fraction, so that it reads back as a double.
  if (std::memchr(digits, '.', result.ptr - digits) == nullptr &&
      std::memchr(digits, 'e', result.ptr - digits) == nullptr) {
    out += ".0";
  }
}

template <typename Integer>
void WriteInteger(Integer number, std::string& out) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, result.ptr);
}

// Whether `text` holds a character that JSON escapes: a loop without branches, which the compiler vectorises.
bool NeedsEscape(std::string_view text) {
  bool escape = false;
  for (const char character : text) {
    const auto c = static_cast<unsigned char>(character);
    escape |= (c < 0x20) | (c == '"') | (c == '\\');
  }
  return escape;
}

void WriteString(std::string_view text, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  if (!NeedsEscape(text)) {
    out.append(text.data(), text.size());
    out += '"';
    return;
  }
  std::size_t plain = 0;  // the start of the characters not written yet, none of which needs escaping
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c != '"' && c != '\\' && c >= 0x20) continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    if (c < 0x20) {
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, sizeof escape);
    } else {
      const char escape[] = {'\\', static_cast<char>(c)};
      out.append(escape, sizeof escape);
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

void Write(element value, std::string& out) {
  switch (value.type()) {
    case element_type::NULL_VALUE: out += "null"; break;
    case element_type::BOOL: out += value.get_bool().value_unsafe() ? "true" : "false"; break;
    case element_type::INT64: WriteInteger(value.get_int64().value_unsafe(), out); break;
    case element_type::UINT64: WriteInteger(value.get_uint64().value_unsafe(), out); break;
    case element_type::DOUBLE: WriteDouble(value.get_double().value_unsafe(), out); break;
    case element_type::STRING: WriteString(value.get_string().value_unsafe(), out); break;
    case element_type::ARRAY: {
      out += '[';
      bool first = true;
      for (const element item : Items(value)) {
        if (!first) out += ',';
        first = false;
        Write(item, out);
      }
      out += ']';
      break;
    }
    case element_type::OBJECT: {
      out += '{';
      bool first = true;
      for (const auto field : Fields(value)) {
        if (!first) out += ',';
        first = false;
        WriteString(field.key, out);
        out += ':';
        Write(field.value, out);
      }
      out += '}';
      break;
    }
  }
}

/// The seed MapCppTrackerPRSeed makes of the track `track` at `path`, written to `out`. Throws
/// simdjson_error when the track lacks a member the seed needs.
void WriteSeed(element track, bool helical, const std::string& path, std::string& out) {
  const element position = track["position"];
  const element momentum = track["momentum"];
  const double x = position["x"], y = position["y"];
  const double px = momentum["x"], py = momentum["y"], pz = momentum["z"];
  double state[5];
  int size = 0;
  if (helical) {
    const int64_t charge = track["charge"];
    state[0] = x;
    state[1] = px;
    state[2] = y;
    state[3] = py;
    state[4] = static_cast<double>(static_cast<int>(charge)) / pz;
    size = 5;
  } else {
    state[0] = x;
    state[1] = px / pz;
    state[2] = y;
    state[3] = py / pz;
    size = 4;
  }
  static const double kHelicalDiagonal[5] = {100.0, 100.0, 100.0, 100.0, 2.5e-07};
  static const double kStraightDiagonal[4] = {100.0, 100.0, 100.0, 1.0};
  const double* diagonal = helical ? kHelicalDiagonal : kStraightDiagonal;
  const int64_t tracker = track["tracker"];
  out += "{\"tracker\":";
  WriteInteger(static_cast<int>(tracker), out);
  out += helical ? ",\"algorithm\":1,\"state_vector\":[" : ",\"algorithm\":0,\"state_vector\":[";
  for (int row = 0; row < size; ++row) {
    if (row > 0) out += ',';
    WriteDouble(state[row], out);
  }
  out += "],\"covariance\":[";
  for (int row = 0; row < size; ++row) {
    out += row > 0 ? ",[" : "[";
    for (int column = 0; column < size; ++column) {
      if (column > 0) out += ',';
      WriteDouble(row == column ? diagonal[row] : 0.0, out);
    }
    out += ']';
  }
  out += "],\"pr_track\":{\"$ref\":";
  WriteString(path, out);
  out += "}}";
}

/// The seeds of the SciFi event `scifi` of the recon event `index`, as a JSON array; empty when it has no
/// track.
std::string Seeds(object scifi, std::size_t index) {
  std::string seeds = "[";
  const std::string base = "#/recon_events/" + std::to_string(index) + "/scifi_event/";
  for (const bool helical : {true, false}) {
    const char* list = helical ? "helical_tracks" : "straight_tracks";
    element tracks;
    if (scifi[list].get(tracks) != simdjson::SUCCESS) continue;
    std::size_t j = 0;
    for (const element track : tracks.get_array()) {
      if (seeds.size() > 1) seeds += ',';
      WriteSeed(track, helical, base + list + "/" + std::to_string(j++), seeds);
    }
  }
  seeds += ']';
  return seeds;
}

/// The SciFi event `scifi` with its seeds replaced (or added, when there are some and it had none).
void WriteScifiEvent(object scifi, std::size_t index, std::string& out) {
  const std::string seeds = Seeds(scifi, index);
  bool replaced = false;
  out += '{';
  bool first = true;
  for (const auto field : scifi) {
    if (!first) out += ',';
    first = false;
    WriteString(field.key, out);
    out += ':';
    if (field.key == "seeds") {
      out += seeds;
      replaced = true;
    } else {
      Write(field.value, out);
    }
  }
  if (!replaced && seeds.size() > 2) {
    if (!first) out += ',';
    out += "\"seeds\":";
    out += seeds;
  }
  out += '}';
}

void WriteReconEvents(element events, std::string& out) {
  out += '[';
  std::size_t index = 0;
  for (const element event : Items(events)) {
    if (index > 0) out += ',';
    if (!event.is_object()) {
      Write(event, out);
      ++index;
      continue;
    }
    out += '{';
    bool first = true;
    for (const auto field : Fields(event)) {
      if (!first) out += ',';
      first = false;
      WriteString(field.key, out);
      out += ':';
      if (field.key == "scifi_event" && field.value.is_object()) {
        WriteScifiEvent(Fields(field.value), index, out);
      } else {
        Write(field.value, out);
      }
    }
    out += '}';
    ++index;
  }
  out += ']';
}

/// The spill `spill`, seeded when it is a physics spill with a list of recon events, written to `out`.
void WriteSeededSpill(object spill, std::string& out) {
  std::string_view type;
  element events;
  const bool physics = spill["daq_event_type"].get(type) == simdjson::SUCCESS && type == "physics_event" &&
                       spill["recon_events"].get(events) == simdjson::SUCCESS && events.is_array();
  out += '{';
  bool first = true;
  for (const auto field : spill) {
    if (!first) out += ',';
    first = false;
    WriteString(field.key, out);
    out += ':';
    if (physics && field.key == "recon_events") {
      WriteReconEvents(field.value, out);
    } else {
      Write(field.value, out);
    }
  }
  out += '}';
}

bool Blank(const char* begin, const char* end) {
  for (const char* c = begin; c != end; ++c) {
    if (*c != ' ' && *c != '\t' && *c != '\r') return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: simdjson_floor INPUT OUTPUT\n";
    return 2;
  }
  const bool from_stdin = std::string(argv[1]) == "-", to_stdout = std::string(argv[2]) == "-";
  std::FILE* input = from_stdin ? stdin : std::fopen(argv[1], "rb");
  std::FILE* output = to_stdout ? stdout : std::fopen(argv[2], "wb");
  if (input == nullptr || output == nullptr) {
    std::cerr << "simdjson_floor: cannot open " << argv[1] << " or " << argv[2] << "\n";
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  simdjson::dom::parser parser;
  // The read buffer keeps simdjson's padding after its end, so that every line is parsed where it lies.
  std::vector<char> buffer(kReadBytes + simdjson::SIMDJSON_PADDING);
  std::size_t held = 0;  // bytes of buffer holding input not yet parsed
  long spills = 0, failures = 0;
  std::string text;
  bool at_end = false, written = true;
  while (!at_end || held > 0) {
    if (!at_end) {
      if (held == buffer.size() - simdjson::SIMDJSON_PADDING) {  // a line longer than the buffer
        buffer.resize(2 * buffer.size());
      }
      const std::size_t room = buffer.size() - simdjson::SIMDJSON_PADDING - held;
      const std::size_t got = std::fread(buffer.data() + held, 1, room, input);
      held += got;
      at_end = got < room;
      std::memset(buffer.data() + held, 0, simdjson::SIMDJSON_PADDING);
    }
    std::size_t begin = 0;
    while (begin < held) {
      const char* newline = static_cast<const char*>(std::memchr(buffer.data() + begin, '\n', held - begin));
      if (newline == nullptr && !at_end) break;  // the line goes on in the next read
      const std::size_t end = newline != nullptr ? newline - buffer.data() : held;
      const char* line = buffer.data() + begin;
      if (!Blank(line, buffer.data() + end)) {
        ++spills;
        element spill;
        if (parser.parse(line, end - begin, false).get(spill) != simdjson::SUCCESS || !spill.is_object()) {
          ++failures;
        } else {
          const std::size_t mark = text.size();
          try {
            WriteSeededSpill(Fields(spill), text);
            text += '\n';
          } catch (const simdjson::simdjson_error&) {
            text.resize(mark);
            ++failures;
          }
        }
      }
      begin = end + 1;
    }
    begin = std::min(begin, held);
    std::memmove(buffer.data(), buffer.data() + begin, held - begin);
    held -= begin;
    if (text.size() >= kFlushBytes || (at_end && held == 0)) {
      written = written && std::fwrite(text.data(), 1, text.size(), output) == text.size();
      text.clear();
    }
  }
  written = written && !std::ferror(input) && std::fflush(output) == 0;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::cerr << "spills " << spills << " failures " << failures << " seconds " << elapsed.count() << "\n";
  if (!to_stdout) written = std::fclose(output) == 0 && written;
  if (!from_stdin) std::fclose(input);
  return written ? 0 : 1;
}
