# Turns platform/shell_api.js into a header holding its text, so the shell
# injects (and the page host serves) exactly the file in the repository.
# Run as: cmake -DINPUT=<js> -DOUTPUT=<header> -P shell_api_embed.cmake
file(READ "${INPUT}" script)
string(FIND "${script}" ")QMSHELLJS\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "shell_api.js contains the raw-string delimiter")
endif()
set(text "#pragma once\n// Generated from platform/shell_api.js at build time; do not edit.\n#include <string_view>\nnamespace quillmere::platform {\ninline constexpr std::string_view kShellApiScript = R\"QMSHELLJS(${script})QMSHELLJS\";\n}\n")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
