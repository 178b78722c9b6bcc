/*
 * Assembles message texts by plain string concatenation from a few file-local pieces, without a
 * JSON or XML writer. A JSON request starts with method(), which leaves two objects open, gains
 * its members through member(), is closed by kEnd and gets its prefix from envelope(). An XML
 * method document starts with documentHead() and is closed by kDocumentEnd, but carries no prefix.
 * Escaping happens in member() and textElement(), so callers pass raw values, while element()
 * takes text that is ready to write. The functions share no mutable state.
 */
#include "C_RequestCatalogue.h"

#include "C_STOOL.h"

#include <Poco/Latin1Encoding.h>
#include <Poco/TextConverter.h>
#include <Poco/UTF8Encoding.h>

#include <cstdio>
#include <cstring>

namespace {

const char* const kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// One JSON string member as the templates write it: `"key": "value"` when
// the template has a blank after the colon, `"key":"value"` when not.
std::string member(const char* key, const std::string& value, bool blank = true)
{
    // Only the value is escaped; the key goes out as given, so it must be a plain literal.
    // member("WndId", "7", false) gives "WndId":"7", numbers being sent as JSON strings too.
    return std::string("\"") + key + (blank ? "\": \"" : "\":\"") + C_RequestCatalogue::jsonEscape(value) + "\"";
}

// Opens the outer object and the "method" object and closes neither. The caller adds a comma
// before each further member and ends the text with kEnd, or the JSON stays unbalanced.
std::string method(const std::string& name)
{
    return "{\"method\": {" + member("name", name);
}

const char* const kEnd = "}}";

// Writes the value unescaped. Use it for XML that must keep its tags; plain text goes through
// textElement, or a "<" in it would open a tag.
std::string element(const char* name, const std::string& escapedValue)
{
    return std::string("<") + name + ">" + escapedValue + "</" + name + ">";
}

std::string textElement(const char* name, const std::string& value)
{
    return element(name, C_RequestCatalogue::xmlEscape(value));
}

// Leaves the method element open: whoever calls this must append kDocumentEnd after the last child
// element.
std::string documentHead(const std::string& method, const std::string& app)
{
    return std::string(kXmlDeclaration) + "<method>" + textElement("name", method) + textElement("appId", app);
}

const char* const kDocumentEnd = "</method>";

std::string flag(bool value)
{
    return value ? "1" : "0";
}

const char* trueOrFalse(bool value)
{
    return value ? "true" : "false";
}

std::string attributeEscape(const std::string& text)
{
    std::string escaped;
    // xmlEscape leaves quotation marks alone, but one would end a double-quoted attribute. They
    // are replaced after the other escapes, so the ampersand of &quot; is not escaped again: a"b&c
    // becomes a&quot;b&amp;c.
    for (const char c : C_RequestCatalogue::xmlEscape(text))
        escaped += c == '"' ? std::string("&quot;") : std::string(1, c);
    return escaped;
}

} // namespace

std::string C_RequestCatalogue::jsonEscape(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text)
    {
        switch (c)
        {
        case '"': escaped += "\\\""; break;
        case '\\': escaped += "\\\\"; break;
        case '\b': escaped += "\\b"; break;
        case '\f': escaped += "\\f"; break;
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        case '\t': escaped += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
            {
                char code[7];
                std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                escaped += code;
            }
            else
            {
                escaped += c;
            }
        }
    }
    return escaped;
}

