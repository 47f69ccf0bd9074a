# The package other CMake projects find with find_package(Tolvar CONFIG), in
# two install components: Tolvar (the exported target Tolvar::Tolvar, a
# configuration that finds its dependencies, a version file and tolvar.pc)
# and, in a build with the port, Compat (Tolvar::Compat in a targets file of
# its own, which the configuration reads where it is installed, and
# tolvar-compat.pc). `cmake --install BUILD --component Tolvar` installs what
# a program that uses the widget needs and nothing of the port.
include(CMakePackageConfigHelpers)

set(TOLVAR_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tolvar)

install(EXPORT TolvarTargets NAMESPACE Tolvar:: FILE TolvarTargets.cmake
  DESTINATION ${TOLVAR_INSTALL_CMAKEDIR} COMPONENT Tolvar)
if(TARGET tolvar_compat)
  install(EXPORT TolvarCompatTargets NAMESPACE Tolvar:: FILE TolvarCompatTargets.cmake
    DESTINATION ${TOLVAR_INSTALL_CMAKEDIR} COMPONENT Compat)
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TolvarConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/TolvarConfig.cmake
  INSTALL_DESTINATION ${TOLVAR_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/TolvarConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TolvarConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/TolvarConfigVersion.cmake
  DESTINATION ${TOLVAR_INSTALL_CMAKEDIR} COMPONENT Tolvar)

# pkg-config: tolvar.pc for the widget and the core, tolvar-compat.pc for the
# port (it requires tolvar), relocatable like the CMake package.
file(RELATIVE_PATH TOLVAR_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TOLVAR_PC_TO_PREFIX "${TOLVAR_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tolvar.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tolvar.pc @ONLY)
# A static library's own dependencies are for pkg-config --static, and they
# include fontconfig; shared libraries keep theirs to themselves, so that
# building against them needs no ALSA or fontconfig development files.
file(READ ${CMAKE_CURRENT_BINARY_DIR}/tolvar.pc _tolvar_pc)
if(BUILD_SHARED_LIBS)
  string(REGEX REPLACE "Requires.private:[^\n]*\n" "" _tolvar_pc "${_tolvar_pc}")
else()
  string(REGEX REPLACE "(Requires.private:[^\n]*)\n" "\\1 fontconfig\n" _tolvar_pc "${_tolvar_pc}")
endif()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/tolvar.pc "${_tolvar_pc}")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tolvar.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Tolvar)
if(TARGET tolvar_compat)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/tolvar-compat.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tolvar-compat.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tolvar-compat.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT Compat)
endif()

# Debian packages (`make package`): packaging/debian holds the packaging; a
# source package is made of the sources and it, and dpkg-buildpackage builds
# the binary packages from it; see packaging/build-debs.sh. The maintainer and
# the copyright holder are set here; the licence is LICENSE's.
set(TOLVAR_DEB_MAINTAINER "Tolvar Maintainers <maintainers@tolvar-indicator.org>" CACHE STRING
  "The Debian packages' maintainer: Name <address>")
set(TOLVAR_COPYRIGHT "2026 The Tolvar developers" CACHE STRING "The copyright line of the Debian packages")

# The changelog's date: the last commit's, so that the same sources give the
# same packages; SOURCE_DATE_EPOCH's, or the time of configuring, outside a
# Git checkout.
execute_process(COMMAND git log -1 --format=%cD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  OUTPUT_VARIABLE TOLVAR_DEB_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _tolvar_git)
if(NOT _tolvar_git EQUAL 0 OR TOLVAR_DEB_DATE STREQUAL "")
  string(TIMESTAMP TOLVAR_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
# The licence's text in debian/copyright: LICENSE from its permission notice
# on, one space in, an empty line as " .".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE _tolvar_license_lines)
set(TOLVAR_LICENSE_TEXT "")
set(_tolvar_in_text FALSE)
foreach(line IN LISTS _tolvar_license_lines)
  if(line MATCHES "^Permission is hereby granted")
    set(_tolvar_in_text TRUE)
  endif()
  if(NOT _tolvar_in_text)
    continue()
  endif()
  if(line STREQUAL "")
    set(line ".")
  endif()
  string(APPEND TOLVAR_LICENSE_TEXT " ${line}\n")
endforeach()
string(REGEX REPLACE "\n$" "" TOLVAR_LICENSE_TEXT "${TOLVAR_LICENSE_TEXT}")

set(_tolvar_debian ${PROJECT_SOURCE_DIR}/packaging/debian)
set(TOLVAR_DEB_SOURCE_DIR ${PROJECT_BINARY_DIR}/packaging/debian)
file(REMOVE_RECURSE ${TOLVAR_DEB_SOURCE_DIR})
file(GLOB_RECURSE _tolvar_debian_files RELATIVE ${_tolvar_debian} ${_tolvar_debian}/*)
foreach(name IN LISTS _tolvar_debian_files)
  set(file ${_tolvar_debian}/${name})
  if(name MATCHES "\\.in$")
    string(REGEX REPLACE "\\.in$" "" name ${name})
    configure_file(${file} ${TOLVAR_DEB_SOURCE_DIR}/${name} @ONLY)
  else()
    configure_file(${file} ${TOLVAR_DEB_SOURCE_DIR}/${name} COPYONLY)
  endif()
endforeach()
file(CHMOD ${TOLVAR_DEB_SOURCE_DIR}/rules PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The source package and the binary packages built from it, in debs/.
add_custom_target(debs
  COMMAND ${PROJECT_SOURCE_DIR}/packaging/build-debs.sh ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}
  USES_TERMINAL VERBATIM)
include(${CMAKE_CURRENT_LIST_DIR}/TolvarManPages.cmake)
