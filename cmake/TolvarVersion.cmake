# <tolvar/Version.h>: the project's version, generated, and installed with
# the public headers. The programs answer --version from it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/Version.h.in ${PROJECT_BINARY_DIR}/include/tolvar/Version.h @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/include/tolvar/Version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tolvar
  COMPONENT Tolvar)
foreach(program tolvar-render tolvar-view tolvar-demo)
  if(TARGET ${program})
    target_include_directories(${program} PRIVATE ${PROJECT_BINARY_DIR}/include)
  endif()
endforeach()
