// The notifications the receive side of a connection builds from the MMI
// server's messages and queues for the callers that wait for them. ("CanClose"
// builds none: nobody waits for it.)
//
// All are reference counted (the count starts at 1): a queue holds one
// reference to each notification in it, and a wait hands one reference to its
// caller, who casts the notification to the class it expects.
#ifndef C_NOTIFICATIONS_H
#define C_NOTIFICATIONS_H

#include <Poco/AutoPtr.h>
#include <Poco/Notification.h>

#include <cstdint>
#include <string>
#include <utility>

// The server acknowledged a request ("ACK").
class C_AckNotification : public Poco::Notification
{
public:
    using Ptr = Poco::AutoPtr<C_AckNotification>;

protected:
    ~C_AckNotification() override = default;
};

// Answer to "GetApplicationFocus".
class C_ApplicationFocusNotification : public Poco::Notification
{
public:
    using Ptr = Poco::AutoPtr<C_ApplicationFocusNotification>;

    C_ApplicationFocusNotification(std::string id, bool focus) : hasFocus(focus), appId(std::move(id)) {}

    bool hasFocus;
    std::string appId;

protected:
    ~C_ApplicationFocusNotification() override = default;
};

// Answer to "CheckApplicationCreated".
class C_CheckAppCreatedNotification : public Poco::Notification
{
public:
    using Ptr = Poco::AutoPtr<C_CheckAppCreatedNotification>;

    explicit C_CheckAppCreatedNotification(std::int32_t created) : appCreated(created) {}

    std::int32_t appCreated;

protected:
    ~C_CheckAppCreatedNotification() override = default;
};

// Answer to "GetCreatedWindowId" and "GetLastWindowId".
class C_WindowIdNotification : public Poco::Notification
{
public:
    using Ptr = Poco::AutoPtr<C_WindowIdNotification>;

    explicit C_WindowIdNotification(std::int32_t id) : windowId(id) {}

    std::int32_t windowId;

protected:
    ~C_WindowIdNotification() override = default;
};

// Answer to "GetCreatedDocId": the inherited windowId holds the document id.
class C_DocumentIdNotification : public C_WindowIdNotification
{
public:
    using Ptr = Poco::AutoPtr<C_DocumentIdNotification>;

    explicit C_DocumentIdNotification(std::int32_t documentId) : C_WindowIdNotification(documentId) {}

protected:
    ~C_DocumentIdNotification() override = default;
};

// An item raised an event ("Event"), or was used ("UserAction", with empty
// event and object types). The connection also keeps the last one a caller
// took per window by value, hence the public destructor and the copy.
class C_EventNotification : public Poco::Notification
{
public:
    using Ptr = Poco::AutoPtr<C_EventNotification>;

    C_EventNotification(std::string item, std::string event, std::string object)
        : itemName(std::move(item)), eventType(std::move(event)), objectType(std::move(object))
    {
    }
    // A copy has a reference count of its own.
    C_EventNotification(const C_EventNotification& other)
        : Poco::Notification(), itemName(other.itemName), eventType(other.eventType), objectType(other.objectType)
    {
    }
    C_EventNotification& operator=(const C_EventNotification&) = delete;
    ~C_EventNotification() override = default;

    std::string itemName;
    std::string eventType;
    std::string objectType;
};

// The user used an item ("UserAction").
class C_UserActionNotification : public C_EventNotification
{
public:
    using Ptr = Poco::AutoPtr<C_UserActionNotification>;

    explicit C_UserActionNotification(std::string item) : C_EventNotification(std::move(item), "", "") {}
    C_UserActionNotification(const C_UserActionNotification&) = default;
};

// Answer to "GetItemInfo": the message body, unparsed.
class C_ItemInfoNotification : public Poco::Notification
{
public:
    using Ptr = Poco::AutoPtr<C_ItemInfoNotification>;

    explicit C_ItemInfoNotification(std::string info) : itemInfo(std::move(info)) {}

    std::string itemInfo;

protected:
    ~C_ItemInfoNotification() override = default;
};

#endif
