// The library's process-wide objects: made at attach, destroyed only by the
// detach step, never by the C++ run-time at exit.
#include "C_LibraryContext.h"
#include "C_LogTrace.h"
#include "C_Logger.h"
#include "C_ModulePaths.h"
#include "C_WebSocketClient.h"
#include "Platform.h"

#include "ChildProcess.h"
#include "TempFolder.h"

#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

namespace {

struct Counted
{
    static inline int made = 0;
    static inline int destroyed = 0;
    Counted() { ++made; }
    ~Counted() { ++destroyed; }
};

Counted& counted()
{
    return qvz::platform::lastingInstance<Counted>([](void* storage) { return new (storage) Counted; });
}

TEST(LastingInstance, IsMadeOnceAndDestroyedOnceByItsDestroyAlone)
{
    EXPECT_EQ(0, qvztest::runInChild([] {
        qvz::platform::destroyLastingInstance<Counted>();  // never made: nothing to destroy
        if (Counted::destroyed != 0)
            return 1;
        if (&counted() != &counted() || Counted::made != 1)
            return 2;
        qvz::platform::destroyLastingInstance<Counted>();
        qvz::platform::destroyLastingInstance<Counted>();
        return Counted::destroyed == 1 ? 0 : 3;
    }));
}

// Ends the process with 3 if it is ever destroyed.
struct EndsTheProcessWhenDestroyed
{
    ~EndsTheProcessWhenDestroyed() { _exit(3); }
};

TEST(LastingInstance, ExitLeavesItToTheProcess)
{
    EXPECT_EQ(0, qvztest::runInChild([] {
        qvz::platform::lastingInstance<EndsTheProcessWhenDestroyed>(
            [](void* storage) { return new (storage) EndsTheProcessWhenDestroyed; });
        std::exit(0);  // runs the static destructors
        return 1;
    }));
}

template <class T>
bool exists()
{
    return qvz::platform::LastingStorage<T>::made.load() != nullptr;
}

bool allExist()
{
    return exists<C_ModulePaths>() && exists<C_Logger>() && exists<C_LogTrace>() && exists<C_WebSocketClient>();
}

bool noneExists()
{
    return !exists<C_ModulePaths>() && !exists<C_Logger>() && !exists<C_LogTrace>() && !exists<C_WebSocketClient>();
}

TEST(LibraryContext, TheDetachStepDestroysWhatTheAttachStepMadeUnlessCallsAreLeftAtExit)
{
    qvztest::TempFolder settings;
    settings.write("QVZIZUdad.ini", "[WebSocket]\nAppName=all\nWebsocketPort=1\n[CONFIG]\nNotificationTimeout=1\n"
                                    "[LOG]\nApplication=otherhost|silent\n");
    settings.write("LogQVZIZUdad.xml", "<?xml version=\"1.0\"?>\n"
                                       "<log4j:configuration xmlns:log4j=\"http://jakarta.apache.org/log4j/\">\n"
                                       "<root><priority value=\"off\"/></root>\n"
                                       "</log4j:configuration>\n");
    struct Case
    {
        const char* name;
        bool exiting;
        bool callInside;
        bool destroyed;
    };
    const Case cases[] = {
        {"an unload", false, false, true},
        {"an unload with a call inside", false, true, true},
        {"an exit", true, false, true},
        // The call left inside returns later: nothing it may use is destroyed
        // and it logs no more.
        {"an exit with a call inside", true, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(0, qvztest::runInChild([&] {
            setenv("QVZIZUDAD_CONFIG_DIR", settings.path().c_str(), 1);
            C_LibraryContext::attach(nullptr);
            if (!allExist())
                return 1;
            if (c.callInside)
                qvz::platform::callBegins();
            if (c.exiting)
                qvz::platform::setProcessExiting();
            C_LibraryContext::detach();
            if (c.destroyed)
                return noneExists() ? 0 : 2;
            return allExist() && !C_Logger::getInstance().logger() ? 0 : 3;
        })) << c.name;
}

} // namespace
