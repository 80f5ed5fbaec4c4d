# cmake --install: the library with its public header, a CMake package (tolvexConfig.cmake,
# target tolvex::convexdecomposition), a pkg-config file, and the tolvex command with its
# mesh reader.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TOLVEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tolvex)

# Installed, the header is <tolvex/convexdecomposition.h>; "convexdecomposition.h", as
# in this tree, works too.
install(TARGETS convexdecomposition EXPORT tolvexTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${CMAKE_INSTALL_INCLUDEDIR}/tolvex)
install(FILES ${PROJECT_SOURCE_DIR}/convexdecomposition/convexdecomposition.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tolvex)
install(EXPORT tolvexTargets NAMESPACE tolvex:: DESTINATION ${TOLVEX_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tolvexConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/tolvexConfig.cmake
                              INSTALL_DESTINATION ${TOLVEX_CMAKE_DIR})
# 0.x: a new minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tolvexConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tolvexConfig.cmake ${PROJECT_BINARY_DIR}/tolvexConfigVersion.cmake
        DESTINATION ${TOLVEX_CMAKE_DIR})

# The .pc file finds the prefix from its own place, so that --prefix at install time works.
file(RELATIVE_PATH TOLVEX_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" TOLVEX_PC_TO_PREFIX "${TOLVEX_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tolvex.pc.in ${PROJECT_BINARY_DIR}/tolvex.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tolvex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS tolvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Not a command of its own: the command looks for it in ../libexec/tolvex.
install(TARGETS tolvex-reader RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tolvex)
