/*
 * Builds XML and JSON texts by appending numbered blocks until the requested size is reached, then
 * closing what is open. The text depends on the size alone, so every run measures the same input.
 */
#include "BenchDocuments.h"

namespace qvzbench {

std::string screen(std::size_t size)
{
    std::string xml = "<screen name=\"Bench\" title=\"@TMain\">";
    // The size is tested before each block, so the text overshoots by at most one block and the
    // closing tag; size 0 gives an empty screen element.
    for (int block = 0; xml.size() < size; ++block)
    {
        const std::string n = std::to_string(block);
        xml += "<container name=\"outer" + n + "\" x=\"" + n + "\" y=\"10\" layout=\"grid\">";
        xml += "<container name=\"inner" + n + "\" border=\"1\">";
        xml += "<label name=\"label" + n + "\" text=\"@TMain\" width=\"120\"/>";
        xml += "<edit name=\"edit" + n + "\" maxLength=\"64\">Price &lt; 10 &amp; \"quoted\" &gt; 5 C:\\dir\tend</edit>";
        for (int i = 0; i < 5; ++i)
            xml += "<item name=\"item" + n + "_" + std::to_string(i) + "\" value=\"" + std::to_string(i) + "\"/>";
        xml += "</container></container>";
    }
    return xml + "</screen>";
}

std::string itemInfo(std::size_t size)
{
    std::string json = "{\"ItemInfo\": {\"Name\": \"List1\",\"Type\": \"list\",\"Visible\": true,"
                       "\"Pos\": {\"x\": 10,\"y\": 20},\"Rows\": [";
    for (int row = 0; json.size() < size; ++row)
    {
        const std::string n = std::to_string(row);
        // The comma goes before each row but the first, which leaves no trailing comma to remove.
        json += std::string(row == 0 ? "" : ",") + "{\"Row\": {\"Index\": " + n + ",\"Text\": \"Row " + n +
                " \\\"quoted\\\" & <b>\",\"Price\": 12.5,\"Selected\": false}}";
    }
    return json + "]}}";
}

} // namespace qvzbench
