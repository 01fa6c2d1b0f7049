/*
 * Finds and opens the shared libraries that provide a class or namespace. AddDirectory parses the
 * .rootmap files of a directory into one process-wide list, and Load walks that list in reading
 * order, so a directory has to be added before its names can be resolved.
 */
#include "TLibraryMap.h"

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <vector>

namespace {

/// One line "class X" or "namespace X" of a map, with its library's path.
struct Mapping {
  std::string name;
  std::string library;
};

struct Maps {
  std::set<std::string> directories;
  std::vector<Mapping> mappings;
  std::set<std::string> tried_libraries;
};

/// Never destroyed: looked up while the process ends.
Maps& TheMaps() {
  static auto* maps = new Maps();
  return *maps;
}

std::string Trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

void ReadMapFile(const std::filesystem::path& file, std::vector<Mapping>& mappings) {
  std::ifstream in(file);
  std::string line;
  std::string library;
  while (std::getline(in, line)) {
    line = Trimmed(line.substr(0, line.find('#')));
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      const std::filesystem::path named = Trimmed(line.substr(1, line.size() - 2));
      // A relative library path is taken from the map's own directory: "[../lib/libX.so]" in
      // /a/b/x.rootmap gives /a/lib/libX.so.
      library = (named.is_absolute() ? named : file.parent_path() / named).lexically_normal().string();
      continue;
    }
    for (const char* keyword : {"class ", "namespace "}) {
      const std::string prefix = keyword;
      // Entries ahead of the first "[library]" line have no library to belong to and are dropped.
      if (!library.empty() && line.compare(0, prefix.size(), prefix) == 0) {
        mappings.push_back(Mapping{Trimmed(line.substr(prefix.size())), library});
      }
    }
  }
}

/// Whether `inner` is `outer` or lies inside the scope `outer`.
bool IsWithin(const std::string& inner, const std::string& outer) {
  // The "::" test keeps to whole scope names: "KORA::Data" lies within "KORA", "KORAX" does not.
  return inner.compare(0, outer.size(), outer) == 0 &&
         (inner.size() == outer.size() || inner.compare(outer.size(), 2, "::") == 0);
}

}  // namespace

void TLibraryMap::AddDirectory(const std::string& directory) {
  Maps& maps = TheMaps();
  std::error_code failure;
  // Normalising makes /a/python/../lib and /a/lib one key, so a directory's maps are read only
  // once.
  const std::string key = std::filesystem::absolute(directory, failure).lexically_normal().string();
  if (failure || !maps.directories.insert(key).second) {
    return;
  }
  std::set<std::filesystem::path> files;  // sorted: the same order on every run
  for (std::filesystem::directory_iterator it(key, failure), end; !failure && it != end;
       it.increment(failure)) {
    if (it->path().extension() == ".rootmap") files.insert(it->path());
  }
  for (const auto& file : files) {
    ReadMapFile(file, maps.mappings);
  }
}

int TLibraryMap::Load(const std::string& name, std::string& error) {
  error.clear();
  Maps& maps = TheMaps();
  int loaded = 0;
  for (const Mapping& mapping : maps.mappings) {
    // Matching runs both ways: "KORA" selects a library listed for "KORA::Data", and "KORA::Data"
    // one listed for namespace "KORA".
    if (name.empty() || !(IsWithin(mapping.name, name) || IsWithin(name, mapping.name))) {
      continue;
    }
    // Marked before dlopen, so a library is tried once per process even if it fails, and several
    // matching entries for it count once.
    if (!maps.tried_libraries.insert(mapping.library).second) {
      continue;
    }
    if (dlopen(mapping.library.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) {
      const char* reason = dlerror();
      // The loop goes on after a failure, so `error` keeps the last one and may be set alongside a
      // positive count.
      error = mapping.library + ": " + (reason ? reason : "cannot be loaded");
      continue;
    }
    ++loaded;
  }
  return loaded;
}
