// The library inside a benchmark program: the exported functions' source is
// compiled into the program over the internal static library, so the program
// is the library's module and its settings files lie beside it.
#ifndef QVZ_BENCH_BENCHLIBRARY_H
#define QVZ_BENCH_BENCHLIBRARY_H

#include <cstdint>
#include <string>

namespace qvzbench {

// Writes QVZIZUdad.ini (WebSocket back end on `port`, Traces.TRACE Off, the
// translation library `lexorPath` with an English dictionary) and a log
// configuration whose every logger is OFF beside the program, then runs the
// library's process attach. `moreWebSocketSettings`: further lines of the
// section WebSocket.
void attachLibrary(std::uint16_t port, const std::string& lexorPath, const std::string& moreWebSocketSettings = "");
// The library's process detach.
void detachLibrary();

// "OFF" when the library's logger writes nothing at any level.
std::string loggerLevel();

} // namespace qvzbench

#endif
