# The kinds of source, one folder each under sources/, in the order of --help
# and of the "want ..." lists (see SourceRegistry.h for how to add one).
#
# Each kind's source.cmake first names it with tolvar_view_kind(), then finds
# what it needs and adds it to tolvar_view_sources; a kind whose library is not
# there says so with tolvar_view_kind_lacks() and is left out of this build,
# as is a kind named in TOLVAR_VIEW_WITHOUT. The view knows the kinds it was
# built without and says so in --help and when a locator names one. A folder
# with no source.cmake needs nothing but the view's own libraries.
set(TOLVAR_VIEW_KINDS stdin file mqtt modbus sparkplug opcua replay)
set(TOLVAR_VIEW_WITHOUT "" CACHE STRING
  "Kinds of source to leave out of tolvar-view, a list (mqtt;modbus;sparkplug;opcua;replay)")
# A build for distribution (the Debian packages) turns this on: a kind that
# cannot be built, or the OPC UA bridge without its modules, stops the
# configuration instead of leaving the kind out.
option(TOLVAR_VIEW_ALL_KINDS "Every kind of source must be built, the OPC UA bridge's modules installed with it" OFF)
foreach(_kind IN LISTS TOLVAR_VIEW_WITHOUT)
  if(NOT _kind IN_LIST TOLVAR_VIEW_KINDS)
    message(FATAL_ERROR "TOLVAR_VIEW_WITHOUT: no kind of source '${_kind}' (the kinds: ${TOLVAR_VIEW_KINDS})")
  endif()
endforeach()

# In a kind's source.cmake: what the view calls it where it is missing, and
# the schemes of its locators. Leaves the kind out at once when
# TOLVAR_VIEW_WITHOUT names it; the source.cmake then returns.
macro(tolvar_view_kind)
  cmake_parse_arguments(_tvk "" "TITLE" "SCHEMES" ${ARGN})
  set(TOLVAR_VIEW_KIND_TITLE "${_tvk_TITLE}")
  set(TOLVAR_VIEW_KIND_SCHEMES "${_tvk_SCHEMES}")
  if(TOLVAR_VIEW_KIND IN_LIST TOLVAR_VIEW_WITHOUT)
    tolvar_view_kind_lacks("left out at build time with TOLVAR_VIEW_WITHOUT")
  endif()
endmacro()

# In a kind's source.cmake: the kind cannot be built, and why, in the words
# the view will use ("libmosquitto was not found at build time").
macro(tolvar_view_kind_lacks why)
  set(TOLVAR_VIEW_KIND_MISSING "${why}")
endmacro()

set(TOLVAR_VIEW_KINDS_BUILT)
set(TOLVAR_VIEW_KINDS_LEFT_OUT)
set(_tolvar_kind_lines)
foreach(TOLVAR_VIEW_KIND IN LISTS TOLVAR_VIEW_KINDS)
  set(_dir ${CMAKE_CURRENT_LIST_DIR}/${TOLVAR_VIEW_KIND})
  set(TOLVAR_VIEW_KIND_TITLE ${TOLVAR_VIEW_KIND})
  set(TOLVAR_VIEW_KIND_SCHEMES ${TOLVAR_VIEW_KIND})
  set(TOLVAR_VIEW_KIND_MISSING)
  if(EXISTS ${_dir}/source.cmake)
    include(${_dir}/source.cmake)
  elseif(TOLVAR_VIEW_KIND IN_LIST TOLVAR_VIEW_WITHOUT)
    tolvar_view_kind_lacks("left out at build time with TOLVAR_VIEW_WITHOUT")
  endif()
  if(TOLVAR_VIEW_KIND_MISSING AND TOLVAR_VIEW_ALL_KINDS)
    message(FATAL_ERROR "tolvar-view: ${TOLVAR_VIEW_KIND}: ${TOLVAR_VIEW_KIND_MISSING}, and TOLVAR_VIEW_ALL_KINDS is on")
  endif()
  if(TOLVAR_VIEW_KIND_MISSING)
    message(STATUS "tolvar-view: ${TOLVAR_VIEW_KIND}: ${TOLVAR_VIEW_KIND_MISSING}. Skipping")
    list(APPEND TOLVAR_VIEW_KINDS_LEFT_OUT ${TOLVAR_VIEW_KIND})
    string(REPLACE ";" " " _schemes "${TOLVAR_VIEW_KIND_SCHEMES}")
    string(APPEND _tolvar_kind_lines
      "TOLVAR_SOURCE_KIND_LEFT_OUT(\"${TOLVAR_VIEW_KIND_TITLE}\", \"${_schemes}\", \"${TOLVAR_VIEW_KIND_MISSING}\")\n")
    continue()
  endif()
  list(APPEND TOLVAR_VIEW_KINDS_BUILT ${TOLVAR_VIEW_KIND})
  # Every .cpp and .h of the folder is built into the view, and the folder is
  # on the include path; the card's function is named for the folder.
  file(GLOB _files CONFIGURE_DEPENDS ${_dir}/*.cpp ${_dir}/*.h)
  target_sources(tolvar_view_sources PRIVATE ${_files})
  target_include_directories(tolvar_view_sources PUBLIC ${_dir})
  string(APPEND _tolvar_kind_lines "TOLVAR_SOURCE_KIND(${TOLVAR_VIEW_KIND}Kind)\n")
endforeach()

# The registry's list of this build's kinds, written only when it changes.
set(_tolvar_kinds_inc ${CMAKE_CURRENT_BINARY_DIR}/SourceKinds.inc)
file(CONFIGURE OUTPUT ${_tolvar_kinds_inc} CONTENT
  "// The kinds of source of this build, made by sources/Kinds.cmake: each kind\n// built in, or left out with its title, schemes and why.\n${_tolvar_kind_lines}")
target_include_directories(tolvar_view_sources PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
if(TOLVAR_VIEW_KINDS_LEFT_OUT)
  message(STATUS "tolvar-view: built without ${TOLVAR_VIEW_KINDS_LEFT_OUT}")
endif()
# For the top level: the checks need every kind.
set_property(GLOBAL PROPERTY TOLVAR_VIEW_KINDS_LEFT_OUT ${TOLVAR_VIEW_KINDS_LEFT_OUT})
