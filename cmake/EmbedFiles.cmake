# Writes a C++ source that holds every file under the folders ROOTS (separated by "|"; each file
# named by its path below its folder, with its bytes) as the table behind NAMESPACE::FUNCTION(),
# declared in HEADER, which also names util::EmbeddedFile in NAMESPACE. Without them: brevanta::panelFiles() of
# "agent/web_files.h".
# Run at build time: cmake -DROOTS=…|… -DOUT=… [-DHEADER=… -DNAMESPACE=… -DFUNCTION=…] -P EmbedFiles.cmake
if(NOT HEADER)
  set(HEADER "agent/web_files.h")
endif()
if(NOT NAMESPACE)
  set(NAMESPACE "brevanta")
endif()
if(NOT FUNCTION)
  set(FUNCTION "panelFiles")
endif()
string(REPLACE "|" ";" roots "${ROOTS}")
set(arrays "")
set(entries "")
set(index 0)
foreach(root IN LISTS roots)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
  list(SORT files)
  foreach(name IN LISTS files)
    file(READ "${root}/${name}" hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # An empty file still needs an array element; its size stays 0.
    if(size EQUAL 0)
      set(bytes "0")
    endif()
    string(APPEND arrays "const unsigned char file${index}[] = {${bytes}};\n")
    string(APPEND entries "    {\"${name}\", {reinterpret_cast<const char*>(file${index}), ${size}}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
endforeach()

if(index GREATER 0)
  set(table "namespace {\n${arrays}\nconst EmbeddedFile table[] = {\n${entries}};\n\n}  // namespace\n\n")
  set(span "table")
else()
  set(table "")
  set(span "")
endif()
set(text "// Made at build time by cmake/EmbedFiles.cmake from ${ROOTS}.
#include \"${HEADER}\"

namespace ${NAMESPACE} {

${table}std::span<const EmbeddedFile> ${FUNCTION}() { return {${span}}; }

}  // namespace ${NAMESPACE}
")

# Rewritten only when different, so an unchanged folder rebuilds nothing.
file(CONFIGURE OUTPUT "${OUT}" CONTENT "${text}" @ONLY)
