// Screen contents and message boxes: descriptions go through the translated
// pipeline; clearing, resetting and deleting are plain requests.
#include "C_WebSocketImpl.h"

#include "C_Logger.h"
#include "C_RequestCatalogue.h"

#include <atomic>
#include <cstddef>
#include <string>

namespace {

// RESETITEM and DELSCREENITEM carry the window but not the item: whether the
// server resets or deletes the item meant is its own guess. Said once per
// process for each; host threads may call in while the process exits, so
// the flags have nothing to destroy.
std::atomic<bool> g_resetItemWarned{false};
std::atomic<bool> g_delScreenItemWarned{false};

void warnOnceOfTheMissingItemName(const C_LogLocation& where, const std::string& method)
{
    // Any method other than RESETITEM uses the second flag, so a further method would need a flag
    // of its own to get its own warning.
    std::atomic<bool>& warned = method == "RESETITEM" ? g_resetItemWarned : g_delScreenItemWarned;
    // exchange() sets the flag and returns its old value in one step: of several threads arriving
    // together exactly one sees false and logs. A separate read and write could let two through.
    if (!warned.exchange(true))
        QVZ_LOG_AT_LOCATION(Warn, where,
                            method << " carries no item name: the server cannot know which item is meant"
                                      " (said once)");
}

// The name of a description argument in the host header.
const char* descriptionName(const std::string& method)
{
    // The result labels the description in the list given to sendTranslated(). UPDATESCREENITEM
    // and ADDSCREENITEM share the plural name, which is also the answer for any other method.
    if (method == "BUILDSCREEN")
        return "screenDescription";
    return method == "SETITEM" ? "itemDescription" : "itemsDescription";
}

// The XML method document of a description request; empty for a method
// that has none.
std::string describedItemsDocument(const std::string& method, const std::string& app, int windowId,
                                   const std::string& name, const std::string& data)
{
    // These two describe the window as such, so name, the container, is not used for them.
    if (method == "BUILDSCREEN" || method == "UPDATESCREENITEM")
        return C_RequestCatalogue::screenDocument(method, app, windowId, data);
    if (method == "SETITEM")
        return C_RequestCatalogue::setItemDocument(app, windowId, name, data);
    if (method == "ADDSCREENITEM")
        return C_RequestCatalogue::addScreenItemDocument(app, windowId, name, data);
    return {};
}

} // namespace

std::string C_WebSocketImpl::deleteXmlHeader(const char* text)
{
    // The work is done on a copy, so the host's own text stays as it was.
    std::string copy = textOf(text);
    C_Guard::run(QVZ_HERE("C_WebSocketImpl::deleteXmlHeader"), C_Guard::backEnd, [&] {
        // Searched for in the whole text and not just at its start, because a byte-order mark or
        // white space may come first.
        const std::size_t declaration = copy.find("<?xml");
        if (declaration != std::string::npos)
        {
            const std::size_t declarationEnd = copy.find("?>", declaration);
            // The 2 covers the closing "?>" itself: in a declaration of 21 characters at position
            // 0 it stands at 19, and 19 + 2 - 0 = 21 are erased. Without a closing mark the text
            // is left as it is.
            if (declarationEnd != std::string::npos)
                copy.erase(declaration, declarationEnd + 2 - declaration);
        }
        // A byte-order mark or white space before the first element would
        // end up as text beside it in the Data element.
        const std::size_t firstMarkup = copy.find('<');
        // A text without any markup is kept whole. If the first element already stands at position
        // 0, nothing is erased.
        if (firstMarkup != std::string::npos)
            copy.erase(0, firstMarkup);
    });
    return copy;
}

// Outer frame of the public calls in this group. The call must be admitted before lock.enter() is
// reached, so a refused one does not enter the application. The status that send() returns becomes
// the host's return code.
template <class Send>
int C_WebSocketImpl::screenOperation(const C_LogLocation& where, Gate kind, const std::string& app, Send&& send)
{
    OperationLock lock(*this);
    if (const int refused = admit(where, kind, app))
        return refused;
    // Stays Failed unless send() comes back with a status.
    C_ResultCode status = C_ResultCode::Failed;
    C_Guard::run(where, C_Guard::backEnd, [&] { status = send(lock.enter(app)); });
    return returnCode(status);
}

