# cmake -P: configure SOURCE_DIR with shared libraries for the prefix
# WORK_DIR/prefix (no demo, Designer plugin or checks), build and install it,
# and run the installed programs with no environment at all: they find
# libtolvar and libtolvar_compat by their run path, relative to themselves.
# Then the same tree installed into another prefix, as `cmake --install
# --prefix` does: the programs run from there too, and its tolvar.pc names
# that prefix with plain paths. Last, a program built with pkg-config against
# that prefix, with the run path the documentation gives.
include(${CMAKE_CURRENT_LIST_DIR}/PackageChecks.cmake)

set(prefix ${WORK_DIR}/prefix)
set(moved ${WORK_DIR}/other-prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run("configure" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${EXTRA_CMAKE_FLAGS} -DBUILD_TESTING=OFF -DBUILD_SHARED_LIBS=ON
  -DTOLVAR_BUILD_DESIGNER=OFF -DTOLVAR_BUILD_DEMO=OFF -DCMAKE_INSTALL_PREFIX=${prefix})
run("build" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run("install" ${CMAKE_COMMAND} --install ${WORK_DIR}/build)
run("install into another prefix" ${CMAKE_COMMAND} --install ${WORK_DIR}/build --prefix ${moved})

foreach(root ${prefix} ${moved})
  foreach(program tolvar-view tolvar-render)
    run("${program} --version from ${root}, no environment" env -i ${root}/bin/${program} --version)
    if(NOT last_output MATCHES "^${program} ${VERSION}\n$")
      message(FATAL_ERROR "${root}/bin/${program} --version said: ${last_output}")
    endif()
  endforeach()
endforeach()

# tolvar.pc of the other prefix: plain paths under it.
set(ENV{PKG_CONFIG_PATH} ${moved}/lib/pkgconfig)
foreach(variable includedir libdir)
  run("pkg-config --variable=${variable}" pkg-config --variable=${variable} tolvar)
  string(STRIP "${last_output}" got)
  if(variable STREQUAL includedir)
    set(want ${moved}/include)
  else()
    set(want ${moved}/lib)
  endif()
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "tolvar.pc installed into ${moved} gives ${variable}=${got}, not ${want}")
  endif()
endforeach()
run("pkg-config --cflags --libs tolvar" pkg-config --cflags --libs tolvar)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run("build a program with pkg-config" ${CXX_COMPILER} -std=c++20 -fPIC ${CONSUMER_DIR}/widget.cpp ${flags}
  -Wl,-rpath,${moved}/lib -o ${WORK_DIR}/pkg-config-widget)
run("run it, no environment but the platform" env -i QT_QPA_PLATFORM=offscreen ${WORK_DIR}/pkg-config-widget)
message(STATUS "${last_output}")
