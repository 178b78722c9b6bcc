// The XML work of the translation library: reading dictionary files and
// translating documents, both with expat.
#ifndef LEXOR_XML_H
#define LEXOR_XML_H

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace lexor {

// Key -> translation, both UTF-8.
using Entries = std::unordered_map<std::string, std::string>;

// Reads the dictionary document `text` (any encoding expat knows) into
// `entries`. False, with a description in `error`, when it is not a
// well-formed dictionary; `entries` then holds part of it.
bool parseDictionary(const std::string& text, Entries& entries, std::string& error);

// The translation of a key (UTF-8), or null when there is none.
using Lookup = std::function<const std::string*(const std::string& key)>;

// Copies the document `xml` into `out`, each element text and attribute value
// that is a key with a translation replaced by the escaped translation. The
// keys that have none are appended to `missing` (when not null) the first
// time they occur. False when `xml` is not well-formed.
bool translateDocument(const char* xml, std::size_t size, const Lookup& lookup, std::string& out,
                       std::vector<std::string>* missing);

// Whether `a` and `b` are equal without regard to ASCII letter case.
bool equalsIgnoreCase(const std::string& a, const std::string& b);

// `text` (UTF-8) as XML character data.
std::string escapeText(const std::string& text);

} // namespace lexor

#endif
