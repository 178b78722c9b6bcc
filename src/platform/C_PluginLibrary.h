// Entry points of a plug-in library loaded at run time (the legacy MMI
// libraries, the translation library).
#ifndef C_PLUGINLIBRARY_H
#define C_PLUGINLIBRARY_H

#include <Poco/SharedLibrary.h>

class C_PluginLibrary
{
public:
    // Sets `function` to the entry point `name` of `library`; throws
    // Poco::NotFoundException when the library lacks it.
    template <typename Function>
    static void resolve(Poco::SharedLibrary& library, const char* name, Function& function)
    {
        function = reinterpret_cast<Function>(library.getSymbol(name));
    }
};

#endif
