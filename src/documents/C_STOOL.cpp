#include "C_STOOL.h"

#include "C_Guard.h"

namespace {

// Only the copies of the pieces can fail, with a standard exception.
constexpr C_Guard::Prefixes kSplitPrefixes{"a lev\xe9 une exception : ", "a lev\xe9 une exception : ",
                                           "a lev\xe9 une exception"};

} // namespace

void C_STOOL::first_split(const std::string& text, std::vector<std::string>& pieces)
{
    C_Guard::run(QVZ_HERE("C_STOOL::first_split"), kSplitPrefixes, [&] {
        const std::string::size_type bar = text.find('|');
        if (bar == std::string::npos)
            return;
        pieces.push_back(text.substr(0, bar));
        if (bar + 1 < text.size())
            pieces.push_back(text.substr(bar + 1));
    });
}
