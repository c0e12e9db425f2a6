/*
 * Tests the process helpers. run starts a program and collects its status and both outputs; Child
 * is spawned, read line by line with next_line, then reaped with wait. The cases cover arguments
 * passed without a shell, a null-device standard input, time limits, start failures, and the
 * head-and-tail cut of standard error. They also cover a descendant holding the output pipe,
 * descriptor placement through pass_fds, and stopping through a stop token. The shell helper wraps
 * a script in /bin/sh -c for cases that need redirections or exit codes.
 */
#include "framework/process.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "framework/unique_fd.hpp"

namespace {

using fw::process::Child;
using fw::process::Command;
using testing::EndsWith;
using testing::StartsWith;

Command shell(const std::string& script) { return Command{"/bin/sh", {"-c", script}}; }

// Collects lines until next_line reports the end with an empty optional, or fails. A failure is
// recorded by the expectation and ends the loop, returning what was read so far.
std::vector<std::string> read_lines(Child& child) {
  std::vector<std::string> lines;
  for (;;) {
    auto line = child.next_line();
    EXPECT_TRUE(line.ok()) << line.error();
    if (!line || !*line) return lines;
    lines.push_back(**line);
  }
}

TEST(RunToEnd, ArgumentsReachTheProgramUntouchedByAnyShell) {
  // Each argument holds characters a shell would expand, split or quote. printf repeats "%s|" for
  // all six arguments, and the trailing empty argument gives the final "||".
  const auto output = fw::process::run({"printf", {"%s|", "a b", "$HOME", "; ls", "'q'", "*", ""}});
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_TRUE(output->status.success());
  EXPECT_EQ(output->out, "a b|$HOME|; ls|'q'|*||");
}

TEST(RunToEnd, StandardInputIsTheNullDevice) {
  // A child reading its input ends at once instead of waiting on ours.
  const auto output = fw::process::run({"cat", {}});
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_TRUE(output->status.success());
  EXPECT_EQ(output->out, "");
}

TEST(RunToEnd, ReportsExitCodeSignalAndBothOutputs) {
  const auto failed = fw::process::run(shell("echo out; echo err >&2; exit 3"));
  ASSERT_TRUE(failed.ok());
  EXPECT_FALSE(failed->status.success());
  EXPECT_EQ(failed->status.code(), 3);
  EXPECT_EQ(failed->out, "out\n");
  EXPECT_EQ(failed->err, "err\n");

  // kill -9 $$ kills the shell itself, so the status carries only the signal and no exit code.
  const auto killed = fw::process::run(shell("kill -9 $$"));
  ASSERT_TRUE(killed.ok());
  EXPECT_FALSE(killed->status.success());
  EXPECT_EQ(killed->status.code(), std::nullopt);
  EXPECT_EQ(killed->status.signal(), SIGKILL);
}

TEST(RunToEnd, AChildStillRunningAtTheTimeLimitIsKilled) {
  // A zero limit has passed by the time the child is looked at, whatever the machine's speed.
  for (const std::string script :
       {"exec sleep 1000", "exec sleep 1000 >/dev/null 2>&1 </dev/null"}) {
    const auto output = fw::process::run(shell(script), std::chrono::milliseconds(0));
    ASSERT_TRUE(output.ok()) << output.error();
    EXPECT_TRUE(output->timed_out) << script;
    EXPECT_EQ(output->status.signal(), SIGKILL) << script;
  }
  // With a one-hour limit, a quick child is not marked as timed out.
  const auto in_time = fw::process::run(shell("echo done"), std::chrono::hours(1));
  ASSERT_TRUE(in_time.ok());
  EXPECT_FALSE(in_time->timed_out);
  EXPECT_TRUE(in_time->status.success());
  EXPECT_EQ(in_time->out, "done\n");
}

TEST(RunToEnd, AProgramThatCannotStartGivesTheSystemText) {
  const auto missing = fw::process::run({"/nonexistent/program", {}});
  ASSERT_FALSE(missing.ok());
  // The error is the system's text for the failed start, the same for an absolute path and for a
  // name searched on PATH.
  EXPECT_EQ(missing.error(), "No such file or directory");
  const auto not_on_path = fw::process::run({"no-such-program-anywhere", {}});
  ASSERT_FALSE(not_on_path.ok());
  EXPECT_EQ(not_on_path.error(), "No such file or directory");
}

TEST(LineChild, StandardErrorIsDrainedWhileLinesAreAwaitedAndItsBeginningAndEndKept) {
  // 440 kB on standard error before the first line would fill the pipe many times over.
  fw::process::PipeOptions options;
  options.err_head = 500;
  options.err_tail = 1000;
  auto child = Child::spawn(shell("echo 'first words' >&2; yes 'error line' | head -n 40000 >&2; "
                                  "echo 'last words' >&2; echo one; printf two"),
                            options);
  ASSERT_TRUE(child.ok()) << child.error();
  // "two" has no newline, yet the last partial line is still returned.
  EXPECT_EQ(read_lines(*child), (std::vector<std::string>{"one", "two"}));
  const auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->success());

