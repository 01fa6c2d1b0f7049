# kora_add_map_module(<name> SOURCES <source>... [OUTPUT_DIRECTORY <dir>] [INSTALL_DESTINATION <dir>])
#
# The Python extension module _<name> of a map module: the MODULE library target <name>, built from SOURCES (the
# module's classes and its init function PyInit__<name>, a ModuleInit.cc as the seeding module has; none is
# written here, and a missing one fails the link naming it) and linked with KORA::ModuleFrame, which brings the
# map base classes, the Python wrapper, the converters, KORA::KoraCpp, KORA::RootCore and Python's headers (not
# libpython: the interpreter supplies Python's symbols). The file is _<name> with the interpreter's suffix
# (_<name>.cpython-311-x86_64-linux-gnu.so), put into OUTPUT_DIRECTORY (default: the current binary directory).
#
# Its RPATH finds KORA's libraries relative to the module itself ($ORIGIN/...), nothing absolute: from
# OUTPUT_DIRECTORY in the build. Given INSTALL_DESTINATION (a directory under CMAKE_INSTALL_PREFIX, or absolute),
# the module is installed there too, and the installed copy finds them from there alone (the way from the build
# could lead to another KORA once things move). Installed into the KORA prefix itself (CMAKE_INSTALL_PREFIX = that
# prefix, INSTALL_DESTINATION ${KORA_INSTALL_PYTHONDIR}/...), the module moves with the prefix.
#
# It reads KORA_LIBRARY_DIR (where KORA's libraries are for this build) and KORA_INSTALLED_LIBRARY_DIR (where
# they are once this project is installed), which the package KORA sets, and the project itself for its own
# modules.
function(kora_add_map_module name)
  cmake_parse_arguments(PARSE_ARGV 1 MODULE "" "OUTPUT_DIRECTORY;INSTALL_DESTINATION" "SOURCES")
  if(NOT MODULE_SOURCES)
    message(FATAL_ERROR "kora_add_map_module(${name}): no SOURCES")
  endif()
  if(MODULE_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kora_add_map_module(${name}): unknown arguments ${MODULE_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT MODULE_OUTPUT_DIRECTORY)
    set(MODULE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  get_filename_component(output_dir ${MODULE_OUTPUT_DIRECTORY} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})

  # The way to the libraries from where the module is built, then from where it is installed: the build's copy
  # has both (it is linked once, for both places), the installed one only the second.
  _kora_origin_path(rpath ${output_dir} ${KORA_LIBRARY_DIR})
  if(DEFINED MODULE_INSTALL_DESTINATION)
    get_filename_component(install_dir ${MODULE_INSTALL_DESTINATION} ABSOLUTE BASE_DIR ${CMAKE_INSTALL_PREFIX})
    _kora_origin_path(installed ${install_dir} ${KORA_INSTALLED_LIBRARY_DIR})
    list(APPEND rpath ${installed})
    list(REMOVE_DUPLICATES rpath)
  endif()

  add_library(${name} MODULE ${MODULE_SOURCES})
  target_link_libraries(${name} PRIVATE KORA::ModuleFrame)
  # The interpreter finds the module's init function by the module's name.
  target_link_options(${name} PRIVATE "LINKER:--require-defined=PyInit__${name}")
  set_target_properties(${name} PROPERTIES
    PREFIX "" OUTPUT_NAME _${name}
    SUFFIX ".${Python3_SOABI}.so"
    LIBRARY_OUTPUT_DIRECTORY ${output_dir}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "${rpath}")
  if(DEFINED MODULE_INSTALL_DESTINATION)
    install(TARGETS ${name} LIBRARY DESTINATION ${MODULE_INSTALL_DESTINATION})
    if(NOT rpath STREQUAL installed)
      if(IS_ABSOLUTE ${MODULE_INSTALL_DESTINATION})
        set(installed_file "\$ENV{DESTDIR}${MODULE_INSTALL_DESTINATION}/$<TARGET_FILE_NAME:${name}>")
      else()
        set(installed_file "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${MODULE_INSTALL_DESTINATION}/$<TARGET_FILE_NAME:${name}>")
      endif()
      # Shorter than the build's, so it fits where that one was; a copy installed before is set again alike.
      install(CODE "file(RPATH_SET FILE \"${installed_file}\" NEW_RPATH \"${installed}\")")
    endif()
  endif()
endfunction()

# _kora_origin_path(<variable> <from> <to>), for kora_add_map_module: the RPATH entry by which a library in the
# directory <from> finds the directory <to>: $ORIGIN, or $ORIGIN/<the relative path>.
function(_kora_origin_path variable from to)
  file(RELATIVE_PATH relative ${from} ${to})
  if(relative STREQUAL "")
    set(${variable} "$ORIGIN" PARENT_SCOPE)
  else()
    set(${variable} "$ORIGIN/${relative}" PARENT_SCOPE)
  endif()
endfunction()
