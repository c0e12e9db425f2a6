#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// The core's own limits, kept together so that each value and the reason for it can be read and
// weighed in one place. Tests replace them through the options of the piece that applies them.
namespace fw::limits {

// How long one statement of the SQL bridge may run before it is interrupted. The page's queries
// finish in milliseconds even on a library far larger than anyone keeps; a statement still
// running after this long is a runaway (an unbounded recursive query) and holds its database from
// every other call, so it is stopped while the user is still waiting for the screen.
inline constexpr std::chrono::milliseconds kSqlStatementTimeLimit = std::chrono::seconds(10);

// How long a short helper program (the file manager's reveal call, a probe of a media file or of
// a program's version) may run before it is killed. A file manager started cold on a slow disk
// answers within a few seconds; one that has not answered by then will not, and the blocking
// thread it holds is needed by other calls.
inline constexpr std::chrono::milliseconds kHelperProgramTimeLimit = std::chrono::seconds(10);

// Threads for work that waits on disks and child processes. Every such task has a bound of its
// own (the limits above, regular files only), so a handful cover two phones' uploads, an export
// and the page's file reads at once; more would only let a flood of calls open more files.
inline constexpr std::size_t kBlockingThreads = 16;

// How long tasks still running when the process is asked to stop get to finish before the
// process ends without them. Work that can be stopped is stopped at once (statements are
// interrupted, helper programs are bounded); this covers a task stuck in the kernel (a dead
// network share), and stays well inside the few seconds a desktop session waits before it kills.
inline constexpr std::chrono::milliseconds kShutdownGrace = std::chrono::seconds(3);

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

// What a page may put into one native dialog. The desktop lays a dialog out from all it is given
// before it shows anything, and a dialog cannot scroll: five thousand filters kept a save dialog
// from showing for twenty seconds (ten thousand, and it never showed, nor could the dialogs be
// stopped), and a megabyte of text made a window wider than any screen. A dialog asks one
// question of a person, so these leave room for any real one and are checked before the desktop
// is asked anything.
// File types in a save dialog: its type list is a drop-down, unusable long before this many.
inline constexpr std::size_t kMaxDialogFilters = 32;
// File-name extensions of all its filters together, and the characters of one.
inline constexpr std::size_t kMaxDialogExtensions = 256;
inline constexpr std::size_t kMaxDialogExtensionChars = 32;
// A window title, a filter's name or a button label: one line of a title bar or a button.
inline constexpr std::size_t kMaxDialogTitleChars = 256;
inline constexpr std::size_t kMaxDialogLabelChars = 64;
// A message or question: a few paragraphs, which still fit a screen once wrapped.
inline constexpr std::size_t kMaxDialogMessageChars = 2000;
// The proposed path of a save dialog: the longest path the system opens.
inline constexpr std::size_t kMaxDialogPathBytes = 4096;

// How long an admitted request may take to send its body: a 64 MiB body arrives in well under a
// second on loopback, so two minutes only ends a client that has stalled.
inline constexpr std::chrono::seconds kRequestBodyDeadline{120};

}  // namespace fw::limits
