/*
 * Turns expat's callbacks into two results: a map of dictionary entries and a translated copy of a
 * document. For a dictionary, DictionaryReader collects the text of each entry and stores it at
 * the closing tag. For a document, Translator changes nothing while parsing; it notes byte ranges
 * of the input with their replacement text, and translateDocument splices them in once the whole
 * input has proved well-formed. Everything outside those ranges is therefore copied byte for byte.
 * The callbacks reach their state through expat's user data pointer, so that must be set before
 * parsing starts.
 */
#include "LexorXml.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <type_traits>
#include <unordered_set>

namespace lexor {

namespace {

// Frees the parser on every return path. XML_Parser is itself a pointer type, hence the
// remove_pointer in the alias below.
struct ParserDeleter
{
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserPtr = std::unique_ptr<std::remove_pointer<XML_Parser>::type, ParserDeleter>;

bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// ---------------------------------------------------------------- dictionaries

struct DictionaryReader
{
    XML_Parser parser = nullptr;
    // Owned by the caller of parseDictionary and filled during the parse, so entries read before
    // an error remain in it.
    Entries* entries = nullptr;
    int depth = 0;
    bool inEntry = false;
    std::string key;
    std::string text;
    std::string error;

    // Keeps the reader's own message, since expat would report only an aborted parse. XML_FALSE
    // makes the stop final, yet expat may still deliver the end callback of an empty element.
    void fail(const std::string& message)
    {
        error = "line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " + message;
        XML_StopParser(parser, XML_FALSE);
    }

    static void XMLCALL start(void* data, const XML_Char* name, const XML_Char** atts)
    {
        auto& self = *static_cast<DictionaryReader*>(data);
        // Counted before any check can fail, so that an end callback arriving after fail still
        // finds a matching depth.
        ++self.depth;
        const std::string element(name);
        if (self.depth == 1 && element != "dictionary")
            return self.fail("the root element must be <dictionary>, not <" + element + ">");
        // Tested before the depth, so any child of an entry is refused rather than having its text
        // mixed into the translation.
        if (self.inEntry)
            return self.fail("an <entry> holds text only");
        if (self.depth != 2 || element != "entry")
            return;  // other elements are left for later versions of the format
        const XML_Char* key = nullptr;
        // The attributes come as name, value, name, value, closed by a null pointer, hence the
        // step of two.
        for (const XML_Char** a = atts; *a != nullptr; a += 2)
            if (std::string(a[0]) == "key")
                key = a[1];
        // Translator::consider looks up only values beginning with "@", so an entry under any
        // other key could not be found.
        if (key == nullptr || key[0] != '@')
            return self.fail("an <entry> needs a key attribute beginning with @");
        self.inEntry = true;
        self.key = key;
        self.text.clear();
    }

    static void XMLCALL end(void* data, const XML_Char*)
    {
        auto& self = *static_cast<DictionaryReader*>(data);
        if (self.inEntry && self.depth == 2)
        {
            (*self.entries)[self.key] = self.text;
            self.inEntry = false;
        }
        --self.depth;
    }

