# Writes OUT: a C++ header with the text of IN as the string view NAME in namespace NS. The text
# runs as a classic script, no module: its exports, there for the tests that import it, become
# plain declarations.
file(READ ${IN} text)
string(REGEX REPLACE "(^|\n)export " "\\1" text "${text}")
if(text MATCHES "\\)KESRA_TEXT\"")
  message(FATAL_ERROR "${IN} holds the raw string's end marker")
endif()
file(WRITE ${OUT}.tmp "// Generated from ${IN}; do not edit.\n#pragma once\n\n#include <string_view>\n\nnamespace ${NS} {\n\ninline constexpr std::string_view ${NAME} = R\"KESRA_TEXT(${text})KESRA_TEXT\";\n\n} // namespace ${NS}\n")
file(RENAME ${OUT}.tmp ${OUT})
