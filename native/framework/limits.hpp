#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// The core's own limits against input that would otherwise exhaust it: what a page, another local
// process or a strange file can send. Each value says why it was chosen.
namespace fw::limits {

// Deepest nesting of arrays and objects accepted in any JSON the core reads. Values are copied and
// destroyed recursively, so without a bound a deep enough text overflows the stack. Everything the
// application exchanges nests fewer than ten levels; 128 leaves room for any honest document while
// keeping the recursion a few kilobytes of stack deep.
inline constexpr std::size_t kMaxJsonDepth = 128;

// How long a connection may take to send a complete request head, from its opening or from the end
// of its previous answer. The browser sends a head in one packet as soon as the connection is open
// and reconnects without fuss when an idle one is closed, so ten seconds is long even on a busy or
// swapping machine, and short enough that a process holding sockets open gains nothing.
inline constexpr std::chrono::seconds kRequestHeadDeadline{10};

// Connections the loopback server keeps open at once. The window needs about ten (the browser
// opens six per origin, plus the event socket and media streams); 64 leaves room for several pages
// while staying far below the process's 1024 descriptors, which the database, files and helper
// programs share. At the cap, the oldest connection still waiting for a request head is closed to
// make room, so a flood of idle sockets cannot keep the window's own requests out.
inline constexpr std::size_t kMaxConnections = 64;

// Largest request head: the window's heads are a few hundred bytes of headers and one cookie.
inline constexpr std::size_t kMaxRequestHeadBytes = 64 * 1024;

// Largest request body. The page sends a recording in slices of well under a megabyte and
// everything else is small; 64 MiB refuses nonsense long before memory runs short.
inline constexpr std::uint64_t kMaxRequestBodyBytes = 64ull * 1024 * 1024;

// How long an admitted request may take to send its body: a 64 MiB body arrives in well under a
// second on loopback, so two minutes only ends a client that has stalled.
inline constexpr std::chrono::seconds kRequestBodyDeadline{120};

}  // namespace fw::limits
