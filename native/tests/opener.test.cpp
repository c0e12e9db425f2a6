/*
 * Checks the opener and folder-reveal helpers against the outputs they are expected to give. It
 * covers which addresses check_openable_url accepts and the exact refusal text, and the programs
 * and arguments reveal_commands builds on macOS and on other systems. It also covers how file_uri
 * percent-encodes a path.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/file_manager.hpp"
#include "framework/plugins/opener_plugin.hpp"

namespace {

using testing::ElementsAre;

// Only http, https, mailto and tel pass, with the scheme matched regardless of case, and only when
// something follows the scheme. A space, a newline or a path over 8 KiB is refused even under an
// allowed scheme.
TEST(OpenableUrl, OnlyTheFourLinkSchemesWithSomethingToOpen) {
  struct Case {
    std::string url;
    bool opened;
  };
  const std::vector<Case> cases = {
      {"https://example.org/help?topic=export#top", true},
      {"http://192.168.1.20:8443/connect", true},
      {"HTTPS://EXAMPLE.ORG/", true},
      {"mailto:therapist@example.org?subject=Exercises", true},
      {"tel:+441234567890", true},
      {"https://example.org/b%C3%BCro", true},
      {"", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<script>x</script>", false},
      {"ftp://example.org/", false},
      {"/library", false},
      {"example.org", false},
      {"https:", false},
      {"https://", false},
      {"https:example.org", false},
      {"mailto:", false},
      {"https://example.org/a b", false},
      {"https://example.org/\n--new-window", false},
      {"https://example.org/" + std::string(8 * 1024, 'a'), false},
  };
  for (const auto& [url, opened] : cases)
    EXPECT_EQ(fw::plugins::check_openable_url(url).ok(), opened) << url;
  // The exact text the page receives on refusal is pinned, so changing the accepted schemes means
  // changing this text too.
  EXPECT_EQ(fw::plugins::check_openable_url("file:///etc/passwd").error(),
            "Refused to open the address: only http, https, mailto and tel addresses are opened");
}

TEST(RevealCommands, AskTheFileManagerThenOpenTheFolder) {
  // The path holds a space, an apostrophe, a comma and a percent sign, so each must reach the
  // commands escaped in the way its form expects.
  const auto commands = fw::reveal_commands("/home/me/My Exports/it's, 100%/mar-07-2026.zip");
#if defined(__APPLE__)
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].program, "open");
  EXPECT_THAT(commands[0].args,
              ElementsAre("-R", "/home/me/My Exports/it's, 100%/mar-07-2026.zip"));
#else
  // Outside macOS two commands come back. The first is a FileManager1 ShowItems call over the
  // session bus with a five-second timeout, given the file's URI and an empty last argument. The
  // second is xdg-open on the containing folder, whose URI drops the file name.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].program, "gdbus");
  EXPECT_THAT(
      commands[0].args,
      ElementsAre("call", "--session", "--timeout", "5", "--dest", "org.freedesktop.FileManager1",
                  "--object-path", "/org/freedesktop/FileManager1", "--method",
                  "org.freedesktop.FileManager1.ShowItems",
                  "['file:///home/me/My%20Exports/it%27s%2C%20100%25/mar-07-2026.zip']", ""));
  EXPECT_EQ(commands[1].program, "xdg-open");
  EXPECT_THAT(commands[1].args, ElementsAre("file:///home/me/My%20Exports/it%27s%2C%20100%25"));
#endif
}

TEST(FileUri, EncodesEveryByteThatIsNotUnreserved) {
  EXPECT_EQ(fw::file_uri("/a/b-c_d.e~f"), "file:///a/b-c_d.e~f");
  // Letters, digits, '-', '_', '.', '~' and '/' stay as they are. Every other byte, including
  // space, brackets, backslash, quote, '#' and '?', becomes %XX in upper-case hex, and bytes
  // outside ASCII are encoded one at a time.
  EXPECT_EQ(fw::file_uri("/x/\xC3\xBC\x62ung [1]\\\"#?"),
            "file:///x/%C3%BCbung%20%5B1%5D%5C%22%23%3F");
}

}  // namespace
