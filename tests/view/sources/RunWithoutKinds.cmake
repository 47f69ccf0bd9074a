# cmake -P: tolvar-view configured and built where the optional kinds'
# libraries cannot be found: libmosquitto hidden from pkg-config (its search
# path is a folder of every other .pc file), Qt SerialBus and protobuf
# disabled for find_package, and OPC UA and replay left out with
# TOLVAR_VIEW_WITHOUT (libcsv cannot be hidden alone; OPC UA needs nothing to
# build). The tree has the view alone: no checks, no port, no Designer plugin
# and no demo. The view links none of those libraries, says in --help what it
# lacks and why, refuses each such locator in one line, and reads its
# standard input as ever.
include(${SOURCE_DIR}/tests/package/PackageChecks.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(pc ${WORK_DIR}/pkgconfig)
file(MAKE_DIRECTORY ${pc})
execute_process(COMMAND pkg-config --variable pc_path pkg-config OUTPUT_VARIABLE pc_path OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE ":" ";" pc_path "${pc_path}")
foreach(dir IN LISTS pc_path)
  file(GLOB files ${dir}/*.pc)
  foreach(file IN LISTS files)
    get_filename_component(name ${file} NAME)
    # The first folder of the path wins, as for pkg-config itself.
    if(NOT name MATCHES "^libmosquitto" AND NOT EXISTS ${pc}/${name})
      file(CREATE_LINK ${file} ${pc}/${name} SYMBOLIC)
    endif()
  endforeach()
endforeach()
set(ENV{PKG_CONFIG_LIBDIR} ${pc})
set(ENV{PKG_CONFIG_PATH} "")
file(WRITE ${WORK_DIR}/without.cmake "set(TOLVAR_VIEW_WITHOUT opcua replay CACHE STRING \"\")\n")

run("configure the view without the optional kinds' libraries" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build
  -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${EXTRA_CMAKE_FLAGS} -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=OFF
  -DTOLVAR_COMPAT=OFF -DTOLVAR_BUILD_DESIGNER=OFF -DTOLVAR_BUILD_DEMO=OFF
  -DCMAKE_DISABLE_FIND_PACKAGE_Qt6SerialBus=ON -DCMAKE_DISABLE_FIND_PACKAGE_Protobuf=ON -C ${WORK_DIR}/without.cmake)
# Each kind left out: its folder, its title, its schemes, why, and a locator of it.
set(kinds
  "mqtt|MQTT|mqtt:, mqtts:|libmosquitto was not found at build time|mqtt://127.0.0.1/plant"
  "modbus|Modbus TCP|modbus:|Qt SerialBus was not found at build time|modbus://plc/1"
  "sparkplug|Sparkplug B|spb:, spbs:|protobuf and its compiler were not found at build time|spbs://broker/G/N"
  "opcua|OPC UA|opc.tcp:|left out at build time with TOLVAR_VIEW_WITHOUT|opc.tcp://plc:4840?nodes=i=5"
  "replay|replay|replay:|left out at build time with TOLVAR_VIEW_WITHOUT|replay:day.csv")
macro(read_kind entry)
  string(REPLACE "|" ";" _fields "${entry}")
  list(GET _fields 0 name)
  list(GET _fields 1 title)
  list(GET _fields 2 schemes)
  list(GET _fields 3 why)
  list(GET _fields 4 locator)
endmacro()

foreach(kind IN LISTS kinds)
  read_kind("${kind}")
  string(FIND "${last_output}" "tolvar-view: ${name}: ${why}. Skipping" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "configuring did not say that ${name} is skipped (${why}):\n${last_output}")
  endif()
endforeach()

run("build the view" ${CMAKE_COMMAND} --build ${WORK_DIR}/build --target tolvar-view)
set(view ${WORK_DIR}/build/apps/tolvar-view/tolvar-view)
run("read the view's libraries" readelf -d ${view})
foreach(library mosquitto Qt6SerialBus protobuf csv)
  if(last_output MATCHES "NEEDED[^\n]*lib${library}")
    message(FATAL_ERROR "the view links lib${library}:\n${last_output}")
  endif()
endforeach()

set(ENV{QT_QPA_PLATFORM} offscreen)
set(ENV{TOLVAR_MUTE} 1)
run("--help" ${view} --help)
set(help "${last_output}")
foreach(kind IN LISTS kinds)
  read_kind("${kind}")
  string(FIND "${help}" "         ${title} (${schemes}): not built into this tolvar-view\n                         (${why})\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "--help does not say that ${title} is not built in (${why}):\n${help}")
  endif()
  execute_process(COMMAND ${view} ${locator} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(want "tolvar-view: '${locator}': ${title} is not built into this tolvar-view: ${why} (see --help)\n")
  if(NOT rc EQUAL 2 OR NOT err STREQUAL want OR NOT out STREQUAL "")
    message(FATAL_ERROR "${locator}: exit ${rc}, said\n${err}${out}\nwanted exit 2 and\n${want}")
  endif()
endforeach()
message(STATUS "each locator of a kind left out: one line, exit 2: ok")

file(WRITE ${WORK_DIR}/values "1 2\n")
run("the view on standard input" ${view} --exit-after 1 --timeout 60 - INPUT_FILE ${WORK_DIR}/values)
