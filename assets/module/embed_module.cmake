# SPDX-License-Identifier: MIT
# cmake -DINPUT=intro.mod -DHEADER=embedded_module.h -DOUTPUT=embedded_module.cpp -P embed_module.cmake
# Writes the module file as the array assets::EmbeddedModule. Stops with an error when the file
# is not exactly EmbeddedModuleSize bytes (read from the header, so the two cannot disagree) or
# when its tag at byte 1080 is not "M.K.".
file(STRINGS ${HEADER} size_line REGEX "EmbeddedModuleSize = [0-9]+")
string(REGEX MATCH "EmbeddedModuleSize = ([0-9]+)" size_match "${size_line}")
set(expected_size "${CMAKE_MATCH_1}")
if(NOT expected_size)
  message(FATAL_ERROR "${HEADER}: no EmbeddedModuleSize")
endif()

file(SIZE ${INPUT} size)
if(NOT size EQUAL expected_size)
  message(FATAL_ERROR "${INPUT} is ${size} bytes; the built-in module must be exactly "
                      "${expected_size} bytes (rebuild it with tools/compose/compose.py)")
endif()
# "M.K." in hexadecimal: the text form of file(READ) does not stop at four bytes.
file(READ ${INPUT} tag OFFSET 1080 LIMIT 4 HEX)
if(NOT tag STREQUAL "4d2e4b2e")
  message(FATAL_ERROR "${INPUT} has the bytes ${tag} at 1080, not the tag \"M.K.\" "
                      "(4d2e4b2e) of a four-channel module")
endif()

file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}
  "// Generated from ${INPUT} by embed_module.cmake; do not edit.\n"
  "#include \"assets/module/embedded_module.h\"\n\n"
  "namespace assets {\n\n"
  "const uint8_t EmbeddedModule[EmbeddedModuleSize] = {\n${bytes}\n};\n\n"
  "}  // namespace assets\n")
