#include "C_STOOL.h"

#include "C_Logger.h"

#include <exception>

void C_STOOL::first_split(const std::string& text, std::vector<std::string>& pieces)
{
    try
    {
        const std::string::size_type bar = text.find('|');
        if (bar == std::string::npos)
            return;
        pieces.push_back(text.substr(0, bar));
        if (bar + 1 < text.size())
            pieces.push_back(text.substr(bar + 1));
    }
    catch (const std::exception& e)
    {
        QVZ_LOG_FATAL("C_STOOL::first_split", "a lev\xe9 une exception : " << e.what());
    }
}
