# Writes a C++ source holding the bytes of one file, for the files a
# program carries inside itself (the browser page's script and style):
#   cmake -DINPUT=FILE -DOUTPUT=FILE.cc -DHEADER=HEADER -DNAME=FUNCTION -P embed_bytes.cmake
# The source defines `std::string_view NAME()` in namespace texpage::view,
# as HEADER declares it, giving the file's bytes exactly as they are.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
if(digits EQUAL 0)
  message(FATAL_ERROR "${INPUT} is empty")
endif()
# Sixteen bytes a line, each as '\xNN'.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REPEAT "'[^']+'," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
get_filename_component(source_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}"
  "// Made by cmake/embed_bytes.cmake from ${source_name}: do not edit.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace texpage::view {\n\n"
  "std::string_view ${NAME}() {\n"
  "  static constexpr char bytes[] = {\n    ${bytes}};\n"
  "  return {bytes, sizeof bytes};\n"
  "}\n\n"
  "}  // namespace texpage::view\n")
