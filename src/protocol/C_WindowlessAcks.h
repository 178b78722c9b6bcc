// The MMI server acknowledges each request with an "ACK" that echoes the
// request's "WndId", except for the methods below, whose acknowledgement
// carries no window id. The library waits for and files those
// acknowledgements by method and application alone; the servers of this
// project (mmi-sim, the fake and the bench servers) leave their "WndId" out.
//
// Nothing here allocates or has a destructor to run: host threads may be
// inside it while the process exits.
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
    static bool isWindowlessAck(std::string_view method);
};

#endif