  const std::string text = child->err_text();
  const std::smatch marker = [&] {
    std::smatch m;
    // The marker between the kept beginning and end carries the number of bytes dropped.
    std::regex_search(text, m, std::regex(R"(\n\[\.\.\. (\d+) bytes left out \.\.\.\]\n)"));
    return m;
  }();
  ASSERT_FALSE(marker.empty()) << text;
  // The head keeps the newline that opens the marker, so it ends on a complete line; the tail
  // starts just after the marker's closing newline.
  const std::string head = text.substr(0, marker.position(0) + 1);
  const std::string tail = text.substr(marker.position(0) + marker.length(0));
  EXPECT_LE(head.size(), 500u);
  EXPECT_LE(tail.size(), 1000u);
  EXPECT_THAT(head, StartsWith("first words\nerror line\n"));
  // The cut falls on line boundaries: the head ends, and the tail begins, with a whole error line.
  EXPECT_THAT(head, EndsWith("error line\n"));
  EXPECT_THAT(tail, StartsWith("error line\n"));
  EXPECT_THAT(tail, EndsWith("error line\nlast words\n"));
  // 12 bytes for "first words\n", 40000 lines of 11 bytes and 11 for "last words\n" make 440023.
  // Head, dropped count and tail must account for all of them.
  const std::size_t written = 12 + 40000 * 11 + 11;
  EXPECT_EQ(head.size() + std::stoull(marker[1]) + tail.size(), written);
}

TEST(LineChild, StandardErrorIsCutOnlyWhenItDoesNotFit) {
  // Beginning 12 bytes, end 16: the four lines take 44.
  const std::string four_lines = "first line\nsecond line\nthird line\nlast line\n";
  // The first case (11 + 12 = 23 bytes) fits in 12 + 16 = 28 and is kept whole. In the second, the
  // head keeps "first line\n" (11, since adding the next line makes 23 > 12). The tail keeps "last
  // line\n" (10, since with "third line\n" it would be 21 > 16). That leaves 44 - 11 - 10 = 23
  // reported as dropped.
  const std::pair<std::string, std::string> cases[] = {
      {"first line\nsecond line\n", "first line\nsecond line\n"},
      {four_lines, "first line\n[... 23 bytes left out ...]\nlast line\n"},
  };
  for (const auto& [written, kept] : cases) {
    SCOPED_TRACE(written);
    fw::process::PipeOptions options;
    options.err_head = 12;
    options.err_tail = 16;
    auto child = Child::spawn(shell("printf '" + written + "' >&2"), options);
    ASSERT_TRUE(child.ok()) << child.error();
    EXPECT_TRUE(read_lines(*child).empty());
    ASSERT_TRUE(child->wait().ok());
    EXPECT_EQ(child->err_text(), kept);
  }
}

TEST(LineChild, LinesEndWhenTheChildEndsEvenIfADescendantHoldsThePipe) {
  // The descendant keeps the output pipe open until the test lets it go, so reading that waited
  // for the pipe to close would never end.
  const std::string release =
      testing::TempDir() + "process-test-release-" + std::to_string(::getpid());
  ::unlink(release.c_str());
  ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
  // The background subshell inherits standard output and blocks on the FIFO, so the pipe stays
  // open after the shell exits. The lines must therefore end with the child's exit, not with end
  // of file.
  auto child = Child::spawn(shell("(read line < '" + release + "') & echo started"));
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(read_lines(*child), std::vector<std::string>{"started"});
  const auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->success());
  // Writing to the FIFO lets the background reader exit and close its copy of the pipe.
  std::ofstream(release) << "go\n";
  ::unlink(release.c_str());
}

TEST(LineChild, WaitDiscardsUnreadOutputWithoutBlockingTheChild) {
  // About a megabyte goes unread, far more than a pipe buffer usually holds. wait must deal with
  // it so head can finish and exit code 4 comes back.
  auto child = Child::spawn(shell("yes | head -c 1000000; exit 4"));
  ASSERT_TRUE(child.ok());
  const auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->code(), 4);
}

