/*
 * Tests the dialog plugin from the page's arguments through to the desktop's answer.
 * read_dialog_request turns a "plugin:dialog|<command>" invocation into a typed request or an
 * argument error, and check_dialog_answer checks a returned value against the dialog's kind. The
 * DialogPlugin fixture drives the plugin against a ScriptedDesktop, which hands out queued answers
 * in order and reports every dialog it was asked to show. The route test feeds that same desktop
 * over its HTTP path. The module tests check that a dialog backend that cannot load, or cannot
 * open a display, answers each call with an error text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "fake_app_handle.hpp"
#include "framework/granted_paths.hpp"
#include "framework/limits.hpp"
#include "framework/plugins/dialog_plugin.hpp"
#include "framework/plugins/gtk_dialogs.hpp"
#include "framework/plugins/scripted_desktop.hpp"
#include "test_files.hpp"

namespace {

namespace pl = fw::plugins;
using testing::HasSubstr;

// Builds the invocation the page would send, with the command under the plugin's prefix, so the
// error texts below name commands such as "plugin:dialog|save".
fw::Invocation page_call(const std::string& command, fw::Json args) {
  return fw::Invocation{"plugin:dialog|" + command, std::move(args)};
}

TEST(DialogRequest, ReadsEveryOptionTheDialogsTake) {
  // Save's settings sit inside an "options" object, while confirm's keys are at the top level of
  // the arguments.
  auto save = pl::read_dialog_request(
      "save", page_call("save", {{"options",
                                  {{"title", "Export"},
                                   {"defaultPath", "/home/me/Desktop/mar-07-2026.zip"},
                                   {"filters", {{{"name", "ZIP"}, {"extensions", {"zip"}}}}}}}}));
  ASSERT_TRUE(save) << save.error();
  EXPECT_EQ(save->kind, pl::DialogKind::Save);
  EXPECT_EQ(save->title, "Export");
  EXPECT_EQ(save->default_path, "/home/me/Desktop/mar-07-2026.zip");
  ASSERT_EQ(save->filters.size(), 1u);
  EXPECT_EQ(save->filters[0].name, "ZIP");
  EXPECT_THAT(save->filters[0].extensions, testing::ElementsAre("zip"));

  auto confirm =
      pl::read_dialog_request("confirm", page_call("confirm", {{"message", "Delete Squat?"},
                                                               {"kind", "warning"},
                                                               {"okLabel", "Delete"},
                                                               {"cancelLabel", "Keep"}}));
  ASSERT_TRUE(confirm) << confirm.error();
  EXPECT_EQ(confirm->level, pl::MessageLevel::Warning);
  EXPECT_EQ(confirm->message, "Delete Squat?");
  EXPECT_EQ(confirm->ok_label, "Delete");
  EXPECT_EQ(confirm->cancel_label, "Keep");

  // With no options at all, a save request is still read, and its default path is left empty.
  auto bare = pl::read_dialog_request("save", page_call("save", fw::Json::object()));
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_TRUE(bare->default_path.empty());
}

// Each case holds the whole expected error or only a part of it, matched with HasSubstr, so only
// the first case pins the full text.
TEST(DialogRequest, RefusesMalformedArgumentsWithTheArgumentErrorText) {
  struct Case {
    std::string command;
    fw::Json args;
    std::string error;
  };
  // A filter without extensions and a filter with an empty extension are both refused with an
  // error that names the filters. "open" is refused even with empty arguments, with an error
  // containing "not found".
  const std::vector<Case> cases = {
      {"message", fw::Json::object(),
       "invalid args `message` for command `plugin:dialog|message`: command "
       "plugin:dialog|message missing required key message"},
      {"ask", {{"message", 3}}, "invalid args `message`"},
      {"confirm",
       {{"message", "Sure?"}, {"kind", "question"}},
       "invalid args `kind` for command `plugin:dialog|confirm`: unknown variant `question`"},
      {"confirm", {{"message", "Sure?"}, {"okLabel", true}}, "invalid args `okLabel`"},
      {"save", {{"options", "x.zip"}}, "invalid args `options`"},
      {"save", {{"options", {{"defaultPath", 7}}}}, "invalid args `options`"},
      {"save", {{"options", {{"filters", {{{"name", "ZIP"}}}}}}}, "filters"},
      {"save", {{"options", {{"filters", {{{"name", "ZIP"}, {"extensions", {""}}}}}}}}, "filters"},
      {"open", fw::Json::object(), "not found"},
  };
  // ASSERT_FALSE stops the test at the first case that was read, so error() is only consulted on a
  // refused request.
  for (const auto& [command, args, error] : cases) {
    auto request = pl::read_dialog_request(command, page_call(command, args));
    ASSERT_FALSE(request) << command << " " << args.dump();
    EXPECT_THAT(request.error(), HasSubstr(error)) << command << " " << args.dump();
  }
}

// The desktop lays a dialog out from everything it is given, so what it cannot show is refused
// before it is asked: at the limit a dialog is read, one past it refused with the reason.
TEST(DialogRequest, RefusesWhatNoDialogCanShowAndTakesWhatFits) {
  namespace lim = fw::limits;
  // filters(count, each) gives save options with count filters of each "zip" extensions, so the
  // total is count times each.
  const auto filters = [](std::size_t count, std::size_t extensions_each) {
    fw::Json list = fw::Json::array();
    for (std::size_t i = 0; i < count; ++i)
      list.push_back({{"name", "Type " + std::to_string(i)},
                      {"extensions", std::vector<std::string>(extensions_each, "zip")}});
    return fw::Json{{"options", {{"filters", list}}}};
  };
  const auto save_with = [](const std::string& key, const std::string& text) {
    return fw::Json{{"options", {{key, text}}}};
  };
  // "\u00fc" is two bytes and one character: the limits count characters.
  const auto chars = [](std::size_t n) {
    // n copies of a two-byte character: 2n bytes but n characters, which shows whether a limit
    // counts bytes or characters.
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += "\u00fc";
    return text;
  };
  const auto one_filter = [](fw::Json filter) {
    return fw::Json{{"options", {{"filters", fw::Json::array({std::move(filter)})}}}};
  };
  struct Case {
    std::string what;
    std::string command;
    fw::Json args;
    std::string error;  // empty: read
  };
  // "extensions at the limit" spreads kMaxDialogExtensions over 8 filters (256 / 8 = 32 each), so
  // the limit holds for the sum over all filters. The proposed path is one byte over
  // kMaxDialogPathBytes and is counted in bytes. Keys outside "options" (message, title, labels)
  // are named by their own key in the error.
  const std::vector<Case> cases = {
      {"filters at the limit", "save", filters(lim::kMaxDialogFilters, 1), ""},
      {"one filter more", "save", filters(lim::kMaxDialogFilters + 1, 1),
       "invalid args `options` for command `plugin:dialog|save`: filters: more than 32 filters"},
      {"extensions at the limit", "save", filters(8, lim::kMaxDialogExtensions / 8), ""},
      {"one extension more", "save", filters(1, lim::kMaxDialogExtensions + 1),
       "filters: more than 256 extensions in all"},
      {"a long extension", "save",
       one_filter({{"name", "ZIP"}, {"extensions", {chars(lim::kMaxDialogExtensionChars + 1)}}}),
       "filters: an extension is longer than 32 characters"},
      {"a long filter name", "save",
       one_filter({{"name", chars(lim::kMaxDialogLabelChars + 1)}, {"extensions", {"zip"}}}),
       "filters: a filter's name is longer than 64 characters"},
      {"a title at the limit", "save", save_with("title", chars(lim::kMaxDialogTitleChars)), ""},
      {"a long title", "save", save_with("title", chars(lim::kMaxDialogTitleChars + 1)),
       "invalid args `options` for command `plugin:dialog|save`: title: longer than 256 "
       "characters"},
      {"a long proposed path", "save",
       save_with("defaultPath", "/" + std::string(lim::kMaxDialogPathBytes, 'a')),
       "defaultPath: longer than 4096 bytes"},
      {"a message at the limit", "confirm", {{"message", chars(lim::kMaxDialogMessageChars)}}, ""},
      {"a megabyte of message",
       "confirm",
       {{"message", std::string(1 << 20, 'w')}},
       "invalid args `message` for command `plugin:dialog|confirm`: longer than 2000 characters"},
      {"a long message title",
       "message",
       {{"message", "Hi"}, {"title", chars(lim::kMaxDialogTitleChars + 1)}},
       "invalid args `title` for command `plugin:dialog|message`: longer than 256 characters"},
      {"a long button label",
       "ask",
       {{"message", "Sure?"}, {"cancelLabel", chars(lim::kMaxDialogLabelChars + 1)}},
       "invalid args `cancelLabel` for command `plugin:dialog|ask`: longer than 64 characters"},
  };
  // An empty expected error means the case must be read. Any other value must appear in the
  // refusal.
  for (const auto& [what, command, args, error] : cases) {
    auto request = pl::read_dialog_request(command, page_call(command, args));
    if (error.empty()) {
      EXPECT_TRUE(request.ok()) << what << ": " << request.error();
    } else {
      ASSERT_FALSE(request.ok()) << what;
      EXPECT_THAT(request.error(), HasSubstr(error)) << what;
    }
  }
}

// A save takes an absolute path or null, and a relative name is refused. Confirm and ask take only
// booleans. A message answer may be null or true.
TEST(DialogAnswer, FitsTheKindOfDialog) {
  struct Case {
    pl::DialogKind kind;
    fw::Json answer;
    bool fits;
  };
  const std::vector<Case> cases = {
      {pl::DialogKind::Save, "/home/me/out.zip", true},
      {pl::DialogKind::Save, nullptr, true},
      {pl::DialogKind::Save, "out.zip", false},
      {pl::DialogKind::Save, true, false},
      {pl::DialogKind::Confirm, true, true},
      {pl::DialogKind::Ask, false, true},
      {pl::DialogKind::Confirm, nullptr, false},
      {pl::DialogKind::Ask, "/home/me/out.zip", false},
      {pl::DialogKind::Message, nullptr, true},
      {pl::DialogKind::Message, true, true},
  };
  for (const auto& [kind, answer, fits] : cases)
    EXPECT_EQ(pl::check_dialog_answer(kind, answer).ok(), fits)
        << pl::kind_name(kind) << " " << answer.dump();
}

// What the resolver was given: whether the call succeeded, and its value or error text.
struct Answer {
  bool ok = false;
  fw::Json payload;
};

class DialogPlugin : public testing::Test {
 protected:
  // Each test gets a fresh desktop and plugin, and setup must succeed before any call is made.
  void SetUp() override { ASSERT_TRUE(plugin->setup(app)); }

  // Blocks until the plugin resolves the call. The promise is captured by reference, which holds
  // only because future.get() keeps this frame alive until the resolver has run.
  Answer call(const std::string& command, fw::Json args) {
    std::promise<Answer> promise;
    auto future = promise.get_future();
    plugin->invoke(command, page_call(command, std::move(args)),
                   fw::Resolver([&promise](bool ok, fw::Json payload) {
                     promise.set_value({ok, std::move(payload)});
                   }),
                   app);
    return future.get();
  }

  FakeAppHandle app{"dialog-plugin"};
  // The plugin shares this desktop, so the test queues answers and reads the report through its
  // own pointer.
  std::shared_ptr<pl::ScriptedDesktop> desktop = std::make_shared<pl::ScriptedDesktop>();
  std::unique_ptr<fw::Plugin> plugin = pl::make_dialog_plugin(desktop);
};

// Four answers are queued for five calls. The fifth is refused, but the report still lists all
// five, each with its kind and the arguments as the page sent them.
TEST_F(DialogPlugin, AnswersInQueueOrderAndRecordsEachDialog) {
  desktop->queue({"/home/me/a.zip", true, false, nullptr});
  EXPECT_EQ(call("save", fw::Json::object()).payload, "/home/me/a.zip");
  EXPECT_EQ(call("ask", {{"message", "One"}}).payload, true);
  EXPECT_EQ(call("confirm", {{"message", "Two"}}).payload, false);
  EXPECT_EQ(call("message", {{"message", "Three"}}).payload, nullptr);
  const Answer empty = call("confirm", {{"message", "Four"}});
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.payload, "No dialog answer queued");

  const fw::Json asked = desktop->report()["asked"];
  ASSERT_EQ(asked.size(), 5u);
  std::vector<std::string> kinds;
  for (const auto& entry : asked) kinds.push_back(entry["kind"]);
  EXPECT_THAT(kinds, testing::ElementsAre("save", "ask", "confirm", "message", "confirm"));
  EXPECT_EQ(asked[4]["args"], (fw::Json{{"message", "Four"}}));
}

// A malformed call never reaches the desktop, so it cannot take an answer meant for the next one.
TEST_F(DialogPlugin, ABadCallTakesNoAnswer) {
  // One answer is queued. The two refused calls (a missing message, and one far over the length
  // limit) leave it for the third call, and the report lists only that third call.
  desktop->queue({true});
  EXPECT_FALSE(call("confirm", fw::Json::object()).ok);
  EXPECT_FALSE(call("confirm", {{"message", std::string(1 << 20, 'w')}}).ok);
  EXPECT_EQ(call("confirm", {{"message", "Sure?"}}).payload, true);
  EXPECT_EQ(desktop->report()["asked"].size(), 1u);
}

// The first save returns a path and grants it. The second is cancelled with null and grants
// nothing. The grant covers that exact path only.
TEST_F(DialogPlugin, GrantsOnlyTheChosenPath) {
  desktop->queue({"/home/me/chosen.zip", nullptr});
  EXPECT_FALSE(fw::is_granted_path(app, "/home/me/chosen.zip"));
  EXPECT_EQ(call("save", fw::Json::object()).payload, "/home/me/chosen.zip");
  EXPECT_EQ(call("save", fw::Json::object()).payload, nullptr);
  EXPECT_TRUE(fw::is_granted_path(app, "/home/me/chosen.zip"));
  EXPECT_FALSE(fw::is_granted_path(app, "/home/me/other.zip"));
}

// A POST queues answers and answers 204. A body that is not JSON, is not an object, lacks
// "answers", or lists something other than a string, null or boolean is refused with 400.
TEST(ScriptedDesktopRoute, QueuesAnswersAndReportsWhatWasAsked) {
  pl::ScriptedDesktop desktop;
  const auto post = [&](std::string body) {
    return desktop.handle(fw::http::Request{"POST", pl::kScriptedDesktopPath, {}, std::move(body)});
  };
  EXPECT_EQ(post(R"({"answers": ["/a.zip", null, true]})").status, 204);
  for (const char* bad : {"", "[1]", R"({"answers": [1]})", R"({"answers": [{}]})", R"({"x": []})"})
    EXPECT_EQ(post(bad).status, 400) << bad;
  // opened records a URL shown by the desktop. The GET report lists it under "opened", beside an
  // "asked" list that is still empty.
  desktop.opened("https://example.org/");
  const auto report = desktop.handle(fw::http::Request{"GET", pl::kScriptedDesktopPath, {}, {}});
  EXPECT_EQ(report.status, 200);
  EXPECT_EQ(fw::Json::parse(report.body),
            (fw::Json{{"asked", fw::Json::array()}, {"opened", {"https://example.org/"}}}));
  std::vector<fw::Json> answers;
  // The scripted desktop calls back before show returns, so the three answers are there right
  // after the loop, in queue order.
  for (int i = 0; i < 3; ++i)
    desktop.show({}, [&](fw::Result<fw::Json> answer) { answers.push_back(*answer); });
  EXPECT_EQ(answers, (std::vector<fw::Json>{"/a.zip", nullptr, true}));
}

// GTK comes with its module, loaded by the first dialog: whatever stands in the way is that call's
// error, never a crash or a call left unanswered.
TEST(ModuleDialogs, ADialogThatCannotBeShownFailsWithTheReason) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  // The process id keeps the folder apart from other runs on the same machine.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("module-dialogs-" + std::to_string(::getpid()));
  // 256 bytes of 'x' under a library's name, so the loader's header check refuses it.
  write_file(folder / "not-a-library.so", std::string(256, 'x'));
  struct Case {
    std::string what;
    std::shared_ptr<pl::DialogBackend> dialogs;
    std::string reason;
  };
  // Each case fails at a different stage: no display, no file, not a shared object, and a real
  // library that lacks the module's entry symbol.
  const std::vector<Case> cases = {
      {"the module beside the executable, without a display", pl::make_gtk_dialogs(),
       "no display could be opened"},
      {"no module", pl::make_module_dialogs(folder / "missing.so"),
       "missing.so: cannot open shared object file"},
      {"a file that is not a library", pl::make_module_dialogs(folder / "not-a-library.so"),
       "invalid ELF header"},
      {"a library that is not a dialogs module", pl::make_module_dialogs("libm.so.6"),
       "undefined symbol: fw_dialog_module"},
  };
  for (const auto& [what, dialogs, reason] : cases) {
    // The second call meets the failure already known.
    for (int call = 0; call < 2; ++call) {
      std::promise<fw::Result<fw::Json>> answered;
      auto answer = answered.get_future();
      // The request is read through the same path the plugin uses, and value() relies on that read
      // succeeding.
      dialogs->show(
          pl::read_dialog_request("message", page_call("message", {{"message", "Hi"}})).value(),
          [&answered](fw::Result<fw::Json> result) { answered.set_value(result); });
      const auto result = answer.get();
      // An answer in place of an error is turned into the text "an answer", so the failed match
      // shows it plainly.
      EXPECT_THAT(result.ok() ? std::string("an answer") : result.error(),
                  testing::AllOf(testing::StartsWith("The desktop's dialogs cannot be shown: "),
                                 HasSubstr(reason)))
          << what;
    }
    // Stopped after both calls, before the next case's backend is used.
    dialogs->stop();
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
