/*
 * Entry points of the legacy MMI libraries, as the legacy back end calls them:
 * the client library libORVIKclient.so (28 entry points, ORVIKclient*) and the
 * server library libPelorusServer.so (10 entry points, PLserver*).
 *
 * Every entry point returns a status, 1 meaning success. Texts are
 * zero-terminated byte strings; "handle" is the text ORVIKclientConnectEx
 * handed back, "key" the MMI key of the server connection. Output buffers
 * belong to the caller and are never null (the back end refuses a host's
 * null pointer before calling):
 *   - the handle of ORVIKclientConnectEx and the listener ids of
 *     ORVIKclientAddListenerEx that the back end keeps go into zeroed buffers
 *     of its own, 1024 bytes like the hosts' (at most 1023 characters and a
 *     zero; the back end reads up to the first zero);
 *   - the item name, object type, event type, document id and other
 *     listener id buffers are the host's (1024 bytes by the host interface's
 *     convention);
 *   - the item information buffer holds *infoSize bytes.
 *
 * ORVIKclientCreateApplication and ORVIKclientAddListener are never called by
 * the back end but must be exported: the back end refuses a library that
 * lacks any of the entry points.
 *
 * PLserverWaitForUserAction and PLserverWaitForEvent block until the MMI
 * reports a user action (or event) on the window, or until another thread
 * releases the wait with PLserverReleaseUserActionWait (or
 * PLserverReleaseEventWait).
 */
#ifndef LEGACY_MMI_H
#define LEGACY_MMI_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(LEGACY_MMI_BUILD)
#define LEGACY_MMI_API __attribute__((visibility("default")))
#else
#define LEGACY_MMI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Client library. */
LEGACY_MMI_API int ORVIKclientConnectEx(const char* serverAddress, const char* login, const char* password,
                                        char* handle);
LEGACY_MMI_API int ORVIKclientDisconnect(const char* handle);
LEGACY_MMI_API int ORVIKclientCreateApplication(const char* handle, const char* appName);
LEGACY_MMI_API int ORVIKclientCreateAppWithTitle(const char* handle, const char* appName, const char* title);
LEGACY_MMI_API int ORVIKclientDestroyApplication(const char* handle, const char* appName);
LEGACY_MMI_API int ORVIKclientSetAppTitle(const char* handle, const char* appName, const char* title);
LEGACY_MMI_API int ORVIKclientCreateWindow(const char* handle, const char* appName, int windowStyle, int* windowId);
LEGACY_MMI_API int ORVIKclientDestroyWindow(const char* handle, const char* appName, int windowId);
LEGACY_MMI_API int ORVIKclientBuildScreen(const char* handle, const char* appName, int windowId,
                                          const char* screenDescription);
LEGACY_MMI_API int ORVIKclientShowWindow(const char* handle, const char* appName, int windowId, bool visible);
LEGACY_MMI_API int ORVIKclientSetWndTitle(const char* handle, const char* appName, int windowId, const char* title);
LEGACY_MMI_API int ORVIKclientAddListener(const char* handle, const char* appName, char* listenerId);
/* kindFlags: 0x1000000 listens to an application (name = application name,
 * window id -1, no item or event type), 0x100000 to an item of a window. The
 * other numbers are constants of the back end (1, 0, 0, 0, 0 in order). */
LEGACY_MMI_API int ORVIKclientAddListenerEx(const char* handle, int mode, int reserved1, const char* listenerAddress,
                                            int reserved2, const char* name, int windowId, int reserved3,
                                            int kindFlags, int reserved4, const char* itemType, const char* eventType,
                                            char* listenerId);
LEGACY_MMI_API int ORVIKclientRemoveListener(const char* handle, const char* listenerId);
LEGACY_MMI_API int ORVIKclientSetEvent(const char* handle, const char* appName, int windowId, const char* typeName,
                                       const char* itemName);
LEGACY_MMI_API int ORVIKclientClearScreen(const char* handle, const char* appName, int windowId);
LEGACY_MMI_API int ORVIKclientShowMsg(const char* handle, const char* appName, const char* title,
                                      const char* message);
LEGACY_MMI_API int ORVIKclientUpdateScreenItems(const char* handle, const char* appName, int windowId,
                                                const char* itemsDescription);
LEGACY_MMI_API int ORVIKclientAddScreenItems(const char* handle, const char* appName, int windowId,
                                             const char* itemsDescription, const char* containerName);
LEGACY_MMI_API int ORVIKclientSetItem(const char* handle, const char* appName, int windowId,
                                      const char* itemDescription, const char* containerName);
LEGACY_MMI_API int ORVIKclientSelectItem(const char* handle, const char* appName, int windowId, const char* itemName,
                                         bool selected);
LEGACY_MMI_API int ORVIKclientGetItemInfo(const char* handle, const char* appName, int windowId,
                                          const char* itemName, char* info, unsigned int* infoSize);
LEGACY_MMI_API int ORVIKclientResetItem(const char* handle, const char* appName, int windowId, const char* itemName);
LEGACY_MMI_API int ORVIKclientDelScreenItem(const char* handle, const char* appName, int windowId,
                                            const char* itemName);
LEGACY_MMI_API int ORVIKclientChangeLanguage(const char* handle, const char* appName);
LEGACY_MMI_API int ORVIKclientOpenDoc(const char* handle, const char* appName, const char* fileName,
                                      const char* repository, int displayType, int xmlProcessing, char* documentId);
LEGACY_MMI_API int ORVIKclientCloseDoc(const char* handle, const char* appName, const char* documentId);
LEGACY_MMI_API int ORVIKclientGetApplicationFocus(const char* handle, const char* appName, bool* focus);

/* Server library. */
LEGACY_MMI_API int PLserverConnect(const char* key, int clientPort);
LEGACY_MMI_API int PLserverDisconnect(const char* key);
LEGACY_MMI_API int PLserverWaitForUserAction(const char* key, const char* appName, int windowId, char* itemName);
LEGACY_MMI_API int PLserverGetLastUserAction(const char* key, const char* appName, int windowId, char* itemName);
LEGACY_MMI_API int PLserverClearUserActions(const char* key, const char* appName, int windowId);
LEGACY_MMI_API int PLserverReleaseUserActionWait(const char* key, const char* appName, int windowId);
/* scratch: 8 bytes of the caller, zeroed before the call. */
LEGACY_MMI_API int PLserverWaitForEvent(const char* key, const char* appName, int windowId, int64_t* scratch,
                                        char* itemName, char* objectType, char* eventType);
LEGACY_MMI_API int PLserverGetLastEvent(const char* key, const char* appName, int windowId, int64_t* scratch,
                                        char* itemName, char* objectType, char* eventType);
LEGACY_MMI_API int PLserverClearEvents(const char* key, const char* appName, int windowId);
LEGACY_MMI_API int PLserverReleaseEventWait(const char* key, const char* appName, int windowId);

#ifdef __cplusplus
}
#endif

#endif