TEST(LineChild, DroppingARunningChildKillsAndReapsIt) {
  pid_t pid = -1;
  {
    auto child = Child::spawn({"sleep", {"30"}});
    ASSERT_TRUE(child.ok());
    pid = child->pid();
    // Signal 0 only checks that the process exists.
    ASSERT_EQ(::kill(pid, 0), 0);
  }
  errno = 0;
  // ESRCH shows the child was both killed and reaped, since a zombie not yet reaped still accepts
  // signal 0.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// Files of the test with a descriptor open on each.
class OpenFiles {
 public:
  OpenFiles() {
    dir_ = std::filesystem::temp_directory_path() / ("process-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  ~OpenFiles() { std::filesystem::remove_all(dir_); }
  // Writes the content to a new file and opens it read-only with the given flags. The descriptor
  // is kept in fds_ for as long as this object lives.
  int open(const std::string& name, const std::string& content, int flags = O_CLOEXEC) {
    std::ofstream(dir_ / name) << content;
    fds_.emplace_back(::open((dir_ / name).c_str(), O_RDONLY | flags));
    return fds_.back().get();
  }

 private:
  std::filesystem::path dir_;
  std::vector<fw::UniqueFd> fds_;
};

TEST(PassedDescriptors, TheChildGetsThemInOrderAndNoOtherOfOurs) {
  OpenFiles files;
  const int first = files.open("first", "first file\n");
  const int second = files.open("second", "second file\n");
  // Without close-on-exec, as another thread of ours might have left one at any moment.
  const int kept = files.open("kept", "ours only\n", 0);
  // The child must see second at 3 and first at 4, in pass_fds order. Neither the descriptor
  // without close-on-exec, at its own number, nor anything at 5 may be open in it.
  Command command = shell("cat <&3; cat <&4; [ -e /proc/$$/fd/" + std::to_string(kept) +
                          " ] && echo leaked; [ -e /proc/$$/fd/5 ] && echo extra; true");
  command.pass_fds = {second, first};
  const auto output = fw::process::run(command);
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(output->out, "second file\nfirst file\n");
}

// The numbers the child is to get may be ones our own descriptors have: placing one of them must
// not overwrite another still to be placed.
TEST(PassedDescriptors, NumbersThatCrossArePlacedRight) {
  OpenFiles files;
  const int a = files.open("a", "A\n");
  const int b = files.open("b", "B\n");
  // Whatever this process keeps at 3 and 4 is set aside and put back afterwards.
  fw::UniqueFd saved3(::fcntl(3, F_DUPFD_CLOEXEC, 10));
  fw::UniqueFd saved4(::fcntl(4, F_DUPFD_CLOEXEC, 10));
  ASSERT_EQ(::dup2(a, 3), 3);
  ASSERT_EQ(::dup2(b, 4), 4);
  Command command = shell("cat <&3; cat <&4");
  // Moving 4 onto 3 first would overwrite the 3 still to be placed at 4, so the expected "B" then
  // "A" shows the crossing was handled.
  command.pass_fds = {4, 3};
  const auto output = fw::process::run(command);
  // Restoring comes before any ASSERT, because a failing ASSERT returns at once and would leave 3
  // and 4 on the test's files.
  for (auto [number, saved] : {std::pair{3, &saved3}, std::pair{4, &saved4}}) {
    if (*saved)
      ::dup3(saved->get(), number, O_CLOEXEC);
    else
      ::close(number);
  }
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(output->out, "B\nA\n");
}

TEST(StoppedChild, IsKilledWhenTheStopIsRequestedFromAnotherThread) {
  std::stop_source stop;
  Command command = shell("echo ready; exec sleep 1000");
  // The token is watched while the child runs, so a stop requested from any thread kills it.
  command.stop = stop.get_token();
  auto child = Child::spawn(command);
  ASSERT_TRUE(child.ok()) << child.error();
  auto line = child->next_line();
  ASSERT_TRUE(line.ok() && *line);
  EXPECT_EQ(**line, "ready");
  // The stop lands while this thread waits for the next line, which then never comes.
  std::thread stopper([&stop] { stop.request_stop(); });
  const auto rest = child->next_line();
  stopper.join();
  ASSERT_TRUE(rest.ok()) << rest.error();
  // A stop ends the lines with an empty optional, not with an error.
  EXPECT_FALSE(rest->has_value());
  const auto status = child->wait();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->signal(), SIGKILL);
}

TEST(StoppedChild, StartedAfterTheStopItIsKilledAtOnce) {
  std::stop_source stop;
  // The stop is already requested before either child starts.
  stop.request_stop();
  for (const std::string script : {"exec sleep 1000", "exec sleep 1000 >/dev/null 2>&1"}) {
    Command command = shell(script);
    command.stop = stop.get_token();
    const auto output = fw::process::run(command);
    ASSERT_TRUE(output.ok()) << output.error();
    EXPECT_EQ(output->status.signal(), SIGKILL) << script;
  }
  // A child that ended on its own keeps its status when the stop comes afterwards.
  std::stop_source later;
  Command done = shell("exit 5");
  done.stop = later.get_token();
  auto child = Child::spawn(done);
  ASSERT_TRUE(child.ok());
  const auto status = child->wait();
  later.request_stop();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->code(), 5);
}

}  // namespace
