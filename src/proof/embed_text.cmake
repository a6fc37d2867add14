# Writes OUTPUT, a C++ source defining scrivlane::proof::builtin_confusion_text() as the bytes of
# INPUT. Run at build time by this folder's CMakeLists.txt.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
  "// Generated from builtin_confusions.txt at build time; do not edit.\n"
  "#include <string_view>\n\n"
  "namespace scrivlane::proof {\n\n"
  "namespace {\n"
  "constexpr char kBuiltinConfusionBytes[${byte_count} + 1] = {\n${bytes}'\\0'};\n"
  "}  // namespace\n\n"
  "std::string_view builtin_confusion_text() { return {kBuiltinConfusionBytes, ${byte_count}}; }\n\n"
  "}  // namespace scrivlane::proof\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
