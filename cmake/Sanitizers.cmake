# Instrumented builds for the reliability runs.
#
#   TOLVAR_SANITIZE=address  AddressSanitizer + UndefinedBehaviorSanitizer,
#                            every finding fatal (no recovery)
#   TOLVAR_SANITIZE=thread   ThreadSanitizer
#   TOLVAR_FUZZ=ON           the libFuzzer harness in fuzz/ (clang only); the
#                            whole tree gets coverage instrumentation and
#                            AddressSanitizer + UndefinedBehaviorSanitizer
#
# Qt, fontconfig and ALSA come from the distribution and are not
# instrumented; what they do is filtered by the suppression files in
# tests/sanitizers/, never anything of ours.
set(TOLVAR_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")
set_property(CACHE TOLVAR_SANITIZE PROPERTY STRINGS "" address thread)
option(TOLVAR_FUZZ "Build the libFuzzer harness (needs clang)" OFF)

set(_tolvar_asan_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
    # Bounds-checked standard containers: an index past the end aborts even
    # where it stays inside the allocation.
    -D_GLIBCXX_ASSERTIONS)

if(TOLVAR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TOLVAR_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link ${_tolvar_asan_flags})
  add_link_options(-fsanitize=address,undefined)
elseif(TOLVAR_SANITIZE STREQUAL "address")
  # -O1, as AddressSanitizer's own guide advises: the checks are the same, and
  # a Qt-heavy source compiles in about 60% of the time it takes at -O2 (the
  # build is most of this stage). The fuzz build keeps -O2 for its speed.
  add_compile_options(${_tolvar_asan_flags} -O1)
  add_link_options(-fsanitize=address,undefined)
elseif(TOLVAR_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TOLVAR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TOLVAR_SANITIZE must be empty, address or thread, not '${TOLVAR_SANITIZE}'")
endif()
