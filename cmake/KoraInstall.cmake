# The install (cmake --install BUILD --prefix P, or make install PREFIX=P), relocatable:
#   P/bin/kora-seed                    the pipeline's command
#   P/lib/libRootCore.so, libKoraCpp.so, libKoraCpp.rootmap, libKoraModuleFrame.so
#   P/lib/cmake/KORA/                  the CMake package: find_package(KORA), KORA::KoraCpp, KORA::RootCore,
#                                      KORA::ModuleFrame and kora_add_map_module (KoraMapModule.cmake)
#   P/include/framework/...            the framework's headers, at the paths the code includes them by
#   P/include/root/                    the ROOT-compatible core's headers
#   P/python/                          the modules ROOT and _MapCppTrackerPRSeed, the package KORA
#   P/share/man/man1/kora-seed.1       the command's man page
# Headers are installed by directory, so a header that moves between the framework's folders needs no edit here.
include(CMakePackageConfigHelpers)

install(TARGETS RootCore KoraCpp KoraModuleFrame EXPORT KORATargets
  LIBRARY DESTINATION ${KORA_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${KORA_INSTALL_INCLUDEDIR})
install(FILES ${KORA_LIB_DIR}/$<TARGET_FILE_PREFIX:KoraCpp>$<TARGET_FILE_BASE_NAME:KoraCpp>.rootmap
  DESTINATION ${KORA_INSTALL_LIBDIR})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/framework/ DESTINATION ${KORA_INSTALL_INCLUDEDIR}/framework
  FILES_MATCHING PATTERN "*.hh" PATTERN "*.h")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/root/include/ DESTINATION ${KORA_INSTALL_INCLUDEDIR}/root
  FILES_MATCHING PATTERN "*.h" PATTERN "*.hh")

# _MapCppTrackerPRSeed installs itself (kora_add_map_module ... INSTALL_DESTINATION).
install(TARGETS RootPythonModule LIBRARY DESTINATION ${KORA_INSTALL_PYTHONDIR})
install(TARGETS KoraConverterModule KoraProcessModule LIBRARY DESTINATION ${KORA_INSTALL_PYTHONDIR}/KORA)
# The package as the build put it together: its sources, KORA._version and their byte code; the extension
# modules inside it are installed above.
install(DIRECTORY ${KORA_PYTHON_DIR}/KORA DESTINATION ${KORA_INSTALL_PYTHONDIR}
  PATTERN "*.so" EXCLUDE)

install(PROGRAMS ${CMAKE_BINARY_DIR}/generated/kora-seed DESTINATION ${KORA_INSTALL_BINDIR})
if(KORA_BUILD_MAN_PAGE)
  install(FILES ${KORA_MAN_PAGE} DESTINATION ${KORA_INSTALL_MANDIR}/man1)
endif()

install(EXPORT KORATargets NAMESPACE KORA:: DESTINATION ${KORA_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KORAConfig.cmake.in
  ${CMAKE_BINARY_DIR}/generated/KORAConfig.cmake
  INSTALL_DESTINATION ${KORA_INSTALL_CMAKEDIR}
  PATH_VARS KORA_INSTALL_PYTHONDIR KORA_INSTALL_BINDIR KORA_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/KORAConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/generated/KORAConfig.cmake ${CMAKE_BINARY_DIR}/generated/KORAConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/KoraMapModule.cmake
  DESTINATION ${KORA_INSTALL_CMAKEDIR})
