# Writes the page's files into one C++ source as byte arrays:
#   cmake -DOUTPUT=<file.cpp> -DFILES=<a>,<b> -P embed_page.cmake
string(REPLACE "," ";" FILES "${FILES}")
set(entries "")
set(arrays "")
set(index 0)
foreach(path IN LISTS FILES)
  get_filename_component(name ${path} NAME)
  get_filename_component(extension ${path} EXT)
  if(extension STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(extension STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(extension STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  else()
    set(type "application/octet-stream")
  endif()
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char file${index}[] = {${bytes}0};\n")
  string(APPEND entries "    {\"${name}\", \"${type}\", reinterpret_cast<const char*>(file${index}), ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Written by the build from mmi-sim/page; not to be edited.
#include \"C_PageFiles.h\"

namespace mmisim {

namespace {

${arrays}
const C_PageFile files[] = {
${entries}};

} // namespace

const C_PageFile* C_PageFile::find(const std::string& fileName)
{
    for (const C_PageFile& file : files)
        if (fileName == file.name)
            return &file;
    return nullptr;
}

} // namespace mmisim
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
