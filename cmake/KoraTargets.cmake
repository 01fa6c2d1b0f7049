# Targets of the project. Sources are found by directory, so adding a concept
# (a header and a source of the same name) needs no edit here.

# --- The ROOT-compatible core: one shared library holding all of its
# process-wide state (object table, class registry, proxy type). Its Python
# symbols are resolved by the process that loads it (the interpreter, or a
# test executable that embeds one).
file(GLOB_RECURSE ROOT_CORE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/root/src/*.cc)
add_library(RootCore SHARED ${ROOT_CORE_SOURCES})
target_include_directories(RootCore PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/platform/root/include>
  $<INSTALL_INTERFACE:${KORA_INSTALL_INCLUDEDIR}/root>)
# Python's headers, without libpython: an extension module gets its symbols from the interpreter. An executable
# that links RootCore is the process that must supply them, so it links libpython (Python3::Python), kept even
# when the executable itself calls none of it (the linker drops it as unneeded otherwise).
set(KORA_IN_EXECUTABLE "$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>")
target_link_libraries(RootCore PUBLIC Python3::Module INTERFACE "$<${KORA_IN_EXECUTABLE}:Python3::Python>")
target_link_options(RootCore INTERFACE "$<${KORA_IN_EXECUTABLE}:LINKER:--no-as-needed>")
set_target_properties(RootCore PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${KORA_LIB_DIR})
# Its tables are the process's and live as long as it does: never unloaded, not even by the C library's own
# clean-up at exit (__libc_freeres, which Valgrind runs and which would leave them unreachable to its leak check).
# libKoraCpp and libKoraModuleFrame, which hold the process's services, are linked so too.
set(KORA_NEVER_UNLOADED "LINKER:-z,nodelete")
target_link_options(RootCore PRIVATE ${KORA_NEVER_UNLOADED})

# --- The layering, checked at each configure: the ROOT layer includes nothing
# of the framework built on it, and a module's code (framework/, map/)
# nothing private to the framework library.
function(kora_refuse_includes prefix)
  file(GLOB_RECURSE checked ${ARGN})
  foreach(file ${checked})
    file(STRINGS ${file} found REGEX "^#include \"${prefix}")
    if(found)
      message(FATAL_ERROR "${file}: ${found} (docs/conventions.md)")
    endif()
  endforeach()
endfunction()
kora_refuse_includes("framework/" ${PROJECT_SOURCE_DIR}/platform/root/*.h ${PROJECT_SOURCE_DIR}/platform/root/*.cc)
kora_refuse_includes("platform/" ${PROJECT_SOURCE_DIR}/framework/*.hh ${PROJECT_SOURCE_DIR}/framework/*.cc
  ${PROJECT_SOURCE_DIR}/map/*.hh ${PROJECT_SOURCE_DIR}/map/*.cc)

# --- The framework library: the event data classes and services.
file(GLOB_RECURSE KORA_CPP_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/libKoraCpp/*.cc)
add_library(KoraCpp SHARED ${KORA_CPP_SOURCES})
target_include_directories(KoraCpp PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
  $<INSTALL_INTERFACE:${KORA_INSTALL_INCLUDEDIR}>)
target_link_libraries(KoraCpp PUBLIC RootCore PkgConfig::JSONCPP)
target_link_libraries(KoraCpp PRIVATE ${CMAKE_DL_LIBS})
target_link_options(KoraCpp PRIVATE ${KORA_NEVER_UNLOADED})
target_include_directories(KoraCpp SYSTEM PRIVATE ${RAPIDJSON_INCLUDE_DIRS})
# simdjson's parse reads most spill texts (SpillTextReader), rapidjson's the rest.
target_link_libraries(KoraCpp PRIVATE simdjson::simdjson)
# It finds libRootCore beside itself, built and installed alike (the RPATH is set here, in full).
set_target_properties(KoraCpp PROPERTIES OUTPUT_NAME KoraCpp
  LIBRARY_OUTPUT_DIRECTORY ${KORA_LIB_DIR}
  BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")

# The library map of libKoraCpp, libKoraCpp.rootmap beside it: the classes that its
# sources register in TClassTable and their namespaces, so that the module
# ROOT loads the library on the first use of one of them (see TLibraryMap.h).
set(KORA_MAP_LINES "")
set(KORA_MAP_NAMESPACES "")
foreach(source ${KORA_CPP_SOURCES})
  file(STRINGS ${source} registrations REGEX "TClassRegistration<[^>]*> +[A-Za-z_0-9]+\\(\"[^\"]+\"[,)]")
  if(registrations)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  endif()
  foreach(registration ${registrations})
    string(REGEX REPLACE ".*\\(\"([^\"]+)\"[,)].*" "\\1" class_name "${registration}")
    string(APPEND KORA_MAP_LINES "class ${class_name}\n")
    string(REGEX REPLACE "::[^:]+$" "" scope "${class_name}")
    if(NOT scope STREQUAL class_name)
      list(APPEND KORA_MAP_NAMESPACES ${scope})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES KORA_MAP_NAMESPACES)
foreach(scope ${KORA_MAP_NAMESPACES})
  string(APPEND KORA_MAP_LINES "namespace ${scope}\n")
endforeach()
file(GENERATE OUTPUT ${KORA_LIB_DIR}/$<TARGET_FILE_PREFIX:KoraCpp>$<TARGET_FILE_BASE_NAME:KoraCpp>.rootmap
  CONTENT "# What $<TARGET_FILE_NAME:KoraCpp> registers in TClassTable (written by the build).\n[ $<TARGET_FILE_NAME:KoraCpp> ]\n${KORA_MAP_LINES}")

# --- The generic machinery of a map module (the map base, the Python-object processing, the converters, the
# unwrapping, the reference resolution): one shared library, libKoraModuleFrame, that every map module links,
# the project's and a user's (KORA::ModuleFrame of the package). Its Python symbols come from the process, as
# RootCore's do; it finds libKoraCpp beside itself, built and installed alike.
file(GLOB KORA_FRAME_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/framework/api/*.cc
  ${PROJECT_SOURCE_DIR}/framework/converter/*.cc
  ${PROJECT_SOURCE_DIR}/framework/python/*.cc
  ${PROJECT_SOURCE_DIR}/framework/reference/*.cc)
add_library(KoraModuleFrame SHARED ${KORA_FRAME_SOURCES})
target_link_libraries(KoraModuleFrame PUBLIC KoraCpp)
target_link_options(KoraModuleFrame PRIVATE ${KORA_NEVER_UNLOADED})
set_target_properties(KoraModuleFrame PROPERTIES EXPORT_NAME ModuleFrame
  LIBRARY_OUTPUT_DIRECTORY ${KORA_LIB_DIR}
  BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")
# The names the package gives, so that kora_add_map_module reads the same in the project and against an install.
add_library(KORA::ModuleFrame ALIAS KoraModuleFrame)

# --- The seeding mapper, compiled once and linked into its extension module and into the tests, benchmarks
# and fuzz targets that drive it directly (target_link_libraries(... MapCppTrackerPRSeedMapper)).
add_library(MapCppTrackerPRSeedMapper OBJECT ${PROJECT_SOURCE_DIR}/map/MapCppTrackerPRSeed/MapCppTrackerPRSeed.cc)
target_link_libraries(MapCppTrackerPRSeedMapper PUBLIC KoraModuleFrame)

# --- Python extension modules, put straight into build/python. They find the project's libraries beside
# themselves (build/python, or a copy of it) or in ../lib (an install; see KORA_INSTALL_PYTHONDIR). The RPATH
# is set here in full, the same in the build and the install: nothing absolute, no empty entry.
function(kora_python_module target module_name)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${module_name}
    SUFFIX ".${Python3_SOABI}.so"
    LIBRARY_OUTPUT_DIRECTORY ${KORA_PYTHON_DIR}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN;$ORIGIN/../lib")
endfunction()

kora_python_module(RootPythonModule ROOT ${PROJECT_SOURCE_DIR}/platform/root/python/ROOTModule.cc)
target_link_libraries(RootPythonModule PRIVATE RootCore)
# The layer's private headers (PyOwned.h) sit beside its sources.
target_include_directories(RootPythonModule PRIVATE ${PROJECT_SOURCE_DIR}/platform/root/src)

# The seeding module, _MapCppTrackerPRSeed, built as a user's map module is (cmake/KoraMapModule.cmake) and
# installed into the install's python/.
set(KORA_LIBRARY_DIR ${KORA_LIB_DIR})
set(KORA_INSTALLED_LIBRARY_DIR ${CMAKE_INSTALL_PREFIX}/${KORA_INSTALL_LIBDIR})
include(${PROJECT_SOURCE_DIR}/cmake/KoraMapModule.cmake)
kora_add_map_module(MapCppTrackerPRSeed SOURCES ${PROJECT_SOURCE_DIR}/map/MapCppTrackerPRSeed/ModuleInit.cc
  OUTPUT_DIRECTORY ${KORA_PYTHON_DIR} INSTALL_DESTINATION ${KORA_INSTALL_PYTHONDIR})
target_link_libraries(MapCppTrackerPRSeed PRIVATE MapCppTrackerPRSeedMapper)

# The package's native conversions and seeding engine, KORA._converter, inside build/python/KORA: every
# source of python/KORA/native/ but the process calls, which are KORA._process, built without the framework.
set(KORA_PROCESS_SOURCES ${PROJECT_SOURCE_DIR}/python/KORA/native/ProcessModule.cc
  ${PROJECT_SOURCE_DIR}/python/KORA/native/ProcessCalls.cc)
file(GLOB KORA_CONVERTER_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/python/KORA/native/*.cc)
list(REMOVE_ITEM KORA_CONVERTER_SOURCES ${KORA_PROCESS_SOURCES})
kora_python_module(KoraConverterModule _converter ${KORA_CONVERTER_SOURCES})
set_target_properties(KoraConverterModule PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${KORA_PYTHON_DIR}/KORA
  INSTALL_RPATH "$ORIGIN/..;$ORIGIN/../../lib")
# libdeflate makes a compressed OUTPUT's members (GzipMembers.cc); ISA-L's igzip inflates a gzip INPUT
# (GzipInput.cc).
find_library(KORA_ISAL_LIBRARY isal REQUIRED)
target_link_libraries(KoraConverterModule PRIVATE KoraModuleFrame KoraCpp PkgConfig::LIBDEFLATE ${KORA_ISAL_LIBRARY})
kora_python_module(KoraProcessModule _process ${KORA_PROCESS_SOURCES})
set_target_properties(KoraProcessModule PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${KORA_PYTHON_DIR}/KORA)
target_include_directories(KoraProcessModule PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(KoraProcessModule PRIVATE Python3::Module)

# --- The Python package KORA: its .py files, copied into build/python and byte-compiled there, so that a
# run does not compile them again each time where bytecode is not written (PYTHONDONTWRITEBYTECODE).
# KORA._version is written here from the project's version.
file(GLOB_RECURSE KORA_PACKAGE_FILES CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/python
  ${PROJECT_SOURCE_DIR}/python/KORA/*.py)
set(KORA_GENERATED_PYTHON_DIR ${CMAKE_BINARY_DIR}/generated/python)
configure_file(${PROJECT_SOURCE_DIR}/cmake/_version.py.in ${KORA_GENERATED_PYTHON_DIR}/KORA/_version.py @ONLY)
set(KORA_PACKAGE_OUTPUTS)
foreach(package_file ${KORA_PACKAGE_FILES} KORA/_version.py)
  if(package_file STREQUAL "KORA/_version.py")
    set(package_source ${KORA_GENERATED_PYTHON_DIR}/${package_file})
  else()
    set(package_source ${PROJECT_SOURCE_DIR}/python/${package_file})
  endif()
  add_custom_command(OUTPUT ${KORA_PYTHON_DIR}/${package_file}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${package_source} ${KORA_PYTHON_DIR}/${package_file}
    COMMAND ${Python3_EXECUTABLE} -m py_compile ${KORA_PYTHON_DIR}/${package_file}
    DEPENDS ${package_source})
  list(APPEND KORA_PACKAGE_OUTPUTS ${KORA_PYTHON_DIR}/${package_file})
endforeach()
add_custom_target(KoraPythonPackage ALL DEPENDS ${KORA_PACKAGE_OUTPUTS})

# --- The command kora-seed: the pipeline with the interpreter of this build, importing the build's (or the
# install's) python directory found relative to the command itself. One in build/bin, one for the install.
function(kora_seed_command output bin_dir python_dir)
  kora_command(kora-seed ${output} ${bin_dir} ${python_dir})
endfunction()
# kora-run, the same for a chain of modules (--module), written from cmake/kora-run.in beside kora-seed.
function(kora_command template output bin_dir python_dir)
  file(RELATIVE_PATH KORA_COMMAND_PYTHON_DIR /prefix/${bin_dir} /prefix/${python_dir})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${template}.in ${output} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()
file(RELATIVE_PATH KORA_BUILD_BIN_RELATIVE ${CMAKE_BINARY_DIR} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
file(RELATIVE_PATH KORA_BUILD_PYTHON_RELATIVE ${CMAKE_BINARY_DIR} ${KORA_PYTHON_DIR})
kora_seed_command(${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kora-seed ${KORA_BUILD_BIN_RELATIVE} ${KORA_BUILD_PYTHON_RELATIVE})
kora_seed_command(${CMAKE_BINARY_DIR}/generated/kora-seed ${KORA_INSTALL_BINDIR} ${KORA_INSTALL_PYTHONDIR})
kora_command(kora-run ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kora-run
  ${KORA_BUILD_BIN_RELATIVE} ${KORA_BUILD_PYTHON_RELATIVE})
kora_command(kora-run ${CMAKE_BINARY_DIR}/generated/kora-run ${KORA_INSTALL_BINDIR} ${KORA_INSTALL_PYTHONDIR})
# Installed beside kora-seed (cmake/KoraInstall.cmake installs the rest).
install(PROGRAMS ${CMAKE_BINARY_DIR}/generated/kora-run DESTINATION ${KORA_INSTALL_BINDIR})

# --- The man page kora-seed.1, made by help2man from build/bin/kora-seed --help (which needs the package and its
# modules). Wide enough that the synopsis is one line, as help2man reads it; the -j help's count of this
# machine's CPUs left out.
if(KORA_BUILD_MAN_PAGE)
  set(KORA_MAN_PAGE ${CMAKE_BINARY_DIR}/share/man/man1/kora-seed.1)
  add_custom_command(OUTPUT ${KORA_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/share/man/man1
    COMMAND ${CMAKE_COMMAND} -E env COLUMNS=1000 ${HELP2MAN} --no-info --output=${KORA_MAN_PAGE}.tmp
      "--name=seed the PR tracks of a run of spills for the track fit"
      "--version-string=kora-seed (MapCppTrackerPRSeed) ${PROJECT_VERSION}"
      ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kora-seed
    COMMAND sed -i -e "s/, here [0-9][0-9]*,/,/" ${KORA_MAN_PAGE}.tmp
    COMMAND ${CMAKE_COMMAND} -E rename ${KORA_MAN_PAGE}.tmp ${KORA_MAN_PAGE}
    DEPENDS KoraPythonPackage KoraConverterModule KoraProcessModule MapCppTrackerPRSeed RootPythonModule
      ${KORA_PACKAGE_OUTPUTS} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kora-seed
    VERBATIM)
  add_custom_target(KoraManPage ALL DEPENDS ${KORA_MAN_PAGE})
endif()

# --- What a run needs (make run, make install): the libraries, the modules and the package; not the tests. The
# man page too, for make install.
add_custom_target(kora_runtime)
add_dependencies(kora_runtime RootCore KoraCpp KoraModuleFrame RootPythonModule MapCppTrackerPRSeed
                 KoraConverterModule KoraProcessModule KoraPythonPackage)
if(KORA_BUILD_MAN_PAGE)
  add_dependencies(kora_runtime KoraManPage)
endif()

# --- Benchmark helpers (make bench): built with the project, neither installed nor tests.
add_executable(jsoncpp_floor ${PROJECT_SOURCE_DIR}/bench/jsoncpp_floor.cc)
target_link_libraries(jsoncpp_floor PRIVATE KoraCpp RootCore Python3::Python)
# libRootCore leaves its Python symbols to the process (see tests/CMakeLists.txt).
target_link_options(jsoncpp_floor PRIVATE "LINKER:--no-as-needed")
# No framework: rapidjson in, std::to_chars out.
add_executable(native_floor ${PROJECT_SOURCE_DIR}/bench/native_floor.cc)
target_include_directories(native_floor SYSTEM PRIVATE ${RAPIDJSON_INCLUDE_DIRS})
# The same with simdjson's DOM in (simdjson picks its SIMD kernel for the machine when it runs).
find_package(simdjson REQUIRED)
add_executable(simdjson_floor ${PROJECT_SOURCE_DIR}/bench/simdjson_floor.cc)
target_link_libraries(simdjson_floor PRIVATE simdjson::simdjson)
add_executable(seeding_bench ${PROJECT_SOURCE_DIR}/bench/seeding_bench.cc)
target_link_libraries(seeding_bench PRIVATE MapCppTrackerPRSeedMapper KoraModuleFrame KoraCpp RootCore
  Python3::Python)
target_link_options(seeding_bench PRIVATE "LINKER:--no-as-needed")
add_executable(copy_bench ${PROJECT_SOURCE_DIR}/bench/copy_bench.cc)
target_link_libraries(copy_bench PRIVATE KoraCpp RootCore Python3::Python)
target_link_options(copy_bench PRIVATE "LINKER:--no-as-needed")

# --- Tests.
if(KORA_BUILD_TESTS)
  enable_testing()
  include(GoogleTest)
  add_subdirectory(tests)
endif()
