/*
 * Matches `method` against kMethods by exact text, letter case included.
 */
#include "C_WindowlessAcks.h"

#include <algorithm>

bool C_WindowlessAcks::isWindowlessAck(std::string_view method)
{
    return std::find(kMethods.begin(), kMethods.end(), method) != kMethods.end();
}