// Inner frame for requests that go through sendTranslated(). It checks the application name first,
// then the connection; whichever fails leaves its own status to be returned, and send() is not
// called.
template <class Send>
C_ResultCode C_WebSocketImpl::sendToApplication(const C_LogLocation& where, C_ApplicationSession& session,
                                                Send&& send)
{
    C_ResultCode status = C_ResultCode::Failed;
    C_Guard::run(where, C_Guard::backEnd, [&] {
        if (lacksApplication(where, session.name.empty(), status))
            return;
        if (connectApplication(where, session, status) != nullptr)
            status = send();
    });
    return status;
}

int C_WebSocketImpl::ClientBuildScreen(const char* appName, const char* screenDescription, int windowId)
{
    const std::string app = textOf(appName);
    // The only call in this group with Gate::Logged; the others pass Gate::Silent. Neither this
    // one nor the update has a container, hence the empty first argument.
    return screenOperation(QVZ_HERE("C_WebSocketImpl::ClientBuildScreen"), Gate::Logged, app, [&](C_ApplicationSession& session) {
        return sendScreenItemsData("", "BUILDSCREEN", session, textOf(screenDescription), windowId);
    });
}

int C_WebSocketImpl::ClientUpdateScreenItems(const char* appName, const char* itemsDescription, int windowId)
{
    const std::string app = textOf(appName);
    return screenOperation(QVZ_HERE("C_WebSocketImpl::ClientUpdateScreenItems"), Gate::Silent, app, [&](C_ApplicationSession& session) {
        return sendScreenItemsData("", "UPDATESCREENITEM", session, textOf(itemsDescription), windowId);
    });
}

int C_WebSocketImpl::ClientAddScreenItems(const char* appName, const char* itemsDescription,
                                          const char* containerName, int windowId)
{
    const std::string app = textOf(appName);
    return screenOperation(QVZ_HERE("C_WebSocketImpl::ClientAddScreenItems"), Gate::Silent, app, [&](C_ApplicationSession& session) {
        // The container goes in first and the description fourth, the reverse of the public
        // signature. Both are strings, so exchanging them would still compile.
        return sendScreenItemsData(textOf(containerName), "ADDSCREENITEM", session, textOf(itemsDescription), windowId);
    });
}

int C_WebSocketImpl::ClientSetItem(const char* appName, const char* itemDescription, const char* containerName,
                                   int windowId)
{
    const std::string app = textOf(appName);
    return screenOperation(QVZ_HERE("C_WebSocketImpl::ClientSetItem"), Gate::Silent, app, [&](C_ApplicationSession& session) {
        return sendScreenItemsData(textOf(containerName), "SETITEM", session, textOf(itemDescription), windowId);
    });
}

C_ResultCode C_WebSocketImpl::sendScreenItemsData(const std::string& name, const std::string& method,
                                                  C_ApplicationSession& session, const std::string& description,
                                                  int windowId)
{
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::sendScreenItemsData");
    const std::string& app = session.name;
    return sendToApplication(where, session, [&] {
        // Reached only once the application is connected. Both conditions end with the same line;
        // the callers above pass fixed method names, so for them it is the description that was
        // empty.
        if (method.empty() || description.empty())
        {
            QVZ_LOG_AT_LOCATION(Error, where, "Method name is empty ! ");
            return C_ResultCode::Failed;
        }
        // A refusal counts the bytes of the description as the document
        // holds it.
        std::string transcoded;
        // The reference may point into transcoded, which therefore has to stay alive until
        // sendTranslated() has returned.
        const std::string& utf8 = C_RequestCatalogue::utf8Description(description, transcoded);
        // Only the document loses the XML declaration; the labelled list beside it gets the
        // description with the declaration still in place.
        return sendTranslated(where, session,
                              {{method, app, windowId},
                               describedItemsDocument(method, app, windowId, name, deleteXmlHeader(utf8.c_str())),
                               false,
                               {{descriptionName(method), utf8}, {"containerName", name}}});
    });
}

int C_WebSocketImpl::ClientClearScreen(const char* appName, int windowId)
{
    const std::string app = textOf(appName);
    return screenOperation(QVZ_HERE("C_WebSocketImpl::ClientClearScreen"), Gate::Silent, app, [&](C_ApplicationSession& session) {
        // The empty item name is accepted, because only RESETITEM and DELSCREENITEM are checked
        // for one.
        return sendResetItemDelScreenItemClearScreenData("CLEARSCREEN", session, "", windowId);
    });
}

