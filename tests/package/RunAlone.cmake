# cmake -P: configure SOURCE_DIR with the widget alone (no port, view,
# Designer plugin or demo), build and install it into WORK_DIR/prefix, check
# that nothing but Qt Widgets and ALSA was looked for, then build and run a
# program that links Tolvar::Tolvar alone against that prefix.
include(${CMAKE_CURRENT_LIST_DIR}/PackageChecks.cmake)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run("configure the widget alone" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DBUILD_TESTING=OFF
  -DTOLVAR_BUILD_VIEW=OFF -DTOLVAR_BUILD_DESIGNER=OFF -DTOLVAR_BUILD_DEMO=OFF -DTOLVAR_COMPAT=OFF
  -DCMAKE_INSTALL_PREFIX=${prefix})
file(READ ${WORK_DIR}/build/CMakeCache.txt cache)
foreach(unwanted Qt6Designer_DIR Qt6SerialBus_DIR Qt6Network_DIR MOSQUITTO_FOUND)
  string(FIND "${cache}" "${unwanted}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the widget alone looked for ${unwanted}")
  endif()
endforeach()
run("build the widget alone" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run("install the widget alone" ${CMAKE_COMMAND} --install ${WORK_DIR}/build)
tolvar_check_widget_alone(${prefix})
run("configure the program" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run("build the program" ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run("run the program" ${WORK_DIR}/consumer/alone)
message(STATUS "${last_output}")
