# Run as a script (cmake -P): writes the bytes of IN into OUT as the C++
# array NAME in namespace tolvar::detail, so that data built into a library
# carries no name outside the namespace.
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x..," 16 row)
string(REGEX REPLACE "(${row})" "\\1\n" bytes "${bytes}")
get_filename_component(from "${IN}" NAME)
file(WRITE "${OUT}"
  "// Generated from ${from}: do not edit.\n"
  "namespace tolvar::detail {\n"
  "extern const unsigned char ${NAME}[] = {\n${bytes}\n};\n"
  "}  // namespace tolvar::detail\n")
