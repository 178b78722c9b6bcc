// A wait run on its own thread for a test. Whatever happens, the thread is
// released before the test ends (by `release`): a fault fails the test
// instead of hanging it.
#ifndef QVZ_TEST_BACKGROUNDWAIT_H
#define QVZ_TEST_BACKGROUNDWAIT_H

#include <Poco/Notification.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

namespace qvztest {

class BackgroundWait
{
public:
    using Ptr = Poco::Notification::Ptr;

    BackgroundWait(std::function<Ptr()> wait, std::function<void()> releaser)
        : release(std::move(releaser)), pending(std::async(std::launch::async, std::move(wait)))
    {
    }
    ~BackgroundWait()
    {
        if (pending.valid() && !finished(std::chrono::milliseconds(0)))
            release();
    }
    BackgroundWait(const BackgroundWait&) = delete;
    BackgroundWait& operator=(const BackgroundWait&) = delete;

    bool finished(std::chrono::milliseconds within) const
    {
        return pending.wait_for(within) == std::future_status::ready;
    }
    // What the wait returned; a wait still running after 5 s fails the test.
    Ptr result()
    {
        if (!finished(std::chrono::seconds(5)))
        {
            ADD_FAILURE() << "the wait did not return";
            release();
        }
        return pending.get();
    }

private:
    std::function<void()> release;
    std::future<Ptr> pending;
};

} // namespace qvztest

#endif
