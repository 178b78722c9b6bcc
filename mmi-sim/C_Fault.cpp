/*
 * Translates fault kinds to names and back through one table, so both directions agree.
 */
#include "C_Fault.h"

namespace mmisim {

namespace {

const struct
{
    C_Fault::Kind kind;
    const char* name;
} kKinds[] = {{C_Fault::Kind::Delay, "delay"},
              {C_Fault::Kind::Drop, "drop"},
              {C_Fault::Kind::Replace, "replace"},
              {C_Fault::Kind::ItemNotFound, "itemNotFound"},
              {C_Fault::Kind::AppCreated, "appCreated"}};

} // namespace

const char* C_Fault::kindName(Kind kind)
{
    for (const auto& entry : kKinds)
        if (entry.kind == kind)
            return entry.name;
    return "";
}

bool C_Fault::kindFromName(const std::string& name, Kind& kind)
{
    // The comparison is exact, case included, and `kind` stays untouched when no name matches.
    for (const auto& entry : kKinds)
        if (name == entry.name)
        {
            kind = entry.kind;
            return true;
        }
    return false;
}

} // namespace mmisim
