# Writes a C++ source holding every file of DIR as a byte array, for zelk::cli::demoMediaFiles().
# Usage: cmake -DDIR=<folder> -DOUTPUT=<file.cpp> -P embed_files.cmake
file(GLOB files LIST_DIRECTORIES false RELATIVE ${DIR} ${DIR}/*)
list(SORT files)
set(arrays "")
set(entries "")
set(index 0)
foreach(name ${files})
  file(READ ${DIR}/${name} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kFile${index}[] = {\n    ${bytes}};\n")
  string(APPEND entries "      {\"${name}\", kFile${index}, sizeof(kFile${index})},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(content "// Generated from ${DIR} by cmake/embed_files.cmake; do not edit.
#include \"cli/mock/demo_media.h\"

namespace zelk::cli {
namespace {
${arrays}}  // namespace

const std::vector<EmbeddedFile>& demoMediaFiles() {
  static const std::vector<EmbeddedFile> files = {
${entries}  };
  return files;
}

}  // namespace zelk::cli
")
# Rewrite only on change, so an unchanged folder does not rebuild the tool.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT "${old}" STREQUAL "${content}")
  file(WRITE ${OUTPUT} "${content}")
endif()
