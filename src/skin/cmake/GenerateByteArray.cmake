# Script mode: cmake -DINPUT=... -DOUTPUT=... -DNAMESPACE=... -DNAME=... [-DHEADER=...] -P
# Writes a C++ source holding the bytes of INPUT; see EmbedBytes.cmake.
foreach(required INPUT OUTPUT NAMESPACE NAME)
  if(NOT DEFINED ${required} OR "${${required}}" STREQUAL "")
    message(FATAL_ERROR "GenerateByteArray.cmake: ${required} is not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes to a line keeps the generated source readable for a compiler's messages.
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
if(size EQUAL 0)
  # A zero-length array is not C++; keep one byte and report a length of 0.
  set(bytes "0x00,")
endif()

get_filename_component(inputName "${INPUT}" NAME)
set(include "")
if(NOT "${HEADER}" STREQUAL "")
  set(include "#include \"${HEADER}\"\n")
endif()

set(text "// Generated at build time from ${inputName} (${size} bytes); do not edit.\n")
string(APPEND text "#include <span>\n${include}\n")
string(APPEND text "namespace ${NAMESPACE} {\n\nnamespace {\n")
string(APPEND text "alignas(16) const unsigned char kBytes[] = {\n${bytes}\n};\n}  // namespace\n\n")
string(APPEND text "extern const std::span<const unsigned char> ${NAME};\n")
string(APPEND text "const std::span<const unsigned char> ${NAME}{kBytes, ${size}};\n\n")
string(APPEND text "}  // namespace ${NAMESPACE}\n")

# Written beside and renamed over, so an interrupted build never leaves half a source.
file(WRITE "${OUTPUT}.tmp" "${text}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
