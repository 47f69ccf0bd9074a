# Sparkplug B: MQTT messages through the mqtt kind's connection, with
# payloads in C++ made from our .proto by Debian's protobuf compiler at build
# time, in a library of its own that the test edge node uses too.
tolvar_view_kind(TITLE "Sparkplug B" SCHEMES spb spbs)
if(TOLVAR_VIEW_KIND_MISSING)
  return()
endif()
find_package(Protobuf QUIET)
if(NOT Protobuf_FOUND OR NOT Protobuf_PROTOC_EXECUTABLE)
  tolvar_view_kind_lacks("protobuf and its compiler were not found at build time")
  return()
endif()
if(NOT mqtt IN_LIST TOLVAR_VIEW_KINDS_BUILT)
  tolvar_view_kind_lacks("it reads through MQTT, which this build is without")
  return()
endif()
set(TOLVAR_SPARKPLUG_PROTO_OUT ${CMAKE_CURRENT_BINARY_DIR}/sparkplug-proto)
file(MAKE_DIRECTORY ${TOLVAR_SPARKPLUG_PROTO_OUT})
add_library(tolvar_sparkplug_proto STATIC ${CMAKE_CURRENT_LIST_DIR}/sparkplug_b.proto)
protobuf_generate(TARGET tolvar_sparkplug_proto LANGUAGE cpp APPEND_PATH
  IMPORT_DIRS ${CMAKE_CURRENT_LIST_DIR} PROTOC_OUT_DIR ${TOLVAR_SPARKPLUG_PROTO_OUT})
target_include_directories(tolvar_sparkplug_proto SYSTEM PUBLIC ${TOLVAR_SPARKPLUG_PROTO_OUT})
target_link_libraries(tolvar_sparkplug_proto PUBLIC protobuf::libprotobuf)
target_link_libraries(tolvar_view_sources PUBLIC tolvar_sparkplug_proto)