    static void XMLCALL characters(void* data, const XML_Char* s, int len)
    {
        auto& self = *static_cast<DictionaryReader*>(data);
        // Expat may deliver one text in several pieces, so they are appended. White space is kept
        // as written, line breaks inside the entry included.
        if (self.inEntry)
            self.text.append(s, static_cast<std::size_t>(len));
    }
};

// ---------------------------------------------------------------- translation

enum class Encoding
{
    Utf8,
    Latin1,
    Ascii
};

// Decodes one code point of valid UTF-8 (what expat hands out) at `i`.
unsigned nextCodePoint(const std::string& s, std::size_t& i)
{
    // Moves i past the whole sequence. For the bytes C3 A9 the lead gives 3 and the second byte
    // 0x29, so the result is 3 * 64 + 41 = 233.
    const unsigned char c = static_cast<unsigned char>(s[i++]);
    int extra = 0;
    unsigned cp = c;
    if (c >= 0xF0)
    {
        extra = 3;
        cp = c & 0x07u;
    }
    else if (c >= 0xE0)
    {
        extra = 2;
        cp = c & 0x0Fu;
    }
    else if (c >= 0xC0)
    {
        extra = 1;
        cp = c & 0x1Fu;
    }
    for (; extra > 0 && i < s.size(); --extra)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3Fu);
    return cp;
}

// `text` (UTF-8) escaped for an element text or for an attribute value
// between quotes of either kind, written in `encoding`. Attribute values keep
// their tabs and line ends, which a parser would otherwise turn into spaces.
std::string escape(const std::string& text, bool attribute, Encoding encoding)
{
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t i = 0;
    while (i < text.size())
    {
        const std::size_t begin = i;
        const unsigned cp = nextCodePoint(text, i);
        // Each continue goes on with the while loop and skips the encoding step below. Escaping
        // ">" keeps "]]>" out of element text, and a bare carriage return would be read back as a
        // line feed.
        switch (cp)
        {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '\r': out += "&#13;"; continue;
        default: break;
        }
        if (attribute)
        {
            switch (cp)
            {
            case '"': out += "&quot;"; continue;
            case '\'': out += "&apos;"; continue;
            case '\t': out += "&#9;"; continue;
            case '\n': out += "&#10;"; continue;
            default: break;
            }
        }
        // The first code point the encoding cannot hold as such; from there on a numeric reference
        // is written. The euro sign, 0x20AC, becomes "&#8364;" in Latin1, while 233 stays the
        // single byte E9 there and becomes "&#233;" in Ascii.
        const unsigned limit = encoding == Encoding::Utf8 ? 0x110000u : encoding == Encoding::Latin1 ? 0x100u : 0x80u;
        if (cp >= limit)
            out += "&#" + std::to_string(cp) + ";";
        else if (encoding == Encoding::Utf8)
            out.append(text, begin, i - begin);
        else
            out.push_back(static_cast<char>(cp));
    }
    return out;
}

struct Translator
{
    // A half-open range of byte offsets in the input, with text that is already escaped for its
    // place and encoding.
    struct Replacement
    {
        std::size_t begin;
        std::size_t end;
        std::string text;
    };

    XML_Parser parser = nullptr;
    const char* document = nullptr;
    const Lookup* lookup = nullptr;
    std::vector<std::string>* missing = nullptr;
    // Keeps repeated keys out of the missing list, while the vector preserves the order in which
    // they first occur.
    std::unordered_set<std::string> missingSeen;
    Encoding encoding = Encoding::Utf8;
    std::vector<Replacement> replacements;
    int depth = 0;

    // The text between two pieces of markup: character data, character and
    // entity references and CDATA sections. An entity of the document's own
    // DTD is left unexpanded, and a text holding one is never a key.
    bool runOpen = false;
    // Set when the run holds an entity reference whose text is unknown here; closeRun then leaves
    // the whole run as it is.
    bool runOpaque = false;
    std::size_t runBegin = 0;
    std::string runText;

    // The byte offset in the document at which the event being reported begins.
    std::size_t position() const { return static_cast<std::size_t>(XML_GetCurrentByteIndex(parser)); }

    void consider(std::size_t begin, std::size_t end, const std::string& value, bool attribute)
    {
        // The whole value must equal a key: "@A" is looked up as it stands, " @A" is ignored for
        // its leading space, and "@A " is searched for with its trailing one.
        if (value.empty() || value[0] != '@')
            return;
        if (const std::string* translation = (*lookup)(value))
            replacements.push_back({begin, end, escape(*translation, attribute, encoding)});
        else if (missing != nullptr && missingSeen.insert(value).second)
            missing->push_back(value);
    }

    void openRun()
    {
        if (runOpen)
            return;
        runOpen = true;
        runOpaque = false;
        // Only the first piece fixes the start; later pieces of the same text merely extend
        // runText.
        runBegin = position();
        runText.clear();
    }

