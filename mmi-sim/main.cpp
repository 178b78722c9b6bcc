// mmi-sim: an MMI server for developing and testing hosts of the library,
// with a page that shows what the hosts built and lets a person click.
#include "C_Operator.h"
#include "C_Server.h"

#include <Poco/Exception.h>
#include <Poco/FileStream.h>
#include <Poco/StreamCopier.h>
#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionException.h>
#include <Poco/Util/OptionProcessor.h>
#include <Poco/Util/OptionSet.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <string>

namespace {

// What the command line can set. `server` goes to the server's constructor, while `limits` is
// shared between the model and the traffic log.
struct Settings
{
    mmisim::C_ServerOptions server;
    mmisim::C_ModelLimits limits;
    std::string script;
    // Matters only for a script that succeeds; one that fails stops the server either way.
    bool exitAfterScript = false;
    bool disconnect = true;
    bool help = false;
};

// The long names must match those compared in readArguments(), since the processor reports the
// long name for a short form too; an option added only here would be accepted without effect. The
// defaults in the help texts are written by hand, so a changed default has to be changed here as
// well.
Poco::Util::OptionSet optionSet()
{
    using Poco::Util::Option;
    Poco::Util::OptionSet set;
    set.addOption(Option("address", "a", "address to listen on (default 127.0.0.1)").argument("ADDRESS"));
    set.addOption(Option("port", "p", "port to listen on (default 62010; 0 picks a free one)").argument("PORT"));
    set.addOption(Option("script", "s", "run the scripted operator of FILE").argument("FILE"));
    set.addOption(Option("exit-after-script", "x", "stop once the script is done; exit code 0 when every step was"));
    set.addOption(Option("no-disconnect", "n", "stop with close frames that do not say \"Disconnect\""));
    set.addOption(Option("quiet", "q", "no traffic log on standard output"));
    set.addOption(Option("max-depth", "", "levels a screen may have (default 256, at most 4096)").argument("N"));
    set.addOption(Option("max-items", "", "elements a window's screen may hold (default 10000)").argument("N"));
    set.addOption(Option("max-windows", "", "windows per application (default 1024)").argument("N"));
    set.addOption(Option("max-messages", "", "message boxes kept per application (default 100)").argument("N"));
    set.addOption(Option("max-documents", "", "documents kept per application (default 1000)").argument("N"));
    set.addOption(Option("max-entry-bytes", "", "bytes of one traffic log entry or warning (default 4096)")
                      .argument("N"));
    set.addOption(Option("max-log-bytes", "", "bytes of the traffic log, and of the warnings (default 16 MiB)")
                      .argument("N"));
    set.addOption(Option("max-pending", "", "connections without their whole header or registration (default 64)")
                      .argument("N"));
    set.addOption(Option("max-applications", "", "registered library connections (default 1024)").argument("N"));
    set.addOption(Option("max-pages", "", "page sockets (default 16)").argument("N"));
    set.addOption(Option("max-unfinished-bytes", "", "bytes all messages being received may hold (default 256 MiB)")
                      .argument("N"));
    // An option that is not marked repeatable is refused when it is given twice; this one collects
    // a list.
    set.addOption(Option("allowed-host", "", "a host name requests may name besides localhost and addresses "
                                             "(repeatable)").argument("NAME").repeatable(true));
    set.addOption(Option("help", "h", "this text"));
    return set;
}

// The value of a limit option: a decimal number from `least` to `most`.
std::size_t limitOf(const std::string& name, const std::string& value, std::size_t least, std::size_t most)
{
    // The number counts only once the text has passed the tests below. strtoull() would read "10k"
    // as 10 and wrap "-1" round to a huge value, so anything but digits is refused. The length
    // limit keeps the value far from overflowing; leading zeros count towards it.
    const unsigned long long number = std::strtoull(value.c_str(), nullptr, 10);
    if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos ||
        number < least || number > most)
        throw Poco::Util::InvalidArgumentException(name + " " + value + " (from " + std::to_string(least) + " to " +
                                                   std::to_string(most) + ")");
    return static_cast<std::size_t>(number);
}

