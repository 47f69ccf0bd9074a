# Shared by the package checks (cmake -P scripts).

# Runs a command; stops the check with its output when it fails, and leaves
# the output in last_output otherwise.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
  message(STATUS "${what}: ok")
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

# The public headers under include/tolvar: those a program that uses the
# widget or the core includes (the install component Tolvar), and those of
# the port and the platform layer it is written against (Compat).
set(TOLVAR_WIDGET_HEADERS TolvarWidget.h TolvarCore.h Mode.h Export.h Version.h Sound.h Language.h)
set(TOLVAR_COMPAT_HEADERS Tolvar03.h ArrValue.h Types.h SysUtils.h Graphics.h Threads.h Controls.h Menus.h Timers.h)

# What an installed prefix must hold, and must not: the public headers,
# the compiled translation, none of the private ones, no demo-only library,
# and the CMake and pkg-config files.
function(tolvar_check_installed_files prefix libdir)
  foreach(header ${TOLVAR_WIDGET_HEADERS} ${TOLVAR_COMPAT_HEADERS})
    if(NOT EXISTS ${prefix}/include/tolvar/${header})
      message(FATAL_ERROR "include/tolvar/${header} is not installed")
    endif()
  endforeach()
  foreach(private TolvarProbe.h TolvarHooks.h TolvarEngine.h TolvarPainter.h TolvarGeometry.h TolvarModes.h AsynchBeep.h Application.h
      StdCtrls.h Dialogs.h Random.h)
    file(GLOB_RECURSE found ${prefix}/${private})
    if(found)
      message(FATAL_ERROR "the private header ${private} is installed: ${found}")
    endif()
  endforeach()
  file(GLOB_RECURSE forms ${prefix}/*tolvar_forms*)
  if(forms)
    message(FATAL_ERROR "the demo's own library is installed: ${forms}")
  endif()
  if(NOT EXISTS ${prefix}/share/tolvar1/translations/tolvar_en.qm)
    message(FATAL_ERROR "share/tolvar1/translations/tolvar_en.qm is not installed")
  endif()
  foreach(file cmake/Tolvar/TolvarConfig.cmake cmake/Tolvar/TolvarTargets.cmake cmake/Tolvar/TolvarCompatTargets.cmake
      pkgconfig/tolvar.pc pkgconfig/tolvar-compat.pc)
    if(NOT EXISTS ${libdir}/${file})
      message(FATAL_ERROR "${libdir}/${file} is not installed")
    endif()
  endforeach()
endfunction()

# What a prefix with the widget alone holds (the component Tolvar, or a
# build without the port): of the headers, the widget's and no others;
# nothing of the port's library, CMake targets or pkg-config file.
function(tolvar_check_widget_alone prefix)
  file(GLOB headers RELATIVE ${prefix}/include/tolvar ${prefix}/include/tolvar/*)
  list(SORT headers)
  set(expected ${TOLVAR_WIDGET_HEADERS})
  list(SORT expected)
  if(NOT headers STREQUAL expected)
    message(FATAL_ERROR "include/tolvar holds ${headers}, not the widget's ${expected}")
  endif()
  file(GLOB_RECURSE compat ${prefix}/*tolvar_compat* ${prefix}/*TolvarCompat* ${prefix}/*tolvar-compat*)
  if(compat)
    message(FATAL_ERROR "the port is installed with the widget alone: ${compat}")
  endif()
  file(GLOB_RECURSE config ${prefix}/*/TolvarConfig.cmake)
  file(GLOB_RECURSE pc ${prefix}/*/tolvar.pc)
  if(NOT config OR NOT pc)
    message(FATAL_ERROR "the widget alone came without its CMake package or tolvar.pc")
  endif()
endfunction()
