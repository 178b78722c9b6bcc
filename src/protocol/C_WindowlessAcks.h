// The MMI server acknowledges each request with an "ACK" that echoes the
// request's "WndId", except for the methods below, whose acknowledgement
// carries no window id: the library waits for those and files them by
// method and application alone, and the servers of this project send them
// without one.
//
// Header only, so that the server programs take the table without linking
// the library's classes. Nothing here allocates or has a destructor to run:
// host threads may be inside it while the process exits.
#ifndef C_WINDOWLESSACKS_H
#define C_WINDOWLESSACKS_H

#include <array>
#include <string_view>

class C_WindowlessAcks
{
public:
    static constexpr std::array<std::string_view, 5> kMethods = {"CREATEAPPWITHTITLE", "DESTROYAPPLICATION",
                                                                 "SETAPPLICATIONTITLE", "SHOWMSG", "CHANGELANGUAGE"};

    // Whether the acknowledgement of the request `method` carries no window id.
    static constexpr bool isWindowlessAck(std::string_view method)
    {
        for (std::string_view windowless : kMethods)
            if (method == windowless)
                return true;
        return false;
    }
};

#endif
