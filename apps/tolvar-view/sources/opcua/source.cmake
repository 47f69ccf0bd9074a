# OPC UA goes through a Node.js bridge, which the view starts at run time:
# nothing of it is needed to build. A build tree runs it from the source
# tree, where scripts/setup-deps.sh installs its modules (npm ci --omit=dev
# from the lock file); an installed view runs the copy installed with it, in
# lib/tolvar/opcua-bridge beside bin/, modules included.
tolvar_view_kind(TITLE "OPC UA" SCHEMES opc.tcp)
if(TOLVAR_VIEW_KIND_MISSING)
  return()
endif()
set(TOLVAR_OPCUA_BRIDGE_DIR lib/tolvar/opcua-bridge)
file(RELATIVE_PATH _tolvar_bridge_from_bin ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_PREFIX}/${TOLVAR_OPCUA_BRIDGE_DIR}/bridge.js)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/OpcUaConnection.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  TOLVAR_OPCUA_BRIDGE="${CMAKE_CURRENT_LIST_DIR}/bridge/bridge.js"
  TOLVAR_OPCUA_BRIDGE_INSTALLED="${_tolvar_bridge_from_bin}")
install(FILES ${CMAKE_CURRENT_LIST_DIR}/bridge/bridge.js ${CMAKE_CURRENT_LIST_DIR}/bridge/package.json
  ${CMAKE_CURRENT_LIST_DIR}/bridge/package-lock.json DESTINATION ${TOLVAR_OPCUA_BRIDGE_DIR})
# The modules as the lock file pins them; without them the installed view
# says that OPC UA cannot start, and the package checks fail.
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/bridge/node_modules DESTINATION ${TOLVAR_OPCUA_BRIDGE_DIR}
  OPTIONAL PATTERN .installed-lock EXCLUDE PATTERN .package-lock.json EXCLUDE PATTERN .npmignore EXCLUDE)