std::string C_RequestCatalogue::xmlEscape(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    // Each input character is looked at once, so the ampersands of the entities written here are
    // not escaped a second time. Text that already holds entities is escaped again, however:
    // "&lt;" comes out as "&amp;lt;".
    for (const char c : text)
    {
        switch (c)
        {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string C_RequestCatalogue::envelope(const std::string& app, const std::string& body)
{
    // The name is written without any escape, so a "|" inside it would end the prefix too early;
    // isServableApplicationName refuses such names.
    return "AppId=" + app + "|" + body;
}

std::string C_RequestCatalogue::supervisorEnvelope(const std::string& body)
{
    return envelope("superviseur", body);
}

std::string C_RequestCatalogue::checkApplicationCreated(const std::string& app)
{
    return envelope(app, method("CheckApplicationCreated") + "," + member("appId", app) + kEnd);
}

std::string C_RequestCatalogue::destroyApplication(const std::string& app)
{
    // The prefix names the supervisor, so the application to destroy is identified by the "appId"
    // member alone.
    return supervisorEnvelope(method("DESTROYAPPLICATION") + "," + member("appId", app) + kEnd);
}

std::string C_RequestCatalogue::oneName(const std::string& app, const std::string& methodName)
{
    return envelope(app, method(methodName) + "," + member("appId", app) + kEnd);
}

std::string C_RequestCatalogue::getApplicationFocus(const std::string& app)
{
    // Differs from what oneName would build by the missing blank after the colon of "appId", which
    // is why it is spelled out here.
    return envelope(app, method("GetApplicationFocus") + "," + member("appId", app, false) + kEnd);
}

std::string C_RequestCatalogue::getCreatedWindowId(const std::string& app)
{
    return oneName(app, "GetCreatedWindowId");
}

std::string C_RequestCatalogue::createWindow(const std::string& app, int windowId, int style)
{
    // Style 2 for window 7 of application A gives, after the name, "WndId":"7","appId":
    // "A","WndStyle": "NOTMODALPOPUP". An unknown style is not refused but sent as "STD".
    return envelope(app, method("CREATEWINDOW") + "," + member("WndId", std::to_string(windowId), false) + "," +
                             member("appId", app) + "," + member("WndStyle", styleText(style)) + kEnd);
}

std::string C_RequestCatalogue::destroyWindow(const std::string& app, int windowId)
{
    return itemRequest(app, "DESTROYWINDOW", windowId);
}

std::string C_RequestCatalogue::getLastWindowId(const std::string& app)
{
    return oneName(app, "GetLastWindowId");
}

std::string C_RequestCatalogue::showWindow(const std::string& app, int windowId, bool visible)
{
    return envelope(app, method("SHOWWINDOW") + "," + member("WndId", std::to_string(windowId), false) + "," +
                             member("Visible", flag(visible)) + "," + member("appId", app) + kEnd);
}

std::string C_RequestCatalogue::clearScreen(const std::string& app, int windowId)
{
    // Cannot share itemRequest: here "appId" comes before "WndId", and both have the blank after
    // the colon.
    return envelope(app, method("CLEARSCREEN") + "," + member("appId", app) + "," +
                             member("WndId", std::to_string(windowId)) + kEnd);
}

std::string C_RequestCatalogue::itemRequest(const std::string& app, const std::string& methodName, int windowId)
{
    return envelope(app, method(methodName) + "," + member("WndId", std::to_string(windowId), false) + "," +
                             member("appId", app) + kEnd);
}

std::string C_RequestCatalogue::getItemInfo(const std::string& app, int windowId, const std::string& itemName)
{
    // The blanks are the reverse of those in itemRequest: none for "appId", one for "WndId".
    return envelope(app, method("GetItemInfo") + "," + member("appId", app, false) + "," +
                             member("WndId", std::to_string(windowId)) + "," + member("ItemName", itemName) + kEnd);
}

std::string C_RequestCatalogue::setSelected(const std::string& app, int windowId, const std::string& itemName,
                                            bool selected)
{
    return envelope(app, method("SETSELECTED") + "," + member("WndId", std::to_string(windowId), false) + "," +
                             member("appId", app) + "," + member("ItemName", itemName) + "," +
                             member("selected", flag(selected)) + kEnd);
}

std::string C_RequestCatalogue::setEvent(const std::string& app, int windowId, const std::string& typeName,
                                         const std::string& itemName)
{
    return envelope(app, method("SETEVENT") + "," + member("WndId", std::to_string(windowId), false) + "," +
                             member("appId", app) + "," + member("Type", typeName) + "," +
                             member("ItemName", itemName) + kEnd);
}

std::string C_RequestCatalogue::getCreatedDocId(const std::string& app)
{
    return oneName(app, "GetCreatedDocId");
}

std::string C_RequestCatalogue::openDoc(const std::string& app, const std::string& fileName,
                                        const std::string& repository, int displayType, int xmlProcessing,
                                        const std::string& documentId)
{
    // Apart from the method name, no member has a blank after its colon. The two numbers are
    // passed on without a range check.
    return envelope(app, method("OPENDOC") + "," + member("appId", app, false) + "," +
                             member("FileName", fileName, false) + "," + member("VRepository", repository, false) +
                             "," + member("DisplayType", std::to_string(displayType), false) + "," +
                             member("XmlProcessing", std::to_string(xmlProcessing), false) + "," +
                             member("DocId", documentId, false) + kEnd);
}

std::string C_RequestCatalogue::closeDoc(const std::string& app, const std::string& documentId)
{
    return envelope(app, method("CLOSEDOC") + "," + member("appId", app, false) + "," +
                             member("DocId", documentId, false) + kEnd);
}

std::string C_RequestCatalogue::changeLanguage(const std::string& app)
{
    return envelope(app, method("CHANGELANGUAGE") + "," + member("appId", app, false) + kEnd);
}

const char* C_RequestCatalogue::styleText(int style)
{
    // Zero, negative and unknown values share the default. The result points to a string literal,
    // so callers neither free it nor copy it to keep it.
    switch (style)
    {
    case 1: return "MODALPOPUP";
    case 2: return "NOTMODALPOPUP";
    case 3: return "APPMODALPOPUP";
    default: return "STD";
    }
}

std::string C_RequestCatalogue::createAppWithTitleDocument(const std::string& app, const std::string& title)
{
    // The result is the bare document without the "AppId=" prefix; the application is named by the
    // appId element that documentHead writes.
    return documentHead("CREATEAPPWITHTITLE", app) + textElement("title", title) + kDocumentEnd;
}

std::string C_RequestCatalogue::setApplicationTitleDocument(const std::string& app, const std::string& title)
{
    return documentHead("SETAPPLICATIONTITLE", app) + textElement("title", title) + kDocumentEnd;
}

std::string C_RequestCatalogue::setWindowTitleDocument(const std::string& app, const std::string& title, int windowId)
{
    return documentHead("SETWINDOWTITLE", app) + textElement("title", title) +
           textElement("WndId", std::to_string(windowId)) + kDocumentEnd;
}

std::string C_RequestCatalogue::showMessageDocument(const std::string& app, const std::string& title,
                                                    const std::string& message)
{
    return documentHead("SHOWMSG", app) + textElement("title", title) + textElement("message", message) +
           kDocumentEnd;
}

std::string C_RequestCatalogue::screenDocument(const std::string& methodName, const std::string& app, int windowId,
                                               const std::string& data)
{
    // The data goes through element, not textElement, because escaping would turn its tags into
    // text. It must therefore be well-formed already, or the whole document is broken.
    return documentHead(methodName, app) + textElement("WndId", std::to_string(windowId)) + element("Data", data) +
           kDocumentEnd;
}

std::string C_RequestCatalogue::setItemDocument(const std::string& app, int windowId, const std::string& containerName,
                                                const std::string& data)
{
    return documentHead("SETITEM", app) + textElement("WndId", std::to_string(windowId)) +
           textElement("ItemName", containerName) + element("Data", data) + kDocumentEnd;
}

std::string C_RequestCatalogue::addScreenItemDocument(const std::string& app, int windowId,
                                                      const std::string& containerName, const std::string& data)
{
    // The container's name travels as "containerId" here but as "ItemName" in setItemDocument, so
    // the two documents cannot share one builder as they stand.
    return documentHead("ADDSCREENITEM", app) + textElement("WndId", std::to_string(windowId)) +
           textElement("containerId", containerName) + element("Data", data) + kDocumentEnd;
}

const std::string& C_RequestCatalogue::utf8Description(const std::string& description, std::string& transcoded)
{
    // The result refers to one of the two arguments, so both must outlive it; a temporary passed
    // as the description would leave it dangling.
    const std::size_t declaration = description.find("<?xml");
    // With no declaration found, this search starts at npos and finds nothing as well, so both
    // positions can be tested together afterwards.
    const std::size_t declarationEnd = description.find("?>", declaration);
    if (declaration == std::string::npos || declarationEnd == std::string::npos)
        return description;
    // encoding = "name", or with apostrophes, blanks around "=" allowed.
    const std::string head = description.substr(declaration, declarationEnd - declaration);
    const char* const blanks = " \t\r\n";
    std::size_t at = head.find("encoding");
    if (at != std::string::npos)
        at = head.find_first_not_of(blanks, at + std::strlen("encoding"));
    // Each step of this small scan may run off the end of the declaration, so npos is tested
    // before head[at] is read. A declaration it cannot follow counts as not Latin-1, and the
    // description is returned untouched.
    if (at == std::string::npos || head[at] != '=')
        return description;
    at = head.find_first_not_of(blanks, at + 1);
    if (at == std::string::npos || (head[at] != '"' && head[at] != '\''))
        return description;
    // The name ends at the same kind of quote that opened it. In encoding='ISO-8859-1' the
    // apostrophe at `at` is searched for again, and the text between the two is the name.
    const std::size_t nameEnd = head.find(head[at], at + 1);
    Poco::Latin1Encoding latin1;
    if (nameEnd == std::string::npos || !latin1.isA(head.substr(at + 1, nameEnd - at - 1)))
        return description;
    Poco::UTF8Encoding utf8;
    // convert appends to its destination, so text left from an earlier call would otherwise stay
    // in front of the result.
    transcoded.clear();
    // Every byte is a Latin-1 character: nothing fails.
    Poco::TextConverter(latin1, utf8).convert(description, transcoded);
    // Byte E9 has become C3 A9, but the declaration still names Latin-1, since its ASCII text
    // converts to itself. Remove it before a parser sees this text, or the bytes would be decoded
    // wrongly.
    return transcoded;
}

std::string C_RequestCatalogue::focusTraceJson(const std::string& app, bool hasFocus)
{
    // kEnd fits here too, because two objects are open: the outer one and "application".
    return "{\"application\": {" + member("appId", app) + "," + member("bHasFocus", trueOrFalse(hasFocus), false) +
           kEnd;
}

std::string C_RequestCatalogue::focusTraceXml(const std::string& app, bool hasFocus)
{
    return std::string(kXmlDeclaration) + "<application appId=\"" + attributeEscape(app) + "\" bHasFocus=\"" +
           trueOrFalse(hasFocus) + "\"></application>";
}

std::string C_RequestCatalogue::userActionTrace(const std::string& app, int windowId, const std::string& itemName)
{
    // These traces have a blank after most commas and none after the colon of "name", so method()
    // cannot start them.
    return "{\"method\": {\"name\":\"USERACTION\"," + member("WndId", std::to_string(windowId), false) + ", " +
           member("appId", app, false) + ", " + member("ItemName", itemName) + kEnd;
}

std::string C_RequestCatalogue::eventTrace(const std::string& app, int windowId, const std::string& itemName,
                                           const std::string& objectType, const std::string& eventType)
{
    // The object type is written under "Type", whereas the incoming "Event" message that
    // C_ServerMessage reads carries it as "ObjectType".
    return "{\"method\": {\"name\":\"EVENT\"," + member("WndId", std::to_string(windowId), false) + ", " +
           member("appId", app, false) + ", " + member("ItemName", itemName) + ", " +
           member("Type", objectType, false) + ", " + member("EventType", eventType, false) + kEnd;
}

bool C_RequestCatalogue::isServableApplicationName(const std::string& app)
{
    if (app.empty() || app[0] == '@' || app[0] == ' ' || !isUtf8(app))
        return false;
    // Zero stands for "no character yet", so the first character cannot count as following an
    // escaped one.
    char before = 0;
    // "A& B" is refused because its blank follows "&", while "A &B" and "A B" pass. The cast keeps
    // UTF-8 bytes from 0x80 up from looking like control characters where char is signed.
    for (const char c : app)
    {
        // The conversion drops a blank that follows an escaped character.
        if (static_cast<unsigned char>(c) < 0x20 || c == '|' ||
            (c == ' ' && (before == '&' || before == '<' || before == '>')))
            return false;
        before = c;
    }
    // U+FFFE and U+FFFF are no XML characters.
    return app.find("\xEF\xBF\xBE") == std::string::npos && app.find("\xEF\xBF\xBF") == std::string::npos;
}

std::string C_RequestCatalogue::quoted(const std::string& text)
{
    // A text of exactly kQuotedBytes bytes is still quoted whole, so below this line
    // text[kQuotedBytes] exists and may be read.
    if (text.size() <= kQuotedBytes)
        return text;
    // If a three-byte character starts at byte 4095 of a 5000-byte text, byte 4096 is a
    // continuation byte; the cut moves back to 4095 and the suffix reads " ... (5000 bytes)". The
    // limit of three steps keeps a text that is not UTF-8 from being cut back further.
    std::size_t cut = kQuotedBytes;
    // A UTF-8 character has at most three continuation bytes.
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back)
        --cut;
    return text.substr(0, cut) + " ... (" + std::to_string(text.size()) + " bytes)";
}

bool C_RequestCatalogue::isUtf8(const std::string& text)
{
    return C_STOOL::firstNonUtf8Byte(text) == std::string::npos;
}
