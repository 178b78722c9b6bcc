// The mmi-sim program run by a test: started with its options and a free
// port, its standard output collected, its end awaited with a bound.
#ifndef QVZ_TEST_MMISIMPROCESS_H
#define QVZ_TEST_MMISIMPROCESS_H

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvztest {

class MmiSimProcess
{
public:
    explicit MmiSimProcess(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--port", "0", "--quiet"});
        Poco::Pipe out;
        handle = std::make_unique<Poco::ProcessHandle>(Poco::Process::launch(MMISIM_PROGRAM, args, nullptr, &out, &out));
        reader = std::thread([this, out]() mutable {
            Poco::PipeInputStream in(out);
            std::string line;
            while (std::getline(in, line))
            {
                std::lock_guard<std::mutex> lock(mutex);
                lines.push_back(line);
                changed.notify_all();
            }
            std::lock_guard<std::mutex> lock(mutex);
            ended = true;
            changed.notify_all();
        });
        const std::string marker = "mmi-sim: listening on 127.0.0.1:";
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const std::string& l : lines)
                if (l.rfind(marker, 0) == 0)
                {
                    boundPort = static_cast<std::uint16_t>(std::atoi(l.c_str() + marker.size()));
                    return true;
                }
            return ended;
        });
    }

    ~MmiSimProcess()
    {
        if (exitCode(std::chrono::milliseconds(0)) == kRunning)
        {
            Poco::Process::kill(*handle);
            exitCode(std::chrono::seconds(10));
        }
        reader.join();
    }

    static const int kRunning = -1000;

    std::uint16_t port() const { return boundPort; }
    void stop() const { Poco::Process::requestTermination(handle->id()); }
    // Its exit code once it ended within `timeout`, else kRunning.
    int exitCode(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;)
        {
            if (code == kRunning)
                code = Poco::Process::tryWait(*handle);
            if (code != -1 && code != kRunning)
                return code;
            code = kRunning;
            if (std::chrono::steady_clock::now() >= deadline)
                return kRunning;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::vector<std::string> output() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

private:
    std::unique_ptr<Poco::ProcessHandle> handle;
    std::thread reader;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    bool ended = false;
    std::uint16_t boundPort = 0;
    int code = kRunning;
};

} // namespace qvztest

#endif
