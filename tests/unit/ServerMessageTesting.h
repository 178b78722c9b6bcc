// A server message written out whole, value and problems, so that two
// readings of one text can be compared, and a difference shown:
//     EXPECT_EQ(qvztest::describe(C_ServerMessage::parseWithoutFastPath(text)),
//               qvztest::describe(C_ServerMessage::parse(text)));
// Each string is written with its length before it, so that different
// messages never read the same.
#ifndef QVZ_TEST_SERVERMESSAGETESTING_H
#define QVZ_TEST_SERVERMESSAGETESTING_H

#include "C_ServerMessage.h"

#include <ostream>
#include <sstream>
#include <string>
#include <variant>

namespace qvztest {

namespace detail {

struct MessageWriter
{
    std::ostream& out;

    MessageWriter& operator<<(const std::string& text)
    {
        out << '[' << text.size() << ']' << text << ' ';
        return *this;
    }
    MessageWriter& operator<<(long long number)
    {
        out << number << ' ';
        return *this;
    }

    void operator()(C_ServerMessage::Nothing) { out << "Nothing"; }
    void operator()(const C_ServerMessage::UserAction& m)
    {
        *this << "UserAction" << m.appId << m.windowId << m.itemName;
    }
    void operator()(const C_ServerMessage::Event& m)
    {
        *this << "Event" << m.appId << m.windowId << m.itemName << m.eventType << m.objectType;
    }
    void operator()(const C_ServerMessage::ItemInfo& m) { *this << "ItemInfo" << m.body; }
    void operator()(const C_ServerMessage::CreatedWindowId& m) { *this << "CreatedWindowId" << m.windowId; }
    void operator()(const C_ServerMessage::LastWindowId& m) { *this << "LastWindowId" << m.windowId; }
    void operator()(const C_ServerMessage::CreatedDocId& m) { *this << "CreatedDocId" << m.docId; }
    void operator()(const C_ServerMessage::AppCreated& m) { *this << "AppCreated" << m.created; }
    void operator()(const C_ServerMessage::ApplicationFocus& m)
    {
        *this << "ApplicationFocus" << m.appId << m.hasFocus;
    }
    void operator()(const C_ServerMessage::Ack& m)
    {
        *this << "Ack" << m.method << m.appId << m.hasWindow << m.windowId;
    }
};

} // namespace detail

inline std::string describe(const C_ServerMessage& message)
{
    std::ostringstream out;
    detail::MessageWriter writer{out};
    std::visit(writer, message.value);
    for (const C_ServerMessage::Problem& problem : message.problems)
        writer << "\n problem" << static_cast<long long>(problem.level) << problem.location << problem.text;
    return out.str();
}

} // namespace qvztest

#endif
