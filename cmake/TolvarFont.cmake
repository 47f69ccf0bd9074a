# The picture's font (Tahoma) is found by family name through fontconfig:
# among the system's fonts, then in the folders TOLVAR_FONT_DIRS names (a
# colon-separated list), where the package that brings it (fonts-wine) keeps
# it. The library that draws text (the one built from Graphics.cpp) links
# fontconfig for that.
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
set(TOLVAR_FONT_DIRS /usr/share/wine/fonts CACHE STRING "Folders searched for the picture's font by family name")

set(_tolvar_font_target "")
foreach(target tolvar_core tolvar_platform)
  if(TARGET ${target})
    get_target_property(sources ${target} SOURCES)
    if("Graphics.cpp" IN_LIST sources)
      set(_tolvar_font_target ${target})
      break()
    endif()
  endif()
endforeach()
if(NOT _tolvar_font_target)
  message(FATAL_ERROR "TolvarFont.cmake: no library target is built from Graphics.cpp")
endif()
target_link_libraries(${_tolvar_font_target} PRIVATE PkgConfig::FONTCONFIG)
target_compile_definitions(${_tolvar_font_target} PRIVATE "TOLVAR_FONT_DIRS=\"${TOLVAR_FONT_DIRS}\"")
