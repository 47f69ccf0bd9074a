# cmake -P: makes the Debian packages as `make package` does, in a tree of
# its own, and checks them: lintian finds no error and no warning; each
# package holds what it should and depends on what its files need; the
# libraries have their SONAMEs and export the public API only; the manual
# page of tolvar-view documents every option and panel key. Then the packages
# are installed into a clean Debian root (install-in-clean-root.sh), and the
# picture tolvar-render draws there equals the build tree's.
include(${CMAKE_CURRENT_LIST_DIR}/PackageChecks.cmake)

set(build ${WORK_DIR}/build)
set(debs ${build}/debs)
set(root ${WORK_DIR}/root)
file(REMOVE_RECURSE ${WORK_DIR})
# The build inside the source package takes the compiler, and the launcher
# when this tree has one, from the environment.
set(ENV{CXX} ${CXX_COMPILER})
if(LAUNCHER)
  set(ENV{CMAKE_CXX_COMPILER_LAUNCHER} ${LAUNCHER})
endif()
run("make package" make -C ${SOURCE_DIR} package PACKAGE_BUILD=${build})

set(packages libtolvar1 libtolvar-dev tolvar-tools tolvar-designer-plugin tolvar-opcua-bridge)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND dpkg-architecture -qDEB_HOST_MULTIARCH OUTPUT_VARIABLE multiarch
  OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(package ${packages})
  # The OPC UA bridge is JavaScript: one package for every architecture.
  set(package_arch ${arch})
  if(package STREQUAL "tolvar-opcua-bridge")
    set(package_arch all)
  endif()
  set(deb_${package} ${debs}/${package}_${VERSION}_${package_arch}.deb)
  if(NOT EXISTS ${deb_${package}})
    file(GLOB made ${debs}/*)
    message(FATAL_ERROR "${package}_${VERSION}_${package_arch}.deb was not made; made: ${made}")
  endif()
endforeach()
# The debug symbols of every package with binaries, apart.
foreach(package libtolvar1 tolvar-tools tolvar-designer-plugin)
  file(GLOB dbgsym ${debs}/${package}-dbgsym_${VERSION}_${arch}.*deb)
  if(NOT dbgsym)
    message(FATAL_ERROR "no ${package}-dbgsym package")
  endif()
endforeach()

# The source package beside them, and lintian on it all (the .changes names
# the source package and every binary one).
foreach(file tolvar_${VERSION}.dsc tolvar_${VERSION}.tar.xz tolvar_${VERSION}_${arch}.changes)
  if(NOT EXISTS ${debs}/${file})
    message(FATAL_ERROR "${file} was not made")
  endif()
endforeach()
run("lintian" lintian --fail-on error,warning --display-level ">=warning" ${debs}/tolvar_${VERSION}_${arch}.changes)
message(STATUS "lintian:\n${last_output}")

# Dependencies: the run-time ones come from the files (dpkg-shlibdeps), the
# font from fonts-wine; only libtolvar-dev pulls in development packages.
function(fields package)
  run("read the fields of ${package}" dpkg-deb -f ${deb_${package}} Depends Maintainer Description)
  set(fields "${last_output}" PARENT_SCOPE)
  message(STATUS "${package}:\n${last_output}")
endfunction()
function(expect_depends package)
  fields(${package})
  foreach(dependency ${ARGN})
    if(NOT fields MATCHES "(^|[ ,])${dependency}([ ,(]|\n|$)")
      message(FATAL_ERROR "${package} does not depend on ${dependency}:\n${fields}")
    endif()
  endforeach()
  if(fields MATCHES "localhost")
    message(FATAL_ERROR "${package}: a maintainer at localhost")
  endif()
  string(REGEX MATCH "Depends:[^\n]*" depends "${fields}")
  if(NOT package STREQUAL "libtolvar-dev" AND depends MATCHES "-dev")
    message(FATAL_ERROR "${package} pulls in a development package: ${depends}")
  endif()
endfunction()
expect_depends(libtolvar1 fonts-wine libqt6widgets6 libqt6gui6 libqt6core6 libasound2 libfontconfig1)
expect_depends(libtolvar-dev libtolvar1 qt6-base-dev)
expect_depends(tolvar-tools libtolvar1 libqt6widgets6 libmosquitto1 libqt6serialbus6 libwslay1)
expect_depends(tolvar-designer-plugin libtolvar1 libqt6core6)
expect_depends(tolvar-opcua-bridge nodejs)

# Which package holds what.
function(expect_files package)
  run("list ${package}" dpkg-deb -c ${deb_${package}})
  foreach(file ${ARGN})
    string(REPLACE "+" "\\+" pattern "${file}")
    if(NOT last_output MATCHES " \\./${pattern}( |\n|$)")
      message(FATAL_ERROR "${package} does not hold /${file}:\n${last_output}")
    endif()
  endforeach()
endfunction()
set(lib usr/lib/${multiarch})
expect_files(libtolvar1 ${lib}/libtolvar.so.${VERSION} ${lib}/libtolvar.so.${VERSION_MAJOR}
  usr/share/tolvar${VERSION_MAJOR}/translations/tolvar_en.qm
  usr/share/doc/libtolvar1/copyright usr/share/doc/libtolvar1/changelog.gz)
# The symbols file goes with the library (the build held the libraries'
# exports to it, dpkg-gensymbols -c4) for the packages built against it.
run("read the symbols of libtolvar1" dpkg-deb -I ${deb_libtolvar1} symbols)
foreach(line "libtolvar.so.${VERSION_MAJOR} libtolvar1 #MINVER#" "libtolvar_compat.so.${VERSION_MAJOR} libtolvar1 #MINVER#"
    "_ZN6tolvar7TTolvar6RedrawEv@Base")
  string(FIND "${last_output}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "libtolvar1's symbols file has no ${line}:\n${last_output}")
  endif()
endforeach()

expect_files(libtolvar-dev usr/include/tolvar/Tolvar03.h usr/include/tolvar/Version.h ${lib}/libtolvar.so
  ${lib}/pkgconfig/tolvar.pc ${lib}/pkgconfig/tolvar-compat.pc ${lib}/cmake/Tolvar/TolvarConfig.cmake
  ${lib}/cmake/Tolvar/TolvarCompatTargets.cmake)
expect_files(tolvar-tools usr/bin/tolvar-view usr/bin/tolvar-render usr/bin/tolvar-demo
  usr/share/man/man1/tolvar-view.1.gz usr/share/man/man1/tolvar-render.1.gz usr/share/man/man1/tolvar-demo.1.gz
  usr/share/doc/tolvar-tools/examples/plant.ini usr/share/doc/tolvar-tools/examples/tolvar-view.service
  usr/share/doc/tolvar-tools/examples/serve.ini
  usr/share/applications/org.tolvar_indicator.view.desktop usr/share/applications/org.tolvar_indicator.demo.desktop
  usr/share/metainfo/org.tolvar_indicator.view.metainfo.xml usr/share/metainfo/org.tolvar_indicator.demo.metainfo.xml
  usr/share/icons/hicolor/scalable/apps/tolvar.svg usr/share/bash-completion/completions/tolvar-view
  usr/share/bash-completion/completions/tolvar-render usr/share/bash-completion/completions/tolvar-demo)
expect_files(tolvar-designer-plugin ${lib}/qt6/plugins/designer/libtolvar_designer.so)
set(bridge usr/lib/tolvar/opcua-bridge)
expect_files(tolvar-opcua-bridge ${bridge}/bridge.js ${bridge}/package.json ${bridge}/package-lock.json
  ${bridge}/node_modules/node-opcua-client/package.json usr/share/doc/tolvar-opcua-bridge/copyright)
# Only what the bridge loads: node-opcua's client, without TypeScript sources
# or source maps, and none of the server's modules.
run("list tolvar-opcua-bridge" dpkg-deb -c ${deb_tolvar-opcua-bridge})
foreach(unwanted "\\.ts( |\n|$)" "\\.map( |\n|$)" "node_modules/node-opcua-server/" "node_modules/node-opcua-nodesets/")
  if(last_output MATCHES "${unwanted}")
    message(FATAL_ERROR "tolvar-opcua-bridge holds what the bridge never loads (${unwanted})")
  endif()
endforeach()
# A paragraph for each licence of the modules, with its text.
file(MAKE_DIRECTORY ${WORK_DIR}/bridge-doc)
run("extract the bridge's copyright" dpkg-deb -x ${deb_tolvar-opcua-bridge} ${WORK_DIR}/bridge-doc)
file(READ ${WORK_DIR}/bridge-doc/usr/share/doc/tolvar-opcua-bridge/copyright bridge_copyright)
foreach(licence MIT ISC Apache-2.0 BSD-3-Clause)
  if(NOT bridge_copyright MATCHES "\nLicense: ${licence}\n [^\n]")
    message(FATAL_ERROR "the bridge's copyright gives no text of ${licence}:\n${bridge_copyright}")
  endif()
endforeach()
run("list libtolvar1" dpkg-deb -c ${deb_libtolvar1})
if(last_output MATCHES "\\.so( |\n|$)" OR last_output MATCHES "usr/include")
  message(FATAL_ERROR "libtolvar1 holds development files:\n${last_output}")
endif()

set(unpacked ${WORK_DIR}/unpacked)
file(MAKE_DIRECTORY ${unpacked})
foreach(package ${packages})
  run("unpack ${package}" dpkg -x ${deb_${package}} ${unpacked})
endforeach()
set(libdir ${unpacked}/usr/lib/${multiarch})
tolvar_check_installed_files(${unpacked}/usr ${libdir})

# Shared libraries with a version and a SONAME, stripped, exporting the public API only.
foreach(lib tolvar tolvar_compat)
  if(NOT EXISTS ${libdir}/lib${lib}.so.${VERSION})
    message(FATAL_ERROR "lib${lib}.so.${VERSION} is not in the package")
  endif()
  run("read the SONAME of lib${lib}" objdump -p ${libdir}/lib${lib}.so.${VERSION})
  string(REGEX MATCH "SONAME +[^\n]+" soname "${last_output}")
  if(NOT soname MATCHES "lib${lib}\\.so\\.${VERSION_MAJOR}$")
    message(FATAL_ERROR "lib${lib}: ${soname}")
  endif()
  run("read the sections of lib${lib}" objdump -h ${libdir}/lib${lib}.so.${VERSION})
  if(last_output MATCHES "\\.debug_info")
    message(FATAL_ERROR "lib${lib} is not stripped")
  endif()
endforeach()
run("list the exported symbols" nm -DC --defined-only ${libdir}/libtolvar.so.${VERSION}
  ${libdir}/libtolvar_compat.so.${VERSION})
foreach(public "tolvar::TTolvar::Redraw()" "tolvar::Format(" "tolvar::TolvarWidget::setMode(")
  string(FIND "${last_output}" "${public}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${public} is not exported")
  endif()
endforeach()
foreach(private "ImageWidget" "FormBridge" "ControlBridge" "TModeChoice")
  string(FIND "${last_output}" "${private}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the internal ${private} is exported")
  endif()
endforeach()
# Nothing at global scope that a program linking them could clash with: no
# linker section markers, no resource functions.
if(last_output MATCHES "(^|\n)[0-9a-f]+ [A-Za-z] (_edata|_end|__bss_start|qInitResources[^\n]*|qCleanupResources[^\n]*)(\n|$)")
  message(FATAL_ERROR "a library exports ${CMAKE_MATCH_2}")
endif()

# The packaged manual page of tolvar-view, as the build tree's.
run("check the manual page" ${CMAKE_COMMAND} -DPAGE=${unpacked}/usr/share/man/man1/tolvar-view.1.gz
  -DSOURCE_DIR=${SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/CheckManPage.cmake)
message(STATUS "${last_output}")

# A clean Debian root with the packages installed; the picture of the
# packaged tolvar-render, drawn there with the packaged font, equals the
# build tree's pixel for pixel (its text included).
run("install into a clean root" ${CMAKE_CURRENT_LIST_DIR}/install-in-clean-root.sh ${debs}
  ${CONSUMER_DIR} ${root} ${CACHE_DIR} ${VERSION})
set(ENV{QT_QPA_PLATFORM} offscreen)
set(ENV{TOLVAR_MUTE} 1)
run("render in the build tree" ${BUILD_RENDER} --full-scale 200 --values 100,195,20 --mode threshold
  --lower 150 --upper 190 --group Packaged --units V -o ${WORK_DIR}/render.png)
run("compare the pictures" compare -metric AE ${WORK_DIR}/render.png ${root}/tmp/render.png null:)
file(REMOVE_RECURSE ${root})
