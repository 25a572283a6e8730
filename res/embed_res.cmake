# Writes OUTPUT, a C++ source holding the bytes of INPUT (the compiled resource file) as
# kestrin::res::kResourceFile and its size as kResourceFileSize.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
if(digits EQUAL 0)
  message(FATAL_ERROR "${INPUT} is empty")
endif()
math(EXPR size "${digits} / 2")
# 24 bytes a line.
string(REPEAT "[0-9a-f]" 48 line)
string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}.tmp
  "// Generated from the compiled resources of res/kestrin.rc by res/embed_res.cmake.\n"
  "#include <cstddef>\n\n"
  "namespace kestrin::res {\n\n"
  "extern const unsigned char kResourceFile[];\n"
  "extern const std::size_t kResourceFileSize;\n\n"
  "const unsigned char kResourceFile[] = {\n${bytes}\n};\n"
  "const std::size_t kResourceFileSize = ${size};\n\n"
  "}  // namespace kestrin::res\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
