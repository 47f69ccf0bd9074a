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
  TOLVAR_OPCUA_BRIDGE_INSTALLED="${_tolvar_bridge_from_bin}")
# The source tree's bridge, for a view run where it was built; a build for a
# package leaves it out, so that the programs name no folder of the machine
# that built them (and two builds in two folders are the same).
option(TOLVAR_OPCUA_BRIDGE_FROM_SOURCES "A view without an installed bridge runs the source tree's" ON)
if(TOLVAR_OPCUA_BRIDGE_FROM_SOURCES)
  set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/OpcUaConnection.cpp APPEND PROPERTY COMPILE_DEFINITIONS
    TOLVAR_OPCUA_BRIDGE="${CMAKE_CURRENT_LIST_DIR}/bridge/bridge.js")
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/bridge/bridge.js ${CMAKE_CURRENT_LIST_DIR}/bridge/package.json
  ${CMAKE_CURRENT_LIST_DIR}/bridge/package-lock.json DESTINATION ${TOLVAR_OPCUA_BRIDGE_DIR})
# The modules as the lock file pins them; without them the installed view
# says that OPC UA cannot start, and the package checks fail. A build that
# needs every kind needs them.
if(TOLVAR_VIEW_ALL_KINDS AND NOT EXISTS ${CMAKE_CURRENT_LIST_DIR}/bridge/node_modules/node-opcua/package.json)
  message(FATAL_ERROR "tolvar-view: opcua: the bridge's modules are not in ${CMAKE_CURRENT_LIST_DIR}/bridge/node_modules "
    "(scripts/setup-deps.sh installs them), and TOLVAR_VIEW_ALL_KINDS is on")
endif()
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/bridge/node_modules DESTINATION ${TOLVAR_OPCUA_BRIDGE_DIR}
  OPTIONAL PATTERN .installed-lock EXCLUDE PATTERN .package-lock.json EXCLUDE PATTERN .npmignore EXCLUDE)
