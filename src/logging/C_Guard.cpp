#include "C_Guard.h"

#include <Poco/Exception.h>

#include <exception>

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