// Throws Poco::Util::OptionException for what it cannot read.
Settings readArguments(int argc, char** argv)
{
    Settings settings;
    const Poco::Util::OptionSet set = optionSet();
    Poco::Util::OptionProcessor processor(set);
    processor.setUnixStyle(true);
    for (int i = 1; i < argc; ++i)
    {
        std::string name;
        std::string value;
        // The processor returns false for an argument that is not an option, so a stray word on
        // the command line is an error and is not silently passed over.
        if (!processor.process(argv[i], name, value))
            throw Poco::Util::UnknownOptionException(argv[i]);
        // The limits of the server are ints, and their upper bounds in limitOf() are small enough
        // for the casts to lose nothing. The largest bounds shift a std::size_t, because 1 << 36
        // does not fit an int.
        if (name == "address")
            settings.server.address = value;
        else if (name == "port")
        {
            const int port = std::atoi(value.c_str());
            // atoi() stops at the first character that is no digit, so "80x" would pass as 80
            // without the search. 0 is allowed and leaves the choice of port to the system.
            if (port < 0 || port > 65535 || value.find_first_not_of("0123456789") != std::string::npos)
                throw Poco::Util::InvalidArgumentException("port " + value);
            settings.server.port = static_cast<std::uint16_t>(port);
        }
        else if (name == "script")
            settings.script = value;
        else if (name == "exit-after-script")
            settings.exitAfterScript = true;
        else if (name == "no-disconnect")
            settings.disconnect = false;
        else if (name == "quiet")
            settings.server.printTraffic = false;
        else if (name == "max-depth")
            settings.limits.depth = limitOf(name, value, 1, 4096);
        else if (name == "max-items")
            settings.limits.items = limitOf(name, value, 1, 100000000);
        else if (name == "max-windows")
            settings.limits.windows = limitOf(name, value, 1, 1000000);
        else if (name == "max-messages")
            settings.limits.messages = limitOf(name, value, 1, 1000000);
        else if (name == "max-documents")
            settings.limits.documents = limitOf(name, value, 1, 1000000);
        else if (name == "max-entry-bytes")
            settings.limits.entryBytes = limitOf(name, value, 64, 64u << 20);
        else if (name == "max-log-bytes")
            settings.limits.logBytes = limitOf(name, value, 4096, std::size_t(1) << 36);
        else if (name == "max-pending")
            settings.server.maxPending = static_cast<int>(limitOf(name, value, 1, 4096));
        else if (name == "max-applications")
            settings.server.maxApplications = static_cast<int>(limitOf(name, value, 1, 16384));
        else if (name == "max-pages")
            settings.server.maxPages = static_cast<int>(limitOf(name, value, 1, 1024));
        else if (name == "max-unfinished-bytes")
            settings.server.maxUnfinishedBytes = limitOf(name, value, 1 << 20, std::size_t(1) << 40);
        else if (name == "allowed-host")
            settings.server.allowedHosts.push_back(value);
        else if (name == "help")
            settings.help = true;
    }
    processor.checkRequired();
    return settings;
}

} // namespace

