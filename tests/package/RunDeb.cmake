# cmake -P: builds the project with shared libraries for /usr in a tree of
# its own, makes the Debian package (cpack), checks its dependencies and
# contents, unpacks it with dpkg -x into WORK_DIR/root and builds and runs
# programs against the unpacked files: the consumer project with CMake, one
# of its programs with pkg-config, and the packaged tolvar-render.
include(${CMAKE_CURRENT_LIST_DIR}/PackageChecks.cmake)

set(build ${WORK_DIR}/build)
set(root ${WORK_DIR}/root)
file(REMOVE_RECURSE ${WORK_DIR})
run("configure the package build" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF
  -DCMAKE_INSTALL_PREFIX=/usr)
run("build" ${CMAKE_COMMAND} --build ${build})
run("make the package" ${CMAKE_CPACK_COMMAND} -G DEB -B ${WORK_DIR}/deb --config ${build}/CPackConfig.cmake)
file(GLOB deb ${WORK_DIR}/deb/*.deb)
list(LENGTH deb count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb, found: ${deb}")
endif()

# Dependencies: Qt's and ALSA's run-time libraries (from the libraries and
# programs), and their development packages for the headers and the CMake
# and pkg-config files.
run("read the package's fields" dpkg-deb -f ${deb} Package Version Depends)
message(STATUS "${last_output}")
foreach(dependency libqt6widgets6 libqt6gui6 libqt6core6 libasound2 qt6-base-dev libasound2-dev)
  if(NOT last_output MATCHES "(^|[ ,])${dependency}([ ,(]|\n|$)")
    message(FATAL_ERROR "the package does not depend on ${dependency}:\n${last_output}")
  endif()
endforeach()

run("unpack" dpkg -x ${deb} ${root})
execute_process(COMMAND dpkg-architecture -qDEB_HOST_MULTIARCH OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(libdir ${root}/usr/lib/${multiarch})
tolvar_check_installed_files(${root}/usr ${libdir})
foreach(file bin/tolvar-demo bin/tolvar-render lib/${multiarch}/qt6/plugins/designer/libtolvar_designer.so)
  if(NOT EXISTS ${root}/usr/${file})
    message(FATAL_ERROR "/usr/${file} is not in the package")
  endif()
endforeach()

# Shared libraries with a version and a SONAME, exporting the public API only.
foreach(lib tolvar tolvar_compat)
  if(NOT EXISTS ${libdir}/lib${lib}.so.${VERSION})
    message(FATAL_ERROR "lib${lib}.so.${VERSION} is not in the package")
  endif()
  run("read the SONAME of lib${lib}" objdump -p ${libdir}/lib${lib}.so.${VERSION})
  string(REGEX MATCH "SONAME +[^\n]+" soname "${last_output}")
  if(NOT soname MATCHES "lib${lib}\\.so\\.${VERSION_MAJOR}$")
    message(FATAL_ERROR "lib${lib}: ${soname}")
  endif()
endforeach()
run("list the exported symbols" nm -DC --defined-only ${libdir}/libtolvar.so.${VERSION}
  ${libdir}/libtolvar_compat.so.${VERSION})
foreach(public "tolvar::TTolvar::Redraw()" "tolvar::Format(" "tolvar::TolvarWidget::setMode(")
  string(FIND "${last_output}" "${public}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${public} is not exported")
  endif()
endforeach()
foreach(private "ImageWidget" "FormBridge" "ControlBridge" "TModeChoice")
  string(FIND "${last_output}" "${private}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the internal ${private} is exported")
  endif()
endforeach()

set(ENV{LD_LIBRARY_PATH} ${libdir})
set(ENV{QT_QPA_PLATFORM} offscreen)
set(ENV{TOLVAR_MUTE} 1)

# With CMake: the consumer project, finding the package in the unpacked tree only.
run("configure the CMake consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake-consumer
  -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${root}/usr
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run("build the CMake consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-consumer)
foreach(program consumer-indicator consumer-widget consumer-clash)
  run("run ${program}" ${WORK_DIR}/cmake-consumer/${program})
  message(STATUS "${last_output}")
endforeach()

# With pkg-config: the widget program, compiled and linked from tolvar.pc alone.
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
run("pkg-config tolvar" pkg-config --cflags --libs tolvar)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run("build the pkg-config consumer" ${CXX_COMPILER} -std=c++20 -fPIC ${CONSUMER_DIR}/widget.cpp ${flags}
  -o ${WORK_DIR}/pkg-config-consumer)
run("run the pkg-config consumer" ${WORK_DIR}/pkg-config-consumer)
message(STATUS "${last_output}")

# The packaged program runs on the packaged libraries.
run("run the packaged tolvar-render" ${root}/usr/bin/tolvar-render --full-scale 200 --values 100,195
  --mode threshold --lower 150 --upper 190 -o ${WORK_DIR}/render.png)
if(NOT last_output MATCHES "\"normal\":1[,}]" OR NOT last_output MATCHES "\"warning\":0[,}]"
   OR NOT last_output MATCHES "\"alarm\":1[,}]")
  message(FATAL_ERROR "tolvar-render from the package: ${last_output}")
endif()