    // Called at each piece of markup, which ends the text before it.
    void closeRun()
    {
        if (!runOpen)
            return;
        runOpen = false;
        // The current event starts where the text stops, so its position is the end of the range.
        // In "<a>@A</a>" the closing tag is at 5, which gives the range [3, 5).
        if (!runOpaque)
            consider(runBegin, position(), runText, false);
    }

    // The attribute values of the start tag being reported, in the order
    // written: [begin, end) of the text between the quotes, counted from the
    // tag's "<". The tag is well-formed, expat has checked it.
    static std::vector<std::pair<std::size_t, std::size_t>> valueSpans(const char* tag, std::size_t size)
    {
        std::vector<std::pair<std::size_t, std::size_t>> spans;
        // Skips the "<" and then the element name.
        std::size_t p = 1;
        while (p < size && !isXmlSpace(tag[p]) && tag[p] != '>' && tag[p] != '/')
            ++p;
        for (;;)
        {
            while (p < size && isXmlSpace(tag[p]))
                ++p;
            if (p >= size || tag[p] == '>' || tag[p] == '/')
                break;
            while (p < size && tag[p] != '=')
                ++p;
            ++p;
            while (p < size && isXmlSpace(tag[p]))
                ++p;
            if (p >= size)
                break;
            const char quote = tag[p];
            const std::size_t begin = ++p;
            // Runs to the matching quote, so ">", "/", "=" or the other kind of quote inside a
            // value do not end it. The tag <a x="1" y='2'> gives the spans [6, 7) and [12, 13).
            while (p < size && tag[p] != quote)
                ++p;
            spans.emplace_back(begin, p);
            ++p;
        }
        return spans;
    }

    static Translator& self(void* data) { return *static_cast<Translator*>(data); }

    static void XMLCALL declaration(void* data, const XML_Char*, const XML_Char* encodingName, int)
    {
        // The encoding matters only for the text that escape inserts. Names other than these two
        // keep Utf8; no handler for unknown encodings is set, so expat refuses those it does not
        // support.
        if (encodingName == nullptr)
            return;
        if (equalsIgnoreCase(encodingName, "ISO-8859-1"))
            self(data).encoding = Encoding::Latin1;
        else if (equalsIgnoreCase(encodingName, "US-ASCII"))
            self(data).encoding = Encoding::Ascii;
    }

    static void XMLCALL start(void* data, const XML_Char*, const XML_Char** atts)
    {
        Translator& t = self(data);
        // The text before the tag is settled first, which keeps the replacements in document
        // order.
        t.closeRun();
        ++t.depth;
        const std::size_t tagBegin = t.position();
        const auto spans = valueSpans(t.document + tagBegin, static_cast<std::size_t>(XML_GetCurrentByteCount(t.parser)));
        // Expat counts names and values separately, hence the division by two. Attributes
        // defaulted by the DTD follow the written ones in atts and have no span in the tag, so
        // they are left out.
        const std::size_t specified = static_cast<std::size_t>(XML_GetSpecifiedAttributeCount(t.parser)) / 2;
        // The value in atts is already decoded while the span covers the raw text, so a value
        // written as "&#64;A" is looked up as "@A" and replaced as a whole.
        for (std::size_t i = 0; i < specified && i < spans.size(); ++i)
            t.consider(tagBegin + spans[i].first, tagBegin + spans[i].second, atts[2 * i + 1], true);
    }

    static void XMLCALL end(void* data, const XML_Char*)
    {
        Translator& t = self(data);
        t.closeRun();
        --t.depth;
    }

    static void XMLCALL characters(void* data, const XML_Char* s, int len)
    {
        Translator& t = self(data);
        t.openRun();
        t.runText.append(s, static_cast<std::size_t>(len));
    }

    // Opening the run here places its start at "<![CDATA[", so a replacement takes the section's
    // markup with it. The end marker does not close the run, because text after it still belongs
    // to the same value.
    static void XMLCALL cdataStart(void* data) { self(data).openRun(); }
    static void XMLCALL cdataEnd(void*) {}

    // Comments and processing instructions split a text: in "@A<!--x-->@B" each key is looked up
    // on its own and the comment stays between them.
    static void XMLCALL comment(void* data, const XML_Char*) { self(data).closeRun(); }
    static void XMLCALL instruction(void* data, const XML_Char*, const XML_Char*) { self(data).closeRun(); }

