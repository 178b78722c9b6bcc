// Stand-in for the legacy MMI client library: each entry point writes its call
// line (StandIn.h), fills its outputs and returns its configured status (1 by
// default). Outputs, written only when the status is 1:
//   ORVIKclientConnectEx      handle "H" + number
//   ORVIKclientAddListenerEx  listener id "L" + number
//   ORVIKclientAddListener    the same
//   ORVIKclientCreateWindow   window id 101, 102, ...
//   ORVIKclientOpenDoc        document id "D" + number
//   ORVIKclientGetApplicationFocus  true
//   ORVIKclientGetItemInfo    <ItemInfo Name="item"/> and its length in
//                             *infoSize; a buffer of *infoSize bytes too
//                             small for it gives status 300 instead
// Numbers count the calls of the process, from 1; the ids are zero-padded to
// 29 characters, or to the length QVZ_LEGACY_ID_LENGTH gives (StandIn.h).
#include "LegacyMmi.h"
#include "StandIn.h"

#include <atomic>

using legacystandin::CallLine;
using legacystandin::configuredStatus;
using legacystandin::copyOut;
using legacystandin::longId;

namespace {

// Plays a client library with no MMI behind it: a call is recorded, its status looked up, and its
// outputs filled on success. Handles, application names and ids are not checked against earlier
// calls, so their order and validity do not change the answer. The CallLine temporary dies at the
// end of its statement and writes the log there, so the line is out before an output is filled.
// The only state kept between calls is four atomic counters, which give concurrent callers
// distinct numbers.
std::atomic<unsigned long> handlesIssued{0};
// Both listener entry points draw from this one, so they do not give the same number twice:
// ORVIKclientAddListener takes 1, a following ORVIKclientAddListenerEx takes 2.
std::atomic<unsigned long> listenersIssued{0};
// Incremented before use, so the first window gets 101. It is an int because the window ids are.
std::atomic<int> lastWindowId{100};
std::atomic<unsigned long> documentsIssued{0};

// A refused registration uses up no number. A null listenerId with status 1 does, because longId
// runs before copyOut tests the pointer.
int newListener(int status, char* listenerId)
{
    if (status == 1)
        copyOut(listenerId, longId('L', ++listenersIssued));
    return status;
}

} // namespace

