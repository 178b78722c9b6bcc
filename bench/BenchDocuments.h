// Generated documents for the conversion benchmarks.
#ifndef QVZ_BENCH_BENCHDOCUMENTS_H
#define QVZ_BENCH_BENCHDOCUMENTS_H

#include <cstddef>
#include <string>

namespace qvzbench {

// A screen description of at least `size` bytes. Per block: a container with
// attributes holding a nested container, whose children are a label with a
// translation key ("@TMain"), an edit whose text needs escaping in XML and in
// JSON (&lt; &amp; &gt; quotation marks, a backslash, a tab), and five
// repeated <item> siblings (an array in JSON).
std::string screen(std::size_t size);

// An item-information answer of at least `size` bytes, as the server sends it
// inside "GetItemInfo": an item with scalar members, nested objects and an
// array of objects.
std::string itemInfo(std::size_t size);

} // namespace qvzbench

#endif
