# The package other CMake projects find with find_package(Tolvar CONFIG):
# the exported targets Tolvar::platform, Tolvar::indicator and Tolvar::embed,
# a configuration that finds their dependencies, and a version file.
include(CMakePackageConfigHelpers)

set(TOLVAR_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tolvar)

install(EXPORT TolvarTargets NAMESPACE Tolvar:: FILE TolvarTargets.cmake
  DESTINATION ${TOLVAR_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TolvarConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/TolvarConfig.cmake
  INSTALL_DESTINATION ${TOLVAR_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/TolvarConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TolvarConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/TolvarConfigVersion.cmake
  DESTINATION ${TOLVAR_INSTALL_CMAKEDIR})

# pkg-config: tolvar.pc, relocatable like the CMake package.
file(RELATIVE_PATH TOLVAR_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TOLVAR_PC_TO_PREFIX "${TOLVAR_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tolvar.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tolvar.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tolvar.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# `make package` (cpack -G DEB): one package with the libraries, headers,
# CMake and pkg-config files, the programs and the Designer plugin. The
# libraries' own dependencies come from dpkg-shlibdeps; the headers and the
# CMake and pkg-config files need Qt's and ALSA's development packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvar)
set(CPACK_PACKAGE_VENDOR "Tolvar developers")
set(CPACK_PACKAGE_CONTACT "Tolvar developers <tolvar@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Bar-indicator panel for Qt 6: library, Qt widget, Designer plugin, demo")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-base-dev, libasound2-dev, pkg-config")
include(CPack)
