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
