# Recordings played back; libcsv (Debian's libcsv-dev) reads them: it ships
# no pkg-config file.
tolvar_view_kind(TITLE "replay" SCHEMES replay)
if(TOLVAR_VIEW_KIND_MISSING)
  return()
endif()
find_path(LIBCSV_INCLUDE_DIR csv.h)
find_library(LIBCSV_LIBRARY csv)
if(NOT LIBCSV_INCLUDE_DIR OR NOT LIBCSV_LIBRARY)
  tolvar_view_kind_lacks("libcsv was not found at build time")
  return()
endif()
target_include_directories(tolvar_view_sources PRIVATE ${LIBCSV_INCLUDE_DIR})
target_link_libraries(tolvar_view_sources PUBLIC ${LIBCSV_LIBRARY})
