# Sparkplug B payloads: C++ made from our .proto by Debian's protobuf compiler
# at build time, in a library of its own that the test edge node uses too.
find_package(Protobuf REQUIRED)
set(TOLVAR_SPARKPLUG_PROTO_OUT ${CMAKE_CURRENT_BINARY_DIR}/sparkplug-proto)
file(MAKE_DIRECTORY ${TOLVAR_SPARKPLUG_PROTO_OUT})
add_library(tolvar_sparkplug_proto STATIC ${CMAKE_CURRENT_LIST_DIR}/sparkplug_b.proto)
protobuf_generate(TARGET tolvar_sparkplug_proto LANGUAGE cpp APPEND_PATH
  IMPORT_DIRS ${CMAKE_CURRENT_LIST_DIR} PROTOC_OUT_DIR ${TOLVAR_SPARKPLUG_PROTO_OUT})
target_include_directories(tolvar_sparkplug_proto SYSTEM PUBLIC ${TOLVAR_SPARKPLUG_PROTO_OUT})
target_link_libraries(tolvar_sparkplug_proto PUBLIC protobuf::libprotobuf)
target_link_libraries(tolvar_view_sources PUBLIC tolvar_sparkplug_proto)
