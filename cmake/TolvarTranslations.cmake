# The translations of the indicator's texts (translations/*.ts, kept with Qt
# Linguist): compiled to .qm by lrelease, carried inside the given library as
# Qt resource data (under :/tolvar/translations: rcc's binary form, as the
# array tolvar::detail::kTranslationsResource, which Language.cpp registers;
# rcc's C++ form would add initialisation functions at global scope), and
# installed under share/tolvar1/translations (the SONAME's version, so that
# the catalogues of two major versions can be installed side by side) for
# hosts that load them themselves. `cmake --build build --target <target>_lupdate` (tolvar_lupdate)
# brings the .ts files up to date with the texts marked anywhere under src/.
find_package(Qt6 REQUIRED COMPONENTS LinguistTools)

set(TOLVAR_TS_FILES ${PROJECT_SOURCE_DIR}/translations/tolvar_en.ts)

function(tolvar_add_translations target)
  qt_add_lrelease(${target} TS_FILES ${TOLVAR_TS_FILES} QM_FILES_OUTPUT_VARIABLE qm_files NO_GLOBAL_TARGET)
  set(qrc ${CMAKE_CURRENT_BINARY_DIR}/tolvar_translations.qrc)
  set(entries "")
  foreach(qm IN LISTS qm_files)
    get_filename_component(name ${qm} NAME)
    string(APPEND entries "    <file>${name}</file>\n")
  endforeach()
  file(WRITE ${qrc}.in "<RCC>\n  <qresource prefix=\"/tolvar/translations\">\n${entries}  </qresource>\n</RCC>\n")
  configure_file(${qrc}.in ${qrc} COPYONLY)
  set(rcc ${CMAKE_CURRENT_BINARY_DIR}/tolvar_translations.rcc)
  set(embedded ${CMAKE_CURRENT_BINARY_DIR}/TolvarTranslationsResource.cpp)
  add_custom_command(OUTPUT ${rcc}
    COMMAND Qt6::rcc --binary -o ${rcc} ${qrc}
    DEPENDS ${qrc} ${qm_files} VERBATIM)
  add_custom_command(OUTPUT ${embedded}
    COMMAND ${CMAKE_COMMAND} -DIN=${rcc} -DOUT=${embedded} -DNAME=kTranslationsResource
      -P ${PROJECT_SOURCE_DIR}/cmake/TolvarEmbed.cmake
    DEPENDS ${rcc} ${PROJECT_SOURCE_DIR}/cmake/TolvarEmbed.cmake VERBATIM)
  target_sources(${target} PRIVATE ${embedded})
  install(FILES ${qm_files} DESTINATION ${CMAKE_INSTALL_DATADIR}/tolvar${PROJECT_VERSION_MAJOR}/translations
    COMPONENT Tolvar)

  file(GLOB_RECURSE marked ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h)
  qt_add_lupdate(${target} TS_FILES ${TOLVAR_TS_FILES} SOURCES ${marked} NO_GLOBAL_TARGET
    OPTIONS -no-obsolete -locations none -tr-function-alias QT_TRANSLATE_NOOP+=TOLVAR_TRANSLATE_NOOP)
endfunction()
