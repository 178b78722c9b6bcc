// The mmi-sim program run by a test: started with its options and a free
// port, its standard output collected, its end awaited with a bound.
#ifndef QVZ_TEST_MMISIMPROCESS_H
#define QVZ_TEST_MMISIMPROCESS_H

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qvztest {

class MmiSimProcess
{
public:
    // Returns once the program printed its port, or ended. Without a port
    // in `args` (the same one again, say, after a stop), a free one.
    explicit MmiSimProcess(std::vector<std::string> args)
    {
        if (std::find(args.begin(), args.end(), "--port") == args.end())
            args.insert(args.begin(), {"--port", "0"});
        args.insert(args.begin(), "--quiet");
        handle = std::make_unique<Poco::ProcessHandle>(Poco::Process::launch(MMISIM_PROGRAM, args, nullptr, &out, &out));
        out.close(Poco::Pipe::CLOSE_WRITE);
        // Read on this thread, not on one of its own: a scenario's child
        // forked meanwhile would find the reader's memory without its
        // thread.
        in = std::make_unique<Poco::PipeInputStream>(out);
        const std::string marker = "mmi-sim: listening on 127.0.0.1:";
        std::string line;
        while (boundPort == 0 && std::getline(*in, line))
        {
            lines.push_back(line);
            if (line.rfind(marker, 0) == 0)
                boundPort = static_cast<std::uint16_t>(std::atoi(line.c_str() + marker.size()));
        }
    }

    ~MmiSimProcess()
    {
        if (exitCode(std::chrono::milliseconds(0)) == kRunning)
        {
            Poco::Process::kill(*handle);
            exitCode(std::chrono::seconds(10));
        }
    }

    static const int kRunning = -1000;

    std::uint16_t port() const { return boundPort; }
    void stop() const { Poco::Process::requestTermination(handle->id()); }
    // Its exit code once it ended within `timeout`, else kRunning. Its
    // output is read to the end once it ended.
    int exitCode(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (code == kRunning)
        {
            const int result = Poco::Process::tryWait(*handle);
            if (result != -1)
            {
                code = result;
                std::string line;
                while (std::getline(*in, line))
                    lines.push_back(line);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return code;
    }
    // What it printed so far (all of it once it ended).
    const std::vector<std::string>& output() const { return lines; }

private:
    Poco::Pipe out;
    std::unique_ptr<Poco::ProcessHandle> handle;
    std::unique_ptr<Poco::PipeInputStream> in;
    std::vector<std::string> lines;
    std::uint16_t boundPort = 0;
    int code = kRunning;
};

} // namespace qvztest

#endif
