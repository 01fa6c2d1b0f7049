#ifndef ROOT_TLibraryMap
#define ROOT_TLibraryMap

#include <string>

/// The library map: which shared library provides which class or namespace,
/// read from the map files ("<library>.rootmap") that the build puts beside
/// the libraries, so that a class can be found by name before any code has
/// loaded its library.
///
/// A map file holds lines "[ libName.so ]" naming a library (a path relative
/// to the map file's directory, or an absolute one), each followed by the
/// lines "class A::B" and "namespace A" of what that library registers in
/// TClassTable when it is loaded; "#" begins a comment. Other lines are
/// ignored.
///
/// Not thread-safe: callers hold the Python interpreter's lock.
class TLibraryMap {
 public:
  /// Reads every map file in `directory` (nothing when there is none or the
  /// directory does not exist). A directory is read once; later calls with
  /// the same directory do nothing.
  static void AddDirectory(const std::string& directory);

  /// Loads (RTLD_NOW | RTLD_GLOBAL) every library that the maps read so far
  /// give for `name`: for the class or namespace `name` itself, for a class
  /// inside the namespace `name`, or for a namespace that `name` lies in.
  /// Each library is tried once for the life of the process; a library the
  /// process had loaded already is loaded again at no cost. Returns the
  /// number of libraries loaded by this call; when one cannot be loaded,
  /// `error` gets its path and the loader's reason (and is left empty
  /// otherwise).
  static int Load(const std::string& name, std::string& error);
};

#endif
