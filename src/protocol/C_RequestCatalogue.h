// Every text the WebSocket back end sends to the MMI server, and the texts it
// builds for the message trace only, in one place: each function returns one
// message byte for byte. Member order and the blanks after colons differ
// from message to message as the server's reader has always seen them; do
// not "tidy" them.
//
// Values are written as given, except that inside a JSON string a quotation
// mark, a backslash and the control characters take their JSON escapes, and
// inside an element of an XML method document &, < and > take their
// entities. Screen and item descriptions are XML themselves and go into the
// Data element unchanged.
#ifndef C_REQUESTCATALOGUE_H
#define C_REQUESTCATALOGUE_H

#include <cstddef>
#include <string>

class C_RequestCatalogue
{
public:
    // --- Escapes -----------------------------------------------------------
    // The inside of a JSON string: \" \\ \b \f \n \r \t, \u00XX for the other
    // bytes below 0x20; every other byte unchanged.
    static std::string jsonEscape(const std::string& text);
    // Element text of an XML document: &amp; &lt; &gt;.
    static std::string xmlEscape(const std::string& text);

    // --- Envelopes ---------------------------------------------------------
    // "AppId=" + app + "|" + body.
    static std::string envelope(const std::string& app, const std::string& body);
    // The server's supervisor creates and destroys applications.
    static std::string supervisorEnvelope(const std::string& body);

    // --- JSON requests (envelope included) ----------------------------------
    static std::string checkApplicationCreated(const std::string& app);
    static std::string destroyApplication(const std::string& app);
    // A request made of its name alone ("ResetAllData").
    static std::string oneName(const std::string& app, const std::string& method);
    static std::string getApplicationFocus(const std::string& app);
    static std::string getCreatedWindowId(const std::string& app);
    static std::string createWindow(const std::string& app, int windowId, int style);
    static std::string destroyWindow(const std::string& app, int windowId);
    static std::string getLastWindowId(const std::string& app);
    static std::string showWindow(const std::string& app, int windowId, bool visible);
    static std::string clearScreen(const std::string& app, int windowId);
    // "RESETITEM" and "DELSCREENITEM": the item's name is not part of them.
    static std::string itemRequest(const std::string& app, const std::string& method, int windowId);
    static std::string getItemInfo(const std::string& app, int windowId, const std::string& itemName);
    static std::string setSelected(const std::string& app, int windowId, const std::string& itemName, bool selected);
    static std::string setEvent(const std::string& app, int windowId, const std::string& typeName,
                                const std::string& itemName);
    static std::string getCreatedDocId(const std::string& app);
    static std::string openDoc(const std::string& app, const std::string& fileName, const std::string& repository,
                               int displayType, int xmlProcessing, const std::string& documentId);
    static std::string closeDoc(const std::string& app, const std::string& documentId);
    static std::string changeLanguage(const std::string& app);

    // The text of a window style: 1 "MODALPOPUP", 2 "NOTMODALPOPUP",
    // 3 "APPMODALPOPUP", anything else "STD".
    static const char* styleText(int style);

    // --- XML method documents of the translated requests --------------------
    static std::string createAppWithTitleDocument(const std::string& app, const std::string& title);
    static std::string setApplicationTitleDocument(const std::string& app, const std::string& title);
    static std::string setWindowTitleDocument(const std::string& app, const std::string& title, int windowId);
    static std::string showMessageDocument(const std::string& app, const std::string& title,
                                           const std::string& message);
    // "BUILDSCREEN" and "UPDATESCREENITEM"; `data` is XML without its
    // declaration.
    static std::string screenDocument(const std::string& method, const std::string& app, int windowId,
                                      const std::string& data);
    static std::string setItemDocument(const std::string& app, int windowId, const std::string& containerName,
                                       const std::string& data);
    static std::string addScreenItemDocument(const std::string& app, int windowId, const std::string& containerName,
                                             const std::string& data);

    // A screen or item description as UTF-8, as the method documents carry
    // it: one whose XML declaration (the one deleteXmlHeader removes)
    // declares ISO-8859-1 is transcoded, declaration included; any other
    // description is returned as it is (US-ASCII is UTF-8 already; another
    // encoding is not converted, and its bytes are taken as UTF-8). A
    // transcoded description is written into `transcoded`, which the result
    // then is; otherwise the result is `description` itself, not a copy.
    static const std::string& utf8Description(const std::string& description, std::string& transcoded);

    // --- Answer traces (never sent) -------------------------------------------
    static std::string focusTraceJson(const std::string& app, bool hasFocus);
    static std::string focusTraceXml(const std::string& app, bool hasFocus);
    static std::string userActionTrace(const std::string& app, int windowId, const std::string& itemName);
    static std::string eventTrace(const std::string& app, int windowId, const std::string& itemName,
                                  const std::string& objectType, const std::string& eventType);

    // --- Application names ------------------------------------------------------
    // Whether the server can be sent requests for `app` and answer them: the
    // name holds no "|" (the envelope's end), is UTF-8 (text frames must be),
    // does not begin with "@" (a translation key) and comes through the
    // XML-to-JSON conversion of the translated requests unchanged as element
    // text: no control characters, no U+FFFE or U+FFFF, no leading blank and
    // no blank right after "&", "<" or ">". Not an empty name either.
    static bool isServableApplicationName(const std::string& app);

    // A request text as a log line quotes it: whole up to kQuotedBytes bytes;
    // longer, its first kQuotedBytes bytes at most, cut before a UTF-8
    // character, then " ... (" + its size + " bytes)".
    static constexpr std::size_t kQuotedBytes = 4096;
    static std::string quoted(const std::string& text);

    // Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or
    // code points above U+10FFFF).
    static bool isUtf8(const std::string& text);
};

#endif
