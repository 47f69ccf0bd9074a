# cmake -P: install the build tree BUILD_DIR into WORK_DIR/prefix, then
# configure, build and run the consumer project against that prefix only;
# then install its component Tolvar alone into WORK_DIR/widget-prefix, and
# build and run the program of the widget alone (ALONE_DIR) against that.
include(${CMAKE_CURRENT_LIST_DIR}/PackageChecks.cmake)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# What a user of the package gets: public headers, no internals.
tolvar_check_installed_files(${prefix} ${prefix}/lib)
# The live view comes with the package and runs from the prefix.
run("run the installed tolvar-view" ${prefix}/bin/tolvar-view --help)
# Its OPC UA bridge, installed beside it, starts with its modules.
run("start the installed OPC UA bridge" sh ${CMAKE_CURRENT_LIST_DIR}/bridge-starts.sh ${prefix}/bin/tolvar-view)

# Only the prefix is searched for Tolvar: the build tree's own package
# registry and the source tree must not be found by accident.
run("configure the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
run("build the consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
foreach(program consumer-indicator consumer-widget consumer-clash)
  run("run ${program}" ${WORK_DIR}/build/${program})
  message(STATUS "${last_output}")
endforeach()

# The widget's component alone: its headers and library, none of the port.
set(widget_prefix ${WORK_DIR}/widget-prefix)
run("install the component Tolvar" ${CMAKE_COMMAND} --install ${BUILD_DIR} --component Tolvar --prefix ${widget_prefix})
tolvar_check_widget_alone(${widget_prefix})
run("configure the widget's program" ${CMAKE_COMMAND} -S ${ALONE_DIR} -B ${WORK_DIR}/alone -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${widget_prefix}
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
run("build the widget's program" ${CMAKE_COMMAND} --build ${WORK_DIR}/alone)
run("run the widget's program" ${WORK_DIR}/alone/alone)
message(STATUS "${last_output}")