    // Inside the root element only unexpanded entity references come here;
    // outside it the prolog's pieces, which are copied unchanged anyway.
    static void XMLCALL other(void* data, const XML_Char*, int)
    {
        Translator& t = self(data);
        // Depth 0 means before or after the root element, where a run must not be opened.
        if (t.depth == 0)
            return;
        t.openRun();
        t.runOpaque = true;
    }
};

} // namespace

bool parseDictionary(const std::string& text, Entries& entries, std::string& error)
{
    // XML_Parse takes the length as an int, so a larger size could not be passed on.
    if (text.size() > static_cast<std::size_t>(INT_MAX))
    {
        error = "the file is too large";
        return false;
    }
    ParserPtr parser(XML_ParserCreate(nullptr));
    if (!parser)
    {
        error = "out of memory";
        return false;
    }
    DictionaryReader reader;
    reader.parser = parser.get();
    reader.entries = &entries;
    XML_SetUserData(parser.get(), &reader);
    XML_SetElementHandler(parser.get(), DictionaryReader::start, DictionaryReader::end);
    XML_SetCharacterDataHandler(parser.get(), DictionaryReader::characters);
    // XML_TRUE marks the text as complete, so a document that breaks off is reported as an error.
    // That makes an empty file fail too.
    if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK)
        return true;
    // A message set by fail is more precise and is kept; expat's own error is used only when there
    // is none.
    if (reader.error.empty())
        reader.error = "line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) + ": " +
                       XML_ErrorString(XML_GetErrorCode(parser.get()));
    error = reader.error;
    return false;
}

bool translateDocument(const char* xml, std::size_t size, const Lookup& lookup, std::string& out,
                       std::vector<std::string>* missing)
{
    if (xml == nullptr || size > static_cast<std::size_t>(INT_MAX))
        return false;
    ParserPtr parser(XML_ParserCreate(nullptr));
    if (!parser)
        return false;
    Translator t;
    t.parser = parser.get();
    t.document = xml;
    t.lookup = &lookup;
    t.missing = missing;
    XML_SetUserData(parser.get(), &t);
    XML_SetXmlDeclHandler(parser.get(), Translator::declaration);
    XML_SetElementHandler(parser.get(), Translator::start, Translator::end);
    XML_SetCharacterDataHandler(parser.get(), Translator::characters);
    XML_SetCdataSectionHandler(parser.get(), Translator::cdataStart, Translator::cdataEnd);
    XML_SetCommentHandler(parser.get(), Translator::comment);
    XML_SetProcessingInstructionHandler(parser.get(), Translator::instruction);
    // Without expansion the positions expat reports always lie in `xml`.
    XML_SetDefaultHandler(parser.get(), Translator::other);
    // On failure out is left untouched, but missing may already hold keys found before the error.
    if (XML_Parse(parser.get(), xml, static_cast<int>(size), XML_TRUE) != XML_STATUS_OK)
        return false;

    out.clear();
    out.reserve(size + 64);
    std::size_t copied = 0;
    // One forward pass is enough because the ranges are disjoint and ascending. With "@A"
    // translated as "plain", "<a>@A</a>" is built from bytes 0 to 3, the new text and the rest
    // from byte 5, giving "<a>plain</a>".
    for (const auto& r : t.replacements)
    {
        out.append(xml + copied, r.begin - copied);
        out += r.text;
        copied = r.end;
    }
    out.append(xml + copied, size - copied);
    return true;
}

bool equalsIgnoreCase(const std::string& a, const std::string& b)
{
    const auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    // The sizes must be compared first, since this form of std::equal reads as many characters
    // from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&upper](char x, char y) { return upper(x) == upper(y); });
}

std::string escapeText(const std::string& text)
{
    // Quotes, tabs and line feeds stay as they are, so the result suits element text but not an
    // attribute value.
    return escape(text, false, Encoding::Utf8);
}

} // namespace lexor
