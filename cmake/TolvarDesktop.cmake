# What a desktop and a shell know the programs by: a desktop entry and
# AppStream metainfo for tolvar-view and tolvar-demo (share/applications,
# share/metainfo), their icon (share/icons/hicolor/scalable/apps/tolvar.svg)
# and the bash completion of the three programs (share/bash-completion), from
# packaging/share and packaging/completion. The metainfo's release is this
# version, dated as the last commit (or SOURCE_DATE_EPOCH outside a checkout).
set(_tolvar_share ${PROJECT_SOURCE_DIR}/packaging/share)
execute_process(COMMAND git log -1 --format=%cs WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  OUTPUT_VARIABLE TOLVAR_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _tolvar_git)
if(NOT _tolvar_git EQUAL 0 OR TOLVAR_RELEASE_DATE STREQUAL "")
  string(TIMESTAMP TOLVAR_RELEASE_DATE "%Y-%m-%d" UTC)
endif()

set(TOLVAR_ICON ${_tolvar_share}/tolvar.svg)
set(TOLVAR_DESKTOP_FILES)
set(TOLVAR_METAINFO_FILES)
foreach(program view demo)
  if(NOT TARGET tolvar-${program})
    continue()
  endif()
  set(id org.tolvar_indicator.${program})
  configure_file(${_tolvar_share}/${id}.metainfo.xml ${PROJECT_BINARY_DIR}/share/metainfo/${id}.metainfo.xml @ONLY)
  list(APPEND TOLVAR_DESKTOP_FILES ${_tolvar_share}/${id}.desktop)
  list(APPEND TOLVAR_METAINFO_FILES ${PROJECT_BINARY_DIR}/share/metainfo/${id}.metainfo.xml)
endforeach()
if(TOLVAR_DESKTOP_FILES)
  install(FILES ${TOLVAR_DESKTOP_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${TOLVAR_METAINFO_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${TOLVAR_ICON} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# One script completes all three; bash loads it by the program's name.
set(TOLVAR_COMPLETION ${PROJECT_SOURCE_DIR}/packaging/completion/tolvar)
foreach(program tolvar-view tolvar-render tolvar-demo)
  if(TARGET ${program})
    install(FILES ${TOLVAR_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
      RENAME ${program})
  endif()
endforeach()