extern "C" {

// The buffer must hold the id and its terminator: 30 bytes at the default length of 29, more when
// QVZ_LEGACY_ID_LENGTH asks for longer ids. The password reaches the log as *** or (null).
int ORVIKclientConnectEx(const char* serverAddress, const char* login, const char* password, char* handle)
{
    CallLine("ORVIKclientConnectEx").text(serverAddress).text(login).secret(password).out(handle);
    const int status = configuredStatus("ORVIKclientConnectEx");
    if (status == 1)
        copyOut(handle, longId('H', ++handlesIssued));
    return status;
}

// No handle is retired here, so a second disconnect or a later call with the same handle is
// answered as before.
int ORVIKclientDisconnect(const char* handle)
{
    CallLine("ORVIKclientDisconnect").text(handle);
    return configuredStatus("ORVIKclientDisconnect");
}

int ORVIKclientCreateApplication(const char* handle, const char* appName)
{
    CallLine("ORVIKclientCreateApplication").text(handle).text(appName);
    return configuredStatus("ORVIKclientCreateApplication");
}

// Has a status of its own: an entry for this name in QVZ_LEGACY_STATUS leaves
// ORVIKclientCreateApplication at its default.
int ORVIKclientCreateAppWithTitle(const char* handle, const char* appName, const char* title)
{
    CallLine("ORVIKclientCreateAppWithTitle").text(handle).text(appName).text(title);
    return configuredStatus("ORVIKclientCreateAppWithTitle");
}

int ORVIKclientDestroyApplication(const char* handle, const char* appName)
{
    CallLine("ORVIKclientDestroyApplication").text(handle).text(appName);
    return configuredStatus("ORVIKclientDestroyApplication");
}

// A null title is logged as (null) and an empty one as an empty field, so a test can tell them
// apart.
int ORVIKclientSetAppTitle(const char* handle, const char* appName, const char* title)
{
    CallLine("ORVIKclientSetAppTitle").text(handle).text(appName).text(title);
    return configuredStatus("ORVIKclientSetAppTitle");
}

// Unlike handles and documents, a null output takes no number here: after 101, a call without
// windowId leaves 102 for the next one.
int ORVIKclientCreateWindow(const char* handle, const char* appName, int windowStyle, int* windowId)
{
    CallLine("ORVIKclientCreateWindow").text(handle).text(appName).number(windowStyle).out(windowId);
    const int status = configuredStatus("ORVIKclientCreateWindow");
    if (status == 1 && windowId != nullptr)
        *windowId = ++lastWindowId;
    return status;
}

// Ids are not reused: after 101 is destroyed, the next window is 102.
int ORVIKclientDestroyWindow(const char* handle, const char* appName, int windowId)
{
    CallLine("ORVIKclientDestroyWindow").text(handle).text(appName).number(windowId);
    return configuredStatus("ORVIKclientDestroyWindow");
}

// A description of several lines still makes one log line, since text escapes line breaks and
// bars.
int ORVIKclientBuildScreen(const char* handle, const char* appName, int windowId, const char* screenDescription)
{
    CallLine("ORVIKclientBuildScreen").text(handle).text(appName).number(windowId).text(screenDescription);
    return configuredStatus("ORVIKclientBuildScreen");
}

int ORVIKclientShowWindow(const char* handle, const char* appName, int windowId, bool visible)
{
    CallLine("ORVIKclientShowWindow").text(handle).text(appName).number(windowId).flag(visible);
    return configuredStatus("ORVIKclientShowWindow");
}

int ORVIKclientSetWndTitle(const char* handle, const char* appName, int windowId, const char* title)
{
    CallLine("ORVIKclientSetWndTitle").text(handle).text(appName).number(windowId).text(title);
    return configuredStatus("ORVIKclientSetWndTitle");
}

// The variant library built without this entry point lets tests see the back
// end refuse a library that lacks one.
#ifndef LEGACY_STANDIN_WITHOUT_ADD_LISTENER
int ORVIKclientAddListener(const char* handle, const char* appName, char* listenerId)
{
    CallLine("ORVIKclientAddListener").text(handle).text(appName).out(listenerId);
    return newListener(configuredStatus("ORVIKclientAddListener"), listenerId);
}
#endif

// Reserved arguments are logged too, in declaration order, so the line has 13 fields after the
// entry point name and a test can find each by its position. Dropping one would shift those behind
// it.
int ORVIKclientAddListenerEx(const char* handle, int mode, int reserved1, const char* listenerAddress, int reserved2,
                             const char* name, int windowId, int reserved3, int kindFlags, int reserved4,
                             const char* itemType, const char* eventType, char* listenerId)
{
    CallLine("ORVIKclientAddListenerEx")
        .text(handle)
        .number(mode)
        .number(reserved1)
        .text(listenerAddress)
        .number(reserved2)
        .text(name)
        .number(windowId)
        .number(reserved3)
        .number(kindFlags)
        .number(reserved4)
        .text(itemType)
        .text(eventType)
        .out(listenerId);
    return newListener(configuredStatus("ORVIKclientAddListenerEx"), listenerId);
}

int ORVIKclientRemoveListener(const char* handle, const char* listenerId)
{
    CallLine("ORVIKclientRemoveListener").text(handle).text(listenerId);
    return configuredStatus("ORVIKclientRemoveListener");
}

// typeName comes before itemName. Both are strings, so swapped arguments would compile and show up
// in the log alone.
int ORVIKclientSetEvent(const char* handle, const char* appName, int windowId, const char* typeName,
                        const char* itemName)
{
    CallLine("ORVIKclientSetEvent").text(handle).text(appName).number(windowId).text(typeName).text(itemName);
    return configuredStatus("ORVIKclientSetEvent");
}

int ORVIKclientClearScreen(const char* handle, const char* appName, int windowId)
{
    CallLine("ORVIKclientClearScreen").text(handle).text(appName).number(windowId);
    return configuredStatus("ORVIKclientClearScreen");
}

// No dialog opens, so the call does not wait for a user.
int ORVIKclientShowMsg(const char* handle, const char* appName, const char* title, const char* message)
{
    CallLine("ORVIKclientShowMsg").text(handle).text(appName).text(title).text(message);
    return configuredStatus("ORVIKclientShowMsg");
}

int ORVIKclientUpdateScreenItems(const char* handle, const char* appName, int windowId, const char* itemsDescription)
{
    CallLine("ORVIKclientUpdateScreenItems").text(handle).text(appName).number(windowId).text(itemsDescription);
    return configuredStatus("ORVIKclientUpdateScreenItems");
}

int ORVIKclientAddScreenItems(const char* handle, const char* appName, int windowId, const char* itemsDescription,
                              const char* containerName)
{
    CallLine("ORVIKclientAddScreenItems")
        .text(handle)
        .text(appName)
        .number(windowId)
        .text(itemsDescription)
        .text(containerName);
    return configuredStatus("ORVIKclientAddScreenItems");
}

int ORVIKclientSetItem(const char* handle, const char* appName, int windowId, const char* itemDescription,
                       const char* containerName)
{
    CallLine("ORVIKclientSetItem").text(handle).text(appName).number(windowId).text(itemDescription).text(containerName);
    return configuredStatus("ORVIKclientSetItem");
}

int ORVIKclientSelectItem(const char* handle, const char* appName, int windowId, const char* itemName, bool selected)
{
    CallLine("ORVIKclientSelectItem").text(handle).text(appName).number(windowId).text(itemName).flag(selected);
    return configuredStatus("ORVIKclientSelectItem");
}

// *infoSize is the capacity in bytes on entry and the length without the terminator on success.
// When nothing is written it keeps its entry value.
int ORVIKclientGetItemInfo(const char* handle, const char* appName, int windowId, const char* itemName, char* info,
                           unsigned int* infoSize)
{
    // Must run before *infoSize is overwritten, since numberAt logs the capacity the caller gave.
    CallLine("ORVIKclientGetItemInfo")
        .text(handle)
        .text(appName)
        .number(windowId)
        .text(itemName)
        .out(info)
        .numberAt(infoSize);
    int status = configuredStatus("ORVIKclientGetItemInfo");
    // With a null buffer or size the configured status is returned, even 1, and nothing is
    // written.
    if (status != 1 || info == nullptr || infoSize == nullptr)
        return status;
    // A null name becomes an empty one, because appending a null pointer to a std::string is
    // undefined.
    const std::string answer = std::string("<ItemInfo Name=\"") + (itemName != nullptr ? itemName : "") + "\"/>";
    // The equal case keeps a byte for the terminator. Item ab gives 21 characters: a size of 21
    // returns 300, while 22 is enough and *infoSize becomes 21.
    if (answer.size() >= *infoSize)
        return 300;
    copyOut(info, answer);
    *infoSize = static_cast<unsigned int>(answer.size());
    return status;
}

int ORVIKclientResetItem(const char* handle, const char* appName, int windowId, const char* itemName)
{
    CallLine("ORVIKclientResetItem").text(handle).text(appName).number(windowId).text(itemName);
    return configuredStatus("ORVIKclientResetItem");
}

int ORVIKclientDelScreenItem(const char* handle, const char* appName, int windowId, const char* itemName)
{
    CallLine("ORVIKclientDelScreenItem").text(handle).text(appName).number(windowId).text(itemName);
    return configuredStatus("ORVIKclientDelScreenItem");
}

int ORVIKclientChangeLanguage(const char* handle, const char* appName)
{
    CallLine("ORVIKclientChangeLanguage").text(handle).text(appName);
    return configuredStatus("ORVIKclientChangeLanguage");
}

// Nothing is opened: a file name that does not exist still gets a document id when the status is
// 1.
int ORVIKclientOpenDoc(const char* handle, const char* appName, const char* fileName, const char* repository,
                       int displayType, int xmlProcessing, char* documentId)
{
    CallLine("ORVIKclientOpenDoc")
        .text(handle)
        .text(appName)
        .text(fileName)
        .text(repository)
        .number(displayType)
        .number(xmlProcessing)
        .out(documentId);
    const int status = configuredStatus("ORVIKclientOpenDoc");
    if (status == 1)
        copyOut(documentId, longId('D', ++documentsIssued));
    return status;
}

int ORVIKclientCloseDoc(const char* handle, const char* appName, const char* documentId)
{
    CallLine("ORVIKclientCloseDoc").text(handle).text(appName).text(documentId);
    return configuredStatus("ORVIKclientCloseDoc");
}

// The focus is reported as held whichever application asks; no call here changes it.
int ORVIKclientGetApplicationFocus(const char* handle, const char* appName, bool* focus)
{
    CallLine("ORVIKclientGetApplicationFocus").text(handle).text(appName).out(focus);
    const int status = configuredStatus("ORVIKclientGetApplicationFocus");
    // With another status the caller's value stays, so a false set beforehand shows that nothing
    // was written.
    if (status == 1 && focus != nullptr)
        *focus = true;
    return status;
}

} // extern "C"
