// Everything the server keeps about one application: what its requests
// created and what the operator did to it. It outlives the application's
// connections, so a host that reconnects finds its windows again.
#ifndef MMISIM_C_APPLICATION_H
#define MMISIM_C_APPLICATION_H

#include "C_Fault.h"
#include "C_Window.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace mmisim {

struct C_Application
{
    struct MessageBox
    {
        int id = 0;
        std::string title;
        std::string message;
        bool open = true;
    };
    struct Document
    {
        std::string id;  // the DocId of OPENDOC
        std::string fileName, repository, displayType, xmlProcessing;
        bool open = true;
    };

    std::string name;
    bool created = false;  // a CREATEAPPWITHTITLE acknowledged, no DESTROYAPPLICATION since
    std::string title;
    int nextWindowId = 1;
    int lastWindowId = -1;  // the last window whose CREATEWINDOW was acknowledged
    // The last of them of the style "STD", GetLastWindowId's answer: the
    // last standard window, as the library's legacy back end answers too.
    // A destruction leaves it, there as here.
    int lastStandardWindowId = -1;
    std::map<int, C_Window> windows;
    std::vector<MessageBox> messages;
    int nextMessageId = 1;
    std::vector<Document> documents;
    int nextDocId = 1;
    int languageChanges = 0;
    std::string lastClicked;  // "window/item" of the last click

    std::deque<C_Fault> faults;
    bool stopAnswering = false;

    C_Window* window(int id)
    {
        const auto it = windows.find(id);
        return it == windows.end() ? nullptr : &it->second;
    }
    // What a DESTROYAPPLICATION or ResetAllData leaves: the name, the
    // counters (ids are never given twice) and the operator's faults.
    void forget()
    {
        created = false;
        title.clear();
        windows.clear();
        messages.clear();
        documents.clear();
        lastWindowId = -1;
        lastStandardWindowId = -1;
        lastClicked.clear();
    }
};

} // namespace mmisim

#endif
