// One window of an application as the server shows it.
#ifndef MMISIM_C_WINDOW_H
#define MMISIM_C_WINDOW_H

#include "C_Screen.h"

#include <string>
#include <utility>
#include <vector>

namespace mmisim {

struct C_Window
{
    int id = -1;
    std::string style;  // as CREATEWINDOW wrote it: "STD", "MODALPOPUP", ...
    std::string title;
    bool visible = false;
    C_Screen screen;
    // SETEVENT subscriptions as (item name, event type), in arrival order.
    std::vector<std::pair<std::string, std::string>> subscriptions;
};

} // namespace mmisim

#endif
