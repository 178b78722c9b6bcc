// The page's files, compiled into the program from mmi-sim/page (the build
// writes C_PageFiles.cpp). Only these are ever served: nothing is read from
// the disk, so no file a host names (OPENDOC) can be fetched.
#ifndef MMISIM_C_PAGEFILES_H
#define MMISIM_C_PAGEFILES_H

#include <cstddef>
#include <string>

namespace mmisim {

struct C_PageFile
{
    const char* name;         // "index.html", "app.js", "style.css"
    const char* contentType;
    const char* body;
    std::size_t size;

    // The file of that name; null if the page has none.
    static const C_PageFile* find(const std::string& name);
};

} // namespace mmisim

#endif