// The steps depend on their order: signals are blocked, arguments and script are read, the objects
// are wired together, and only then does the server listen and the script run. Returns 2 when it
// cannot get that far, 1 when the script failed and 0 otherwise.
int main(int argc, char** argv)
{
    // Blocked before any thread starts, so that every thread inherits the
    // mask and only the wait below takes these signals.
    sigset_t stopSignals;
    // The set is used twice, for the mask here and for the wait in the loop below, so both always
    // name the same signals.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGQUIT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A host that goes away while an answer is sent must not end the server.
    std::signal(SIGPIPE, SIG_IGN);

    Settings settings;
    try
    {
        settings = readArguments(argc, argv);
    }
    catch (const Poco::Exception& e)
    {
        std::cerr << "mmi-sim: " << e.displayText() << " (--help lists the options)" << std::endl;
        return 2;
    }
    // Looked at only after all arguments were read, so a wrong option beside --help still ends
    // with 2.
    if (settings.help)
    {
        // The formatter keeps a reference to the option set: it must outlive it.
        const Poco::Util::OptionSet options = optionSet();
        Poco::Util::HelpFormatter formatter(options);
        formatter.setCommand("mmi-sim");
        formatter.setUnixStyle(true);
        formatter.setHeader("An MMI server for hosts of the library, with a page at http://ADDRESS:PORT/page/");
        formatter.format(std::cout);
        return 0;
    }

    // Empty means no script from here on, so an empty script file acts as if none were named:
    // nothing is loaded or started, and the result stays at -1.
    std::string scriptText;
    if (!settings.script.empty())
    {
        try
        {
            Poco::FileInputStream in(settings.script);
            Poco::StreamCopier::copyToString(in, scriptText);
        }
        catch (const Poco::Exception& e)
        {
            std::cerr << "mmi-sim: cannot read the script: " << e.displayText() << std::endl;
            return 2;
        }
    }

    // Locals are destroyed in reverse order, so the server, declared first, outlives the operator
    // that is given its model and control.
    mmisim::C_Server server(settings.server);
    // Limits are set without a lock and so must be in place before start(). Warnings and traffic
    // are counted apart: with the default of 16 MiB, each of the two may hold that much.
    server.model().setLimits(settings.limits);
    server.traffic().setLimits(settings.limits.entryBytes, settings.limits.logBytes);
    server.model().setResetListener([&server] { server.traffic().clear(); });
    std::atomic<int> scriptResult{-1};  // -1 running or none, 0 done, 1 failed
    // The callback writes scriptResult and the loop below polls it. It is declared before the
    // operator so that it still exists for as long as the callback can be called.
    mmisim::C_Operator scripted(server.model(), server.control(), [&](bool ok) { scriptResult = ok ? 0 : 1; });
    std::string error;
    // Loading comes before start(), so a script with an error ends the program before it listens.
    if (!scriptText.empty() && !scripted.load(scriptText, error))
    {
        std::cerr << "mmi-sim: " << settings.script << ": " << error << std::endl;
        return 2;
    }
    try
    {
        server.start();
    }
    catch (const Poco::Exception& e)
    {
        std::cerr << "mmi-sim: cannot listen on " << settings.server.address << ":" << settings.server.port << ": "
                  << e.displayText() << std::endl;
        return 2;
    }
    std::cout << "mmi-sim: listening on " << settings.server.address << ":" << server.port() << ", page at http://"
              << (settings.server.address == "0.0.0.0" ? std::string("127.0.0.1") : settings.server.address) << ":"
              << server.port() << "/page/" << std::endl;
    // Started only once the server listens, so that hosts can already connect while the first
    // steps wait.
    if (!scriptText.empty())
        scripted.start();

    int exitCode = 0;
    for (;;)
    {
        // 100 million nanoseconds are 0.1 s. This bounds how late the end of a script is noticed;
        // a signal ends the wait at once.
        const timespec poll{0, 100 * 1000 * 1000};
        // Gives the signal's number, or -1 when the time is up or the wait was interrupted; in
        // both of those cases the loop goes on to look at the script. It relies on the signals
        // being blocked, since otherwise their default action would end the process.
        const int signal = sigtimedwait(&stopSignals, nullptr, &poll);
        if (signal > 0)
        {
            std::cout << "mmi-sim: stopping on signal " << signal << std::endl;
            // A script that is still running when the signal comes counts as 0, the same as one
            // that is done or was never given.
            exitCode = scriptResult == 1 ? 1 : 0;
            break;
        }
        // A failed script stops the server even without --exit-after-script. After a successful
        // one without that option, the server stays up until a signal comes.
        if (scriptResult == 1 || (scriptResult == 0 && settings.exitAfterScript))
        {
            // Only 0 and 1 get here, and they serve as the exit code as they are.
            exitCode = scriptResult;
            std::cout << "mmi-sim: the script " << (exitCode == 0 ? "is done" : "failed") << ", stopping" << std::endl;
            break;
        }
    }
    // The script is cancelled before the server stops, so that its steps do not go on against a
    // server that is closing. This is reached without a script too, so cancel() is also called on
    // an operator that was never started.
    scripted.cancel();
    server.stop(settings.disconnect);
    return exitCode;
}
