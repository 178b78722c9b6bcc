/*
 * Supplies the wording of log lines about requests, queries and reports, chosen by method name,
 * reply kind or operation name. Nothing is logged or remembered here: each call works only from
 * its arguments and constant tables, and hands the text back to its caller. Wording that needs no
 * application or window comes back as a pointer to a literal, the rest as a newly built string.
 * Two lookups can give null instead of a text, so their callers have to test the result before
 * using it.
 */
#include "C_LogCatalogue.h"


namespace {

// Compares whole names, case included, so "SetItem" does not match "SETITEM".
bool isOneOf(const std::string& method, std::initializer_list<const char*> methods)
{
    for (const char* candidate : methods)
        if (method == candidate)
            return true;
    return false;
}

// The screen and item descriptions.
bool isDescription(const std::string& method)
{
    // A name in this list gets the ending with three exclamation marks in unsent.
    return isOneOf(method, {"BUILDSCREEN", "UPDATESCREENITEM", "ADDSCREENITEM", "SETITEM"});
}

// Both texts are literals, so a pointer taken from a row stays valid after the lookup returns.
struct QueryLines
{
    C_Reply::Kind answer;
    const char* waiting;
    const char* missing;  // + app
};

// The first row doubles as the fallback of query, so changing which row comes first changes what
// an unlisted kind gets.
constexpr QueryLines kQueries[] = {
    {C_Reply::Kind::AppCreated, "CheckApplicationCreated sent to server and wait for CheckAppCreated Notification",
     "Could not retrieve CheckAppCreated Notification data !!! with AppName : "},
    {C_Reply::Kind::WindowId, "GetCreatedWindowId sent to server and wait for WindowId Notification",
     "Could not retrieve WindowId Notification data !!! with AppName : "},
    {C_Reply::Kind::LastWindowId, "GetLastWindowId OK is sent to server and wait for LastWindowId Notification",
     "Could not retrieve LastWindowId Notification data !!! with AppName : "},
    {C_Reply::Kind::DocId, "GetCreatedDocId sent to server and wait for DocId Notification",
     "Could not retrieve DocId Notification data !!! with AppName : "},
};

// Returns a reference into the constant table, so callers can use the row without copying it or
// testing for null.
const QueryLines& query(C_Reply::Kind answer)
{
    for (const QueryLines& lines : kQueries)
        if (lines.answer == answer)
            return lines;
    // A kind without a row gets the AppCreated texts.
    return kQueries[0];
}

struct GuardLine
{
    const char* operation;
    const char* libraryFailure;
};

// The texts are spelled out because they do not follow one pattern from the operation name: the
// first has no prefix, and some have "WebSocket" after it.
constexpr GuardLine kGuards[] = {
    {"ClientDestroyApplication", "ClientDestroyApplication failure: "},
    {"ClientGetApplicationFocus", "ZIZUdad ClientGetApplicationFocus failure: "},
    {"ClientDestroyWindow", "ZIZUdad ClientDestroyWindow failure: "},
    {"ClientShowWindow", "ZIZUdad ClientShowWindow failure: "},
    {"ClientGetItemInfo", "ZIZUdad ClientGetItemInfo failure: "},
    {"ClientSelectItem", "ZIZUdad ClientSelectItem failure: "},
    {"ClientSetEvent", "ZIZUdad ClientSetEvent failure: "},
    {"ClientOpenDoc", "ZIZUdad ClientOpenDoc failure: "},
    {"ClientCloseDoc", "ZIZUdad ClientCloseDoc failure: "},
    {"ClientChangeLanguage", "ZIZUdad ClientChangeLanguage failure: "},
    {"ServerWaitForUserAction", "ZIZUdad ServerWaitForUserAction failure: "},
    {"ServerWaitForEvent", "ZIZUdad ServerWaitForEvent failure: "},
    {"ReleaseUserActionWait", "ZIZUdad WebSocket ReleaseUserActionWait failure: "},
    {"ServerGetLastUserAction", "ZIZUdad WebSocket ServerGetLastUserAction failure: "},
    {"ServerClearUserActions", "ZIZUdad WebSocket ServerClearUserActions failure: "},
};

} // namespace

