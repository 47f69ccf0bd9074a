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

# What an installed prefix must hold, and must not: the public headers under
# include/tolvar, the compiled translation, none of the private ones, no
# demo-only library, and the CMake and pkg-config files.
function(tolvar_check_installed_files prefix libdir)
  foreach(header Tolvar03.h TolvarWidget.h Export.h Types.h SysUtils.h Graphics.h Controls.h Menus.h Timers.h
      Threads.h Sound.h Language.h)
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
  if(NOT EXISTS ${prefix}/share/tolvar/translations/tolvar_en.qm)
    message(FATAL_ERROR "share/tolvar/translations/tolvar_en.qm is not installed")
  endif()
  foreach(file cmake/Tolvar/TolvarConfig.cmake cmake/Tolvar/TolvarTargets.cmake pkgconfig/tolvar.pc)
    if(NOT EXISTS ${libdir}/${file})
      message(FATAL_ERROR "${libdir}/${file} is not installed")
    endif()
  endforeach()
endfunction()
