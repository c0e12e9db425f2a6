#pragma once

#include <chrono>
#include <cstddef>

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

}  // namespace fw::limits