// The application appears only in the SETEVENT text; for other methods `app` has no effect.
std::string C_LogCatalogue::ackWaiting(const std::string& method, const std::string& app)
{
    if (method == "SETEVENT")
        return "SETEVENT for AppName : " + app + " OK is sent to server and wait for ACK Notification";
    if (method == "SHOWMSG")
        return "SHOWMSG is sent to server and wait for ACK Notification";
    return method + " OK is sent to server and wait for ACK Notification";
}

// Spacing and closing marks differ from branch to branch, so the branches cannot be merged without
// changing the logged text. SETITEM gives "Could not send SETITEM data !!!", CLEARSCREEN ends in
// "data !", and an unlisted method ends in "data ! " with a trailing blank.
std::string C_LogCatalogue::unsent(const std::string& method, const std::string& app)
{
    if (method == "CREATEWINDOW")
        return "Could not send CREATEWINDOW data for AppName :" + app;
    if (method == "DESTROYWINDOW")
        return "Could not send DESTROYWINDOW data for AppName : " + app;
    if (method == "SETEVENT")
        return "Could not send SETEVENT data !!! for AppName : " + app;
    if (method == "SETSELECTED")
        return "Could not send SETSETLECTED data ! ";
    if (isDescription(method))
        return "Could not send " + method + " data !!!";
    if (isOneOf(method, {"CLEARSCREEN", "RESETITEM", "DELSCREENITEM"}))
        return "Could not send " + method + " data !";
    return "Could not send " + method + " data ! ";
}

std::string C_LogCatalogue::ackMissing(const std::string& method, const std::string& app, int windowId)
{
    // Returns early because this text has a comma before "AppName" and leaves out the window.
    if (method == "CHANGELANGUAGE")
        return "Could not retrieve ACK data !!! MethodName : CHANGELANGUAGE, AppName : " + app;
    // SETITEM for application "A" and window 3 ends as "MethodName : SETITEM AppName : A WindowID
    // : 3"; SHOWMSG stops after "A".
    std::string line = "Could not retrieve ACK data !!! MethodName : " + method + " AppName : " + app;
    // The application's own requests name no window; its title names -1.
    if (!isOneOf(method, {"CREATEAPPWITHTITLE", "DESTROYAPPLICATION", "SHOWMSG"}))
        line += " WindowID : " + std::to_string(windowId);
    return line;
}

const char* C_LogCatalogue::noTranslator(const std::string& method)
{
    // Null means there is no text for this method; building a std::string from it would be
    // undefined behaviour.
    return method == "CREATEAPPWITHTITLE" ? nullptr : "Lexor Wrapper is NULL ! ";
}

const char* C_LogCatalogue::unconvertible(const std::string& method)
{
    return method == "CREATEAPPWITHTITLE" ? "Parsing XML data failure ! " : "XMLBuffer Projection failure ! ";
}

const char* C_LogCatalogue::queryWaiting(C_Reply::Kind answer)
{
    return query(answer).waiting;
}

std::string C_LogCatalogue::queryMissing(C_Reply::Kind answer, const std::string& app)
{
    // `app` is appended directly, so the separating blank has to stay at the end of the table's
    // text.
    return query(answer).missing + app;
}

std::string C_LogCatalogue::reportMissing(const std::string& operation, const std::string& app, int windowId)
{
    // Any operation other than ServerWaitForEvent is reported as a UserAction, an unknown name
    // included.
    const char* report = operation == "ServerWaitForEvent" ? "Event" : "UserAction";
    // Two blanks before "AppName".
    return std::string(report) + " Notification is NULL !!! for  AppName : " + app +
           " and WindowID : " + std::to_string(windowId);
}

const char* C_LogCatalogue::libraryFailure(std::string_view operation)
{
    // The comparison is by content and length, so `operation` need not end in a null character.
    for (const GuardLine& line : kGuards)
        if (operation == line.operation)
            return line.libraryFailure;
    // An operation without a row has no text of its own; a new one needs a row in kGuards to get
    // one.
    return nullptr;
}
