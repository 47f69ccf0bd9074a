# OPC UA goes through a Node.js bridge run from the source tree, where
# scripts/setup-deps.sh installs its modules; the packages do not carry it.
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/OpcUaSource.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  TOLVAR_OPCUA_BRIDGE="${CMAKE_CURRENT_LIST_DIR}/bridge/bridge.js")
