# Writes a header holding a file of static/ as a string constant, so that the
# page's script and style travel inside the program:
#   cmake -DINPUT=FILE -DOUTPUT=HEADER -DVARIABLE=NAME -P embed.cmake
file(READ ${INPUT} content)
get_filename_component(name ${INPUT} NAME)
file(WRITE ${OUTPUT}.tmp
     "// Made from tools/web/static/${name} by tools/web/embed.cmake; do not edit.\n"
     "#pragma once\n#include <string_view>\n"
     "constexpr std::string_view ${VARIABLE} = R\"cuptally_static(${content})cuptally_static\";\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