int C_WebSocketImpl::ClientResetItem(const char* appName, const char* itemName, int windowId)
{
    const std::string app = textOf(appName);
    return screenOperation(QVZ_HERE("C_WebSocketImpl::ClientResetItem"), Gate::Silent, app, [&](C_ApplicationSession& session) {
        return sendResetItemDelScreenItemClearScreenData("RESETITEM", session, textOf(itemName), windowId);
    });
}

int C_WebSocketImpl::ClientDelScreenItem(const char* appName, const char* itemName, int windowId)
{
    const std::string app = textOf(appName);
    return screenOperation(QVZ_HERE("C_WebSocketImpl::ClientDelScreenItem"), Gate::Silent, app, [&](C_ApplicationSession& session) {
        return sendResetItemDelScreenItemClearScreenData("DELSCREENITEM", session, textOf(itemName), windowId);
    });
}

// Makes the same checks as sendToApplication(), but with the test of the method between
// application name and connection, so an empty method does not cause a connection to be made.
C_ResultCode C_WebSocketImpl::sendResetItemDelScreenItemClearScreenData(const std::string& method,
                                                                        C_ApplicationSession& session,
                                                                        const std::string& itemName, int windowId)
{
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::sendResetItemDelScreenItemClearScreenData");
    const std::string& app = session.name;
    C_ResultCode status = C_ResultCode::Failed;
    C_Guard::run(where, C_Guard::backEnd, [&] {
        if (lacksApplication(where, app.empty(), status))
            return;
        if (method.empty())
        {
            QVZ_LOG_AT_LOCATION(Error, where, "Method name is empty ! ");
            status = C_ResultCode::Failed;
            return;
        }
        // Connecting comes before the item name is checked: without a connection the host gets the
        // connection's status, even if the item name is empty as well.
        if (connectApplication(where, session, status) == nullptr)
            return;
        std::string text;
        if (method == "RESETITEM" || method == "DELSCREENITEM")
        {
            // The request names the window only, yet an item is required.
            if (itemName.empty())
            {
                QVZ_LOG_AT_LOCATION(Fatal, where, "ItemName parameter can not be null");
                // Set again, because connectApplication() was given status to write to and the
                // initial Failed can no longer be relied on.
                status = C_ResultCode::Failed;
                return;
            }
            warnOnceOfTheMissingItemName(where, method);
            text = C_RequestCatalogue::itemRequest(app, method, windowId);
        }
        else if (method == "CLEARSCREEN")
        {
            text = C_RequestCatalogue::clearScreen(app, windowId);
        }
        // A method that is none of the three leaves the text empty. Nothing is sent, and status
        // keeps the value it had after connecting.
        if (text.empty())
            return;
        status = sendAwaitingAck(where, session, {method, app, windowId}, text);
        // Traced only when the status is Ok, so a request that failed leaves no entry from here.
        // ClientGetItemInfo differs: it traces as soon as the send has succeeded.
        if (status == C_ResultCode::Ok)
            traceSent(text);
    });
    return status;
}

int C_WebSocketImpl::ClientShowMsg(const char* appName, const char* title, const char* message)
{
    const std::string app = textOf(appName);
    return screenOperation(QVZ_HERE("C_WebSocketImpl::ClientShowMsg"), Gate::Silent, app, [&](C_ApplicationSession& session) {
        // Only a null pointer is replaced by "@T"; an empty title or message goes on as an empty
        // text.
        return sendShowMessageData(title != nullptr ? title : "@T", session, message != nullptr ? message : "@T");
    });
}

C_ResultCode C_WebSocketImpl::sendShowMessageData(const std::string& title, C_ApplicationSession& session,
                                                  const std::string& message)
{
    const C_LogLocation where = QVZ_HERE("C_WebSocketImpl::sendShowMessageData");
    const std::string& app = session.name;
    // Title and message are passed twice: inside the document and, labelled with their argument
    // names, in the list beside it. Neither is tested for being empty here, unlike the description
    // in sendScreenItemsData().
    return sendToApplication(where, session, [&] {
        // The server acknowledges a message box without a window id.
        return sendTranslated(where, session,
                              {{"SHOWMSG", app, -1},
                               C_RequestCatalogue::showMessageDocument(app, title, message),
                               false,
                               {{"title", title}, {"message", message}}});
    });
}
