// Feeds arbitrary bytes, as one server message, to the dispatch of a fresh
// handler that is never started, then stops its queues as a dying connection
// does. The message read with the shortcut for acknowledgements must be the
// one the JSON reading gives, value and problems.
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQVZ_FUZZ=ON -DQVZ_BUILD_TESTS=OFF
//   cmake --build build-fuzz --target dispatch_fuzzer
//   build-fuzz/fuzz/dispatch_fuzzer -max_total_time=60 fuzz/corpus/dispatch_fuzzer
#include "C_ServerMessage.h"
#include "ServerMessageTesting.h"
#include "UnconnectedHandler.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (qvztest::describe(C_ServerMessage::parse(text)) !=
        qvztest::describe(C_ServerMessage::parseWithoutFastPath(text)))
        std::abort();
    qvztest::UnconnectedHandler queues;
    queues.dispatchMessage(text);
    // One message queues at most two notifications (a user action and its event).
    if (queues.pendingCount() > 2)
        std::abort();
    // Every queue is emptied, and no wait may block any more.
    queues.wakeUpAllNotificationQueues();
    if (queues.pendingCount() != 0 || queues.waitReply(C_Reply::windowId(), 0) ||
        queues.waitDequeueUserActionNotification("app1", 3) || queues.waitReply(C_Reply::ack("SHOWMSG", "app1"), 0))
        std::abort();
    return 0;
}
