# tavrin_embed_bytes(OUTPUT <file.cpp> INPUT <file> NAMESPACE <ns> NAME <name>
#                    [HEADER <include>] [DEPENDS <targets or files>...])
#
# Generates, at build time, a source that defines
#   extern const std::span<const unsigned char> <ns>::<name>;
# holding the bytes of INPUT (a generator expression such as $<TARGET_FILE:lib> is
# fine). The program then carries those bytes itself and reads no file at run time.
# HEADER, when given, is included so that the definition is checked against its
# declaration. Add OUTPUT to the sources of the target that needs the bytes, in the
# same directory.
function(tavrin_embed_bytes)
  cmake_parse_arguments(ARG "" "OUTPUT;INPUT;NAMESPACE;NAME;HEADER" "DEPENDS" ${ARGN})
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/GenerateByteArray.cmake)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${ARG_INPUT} -DOUTPUT=${ARG_OUTPUT}
            -DNAMESPACE=${ARG_NAMESPACE} -DNAME=${ARG_NAME} -DHEADER=${ARG_HEADER} -P ${script}
    DEPENDS ${ARG_INPUT} ${ARG_DEPENDS} ${script}
    COMMENT "Embedding ${ARG_NAMESPACE}::${ARG_NAME}"
    VERBATIM)
endfunction()
