# libcsv (Debian's libcsv-dev) reads the recordings: it ships no pkg-config file.
find_path(LIBCSV_INCLUDE_DIR csv.h REQUIRED)
find_library(LIBCSV_LIBRARY csv REQUIRED)
target_include_directories(tolvar_view_sources PRIVATE ${LIBCSV_INCLUDE_DIR})
target_link_libraries(tolvar_view_sources PUBLIC ${LIBCSV_LIBRARY})
