# Manual pages of the programs, made at build time by help2man from their
# --help and --version and the sections in packaging/man/*.h2m; installed
# under share/man/man1. Needs help2man; an instrumented build, whose programs
# the sanitizers may stop at exit, makes none. The pages are UTF-8, as the
# programs' --help is (help2man's own locale would be C, and make each byte
# past ASCII a "?").
find_program(HELP2MAN help2man)
if(HELP2MAN AND TOLVAR_SANITIZE STREQUAL "" AND NOT TOLVAR_FUZZ)
  option(TOLVAR_MAN_PAGES "Make the programs' manual pages with help2man" ON)
else()
  option(TOLVAR_MAN_PAGES "Make the programs' manual pages with help2man" OFF)
endif()

if(TOLVAR_MAN_PAGES)
  if(NOT HELP2MAN)
    message(FATAL_ERROR "TOLVAR_MAN_PAGES: help2man is not installed")
  endif()
  set(_tolvar_pages)
  foreach(program tolvar-view tolvar-render tolvar-demo)
    if(NOT TARGET ${program})
      continue()
    endif()
    set(include ${PROJECT_SOURCE_DIR}/packaging/man/${program}.h2m)
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
        ${HELP2MAN} --no-info --section=1 --locale=C.UTF-8 --include=${include} --output=${page} $<TARGET_FILE:${program}>
      DEPENDS ${program} ${include}
      COMMENT "Manual page of ${program}" VERBATIM)
    list(APPEND _tolvar_pages ${page})
  endforeach()
  add_custom_target(man-pages ALL DEPENDS ${_tolvar_pages})
  install(FILES ${_tolvar_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
