# cmake -P with PROGRAMS (program files separated by |) and VERSION: every program
# answers --version with its name and the project's version, and --help with
# its usage, exit status 0, without a display and before touching one.
include(${CMAKE_CURRENT_LIST_DIR}/PackageChecks.cmake)

unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
unset(ENV{QT_QPA_PLATFORM})
string(REPLACE "|" ";" PROGRAMS "${PROGRAMS}")
foreach(program ${PROGRAMS})
  get_filename_component(name ${program} NAME)
  run("${name} --version" ${program} --version)
  if(NOT last_output STREQUAL "${name} ${VERSION}\n")
    message(FATAL_ERROR "${name} --version says:\n${last_output}")
  endif()
  run("${name} --help" ${program} --help)
  if(NOT last_output MATCHES "^Usage: ${name} " OR NOT last_output MATCHES "--version")
    message(FATAL_ERROR "${name} --help says:\n${last_output}")
  endif()
endforeach()
