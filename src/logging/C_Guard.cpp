#include "C_Guard.h"

#include "C_STOOL.h"

#include <Poco/Exception.h>

#include <exception>

namespace {

// The string tools sit below the logger: what they catch reaches the log
// through this report, installed when the library is loaded.
void logTextFailure(const C_STOOL::Failure& failure) noexcept
{
    try
    {
        QVZ_LOG_AT_LOCATION(Fatal, (C_LogLocation{failure.file, failure.method, failure.line}),
                            failure.text << (failure.description != nullptr ? failure.description : ""));
    }
    catch (...)
    {
        // As for the guard's own lines: nowhere left to report it.
    }
}

[[maybe_unused]] const bool textFailuresLogged = (C_STOOL::setFailureReport(&logTextFailure), true);

} // namespace

void C_Guard::logCurrentException(const C_LogLocation& where, const Prefixes& prefixes) noexcept
{
    try
    {
        try
        {
            throw;
        }
        catch (const Poco::Exception& e)
        {
            QVZ_LOG_AT_LOCATION(Fatal, where, prefixes.poco << e.displayText());
        }
        catch (const std::exception& e)
        {
            QVZ_LOG_AT_LOCATION(Fatal, where, prefixes.standard << e.what());
        }
        catch (...)
        {
            QVZ_LOG_AT_LOCATION(Fatal, where, prefixes.unknown);
        }
    }
    catch (...)
    {
        // The log line itself failed (no memory left): there is nowhere
        // left to report it, and the caller must still return.
    }
}
