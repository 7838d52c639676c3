# Embeds one file's bytes into the program at build time.
#
# Included: brevanta_embed_binary(INPUT OUT HEADER FUNCTION) adds the rule that writes OUT, a C++
# source that includes HEADER and defines FUNCTION (declared there as
# `std::span<const std::uint8_t> FUNCTION()`) to return INPUT's bytes; OUT is rewritten whenever
# INPUT changes.
# Run as a script (cmake -DINPUT=… -DOUT=… -DHEADER=… -DFUNCTION=… -P EmbedBinary.cmake): writes OUT.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  if(bytes STREQUAL "")
    message(FATAL_ERROR "${INPUT} is empty")
  endif()
  set(text "// Made at build time by cmake/EmbedBinary.cmake from ${INPUT}.
#include \"${HEADER}\"

namespace {
const std::uint8_t bytes[] = {${bytes}};
}  // namespace

std::span<const std::uint8_t> ${FUNCTION}() { return bytes; }
")
  # Rewritten only when different, so an unchanged input rebuilds nothing.
  file(CONFIGURE OUTPUT "${OUT}" CONTENT "${text}" @ONLY)
  return()
endif()

function(brevanta_embed_binary input out header function)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUT=${out} -DHEADER=${header} -DFUNCTION=${function} -P
            ${PROJECT_SOURCE_DIR}/cmake/EmbedBinary.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/EmbedBinary.cmake
    COMMENT "Embedding ${input}"
    VERBATIM)
endfunction()
