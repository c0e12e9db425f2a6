// The updater against the update feed stand-in (testing/update-feed) over HTTPS, with packages
// made by tar and signed by minisign during the test with a key pair made for it.
#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fake_app_handle.hpp"
#include "framework/plugins/https_fetch.hpp"
#include "framework/plugins/process_plugin.hpp"
#include "framework/plugins/semver.hpp"
#include "framework/plugins/updater_plugin.hpp"
#include "framework/process.hpp"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// The feed server's script, found from the test data folder; SetUpTestSuite starts it once for all
// tests with the shared feed folder and a certificate path.
const fs::path kFeedServer =
    fs::path(QUORBIS_TEST_DATA_DIR) / "../../../testing/update-feed/server.mjs";

// Reads the whole file as bytes. A path that cannot be opened gives an empty string, because
// nothing is copied out of the unopened stream.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates any missing parent folders first, then replaces the file's content with `text`.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Standard base64 with padding. sodium_base64_encoded_len counts room for a terminating NUL, so
// the buffer is one character too long until pop_back: 3 bytes need 4 characters plus the NUL, 5
// in all, trimmed to 4.
std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// Runs a tool and requires that it started and exited successfully. Its stderr is shown on
// failure. Because the ASSERTs sit in a void helper, a fatal failure returns only from this helper
// and not from the calling test.
void run_ok(const std::string& program, const std::vector<std::string>& args) {
  auto output = fw::process::run({program, args});
  ASSERT_TRUE(output.ok()) << output.error();
  ASSERT_TRUE(output->status.success()) << program << ": " << output->err;
}

// Everything under `root`: each entry's type, permission bits and content or link target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Keys are paths relative to `root`, so two snapshots of different folders compare equal when
  // their trees match. symlink_status reports a link itself rather than its target, and a folder's
  // value holds only its type and permission bits.
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto status = entry.symlink_status();
    std::string value = std::to_string(static_cast<int>(status.type())) + " " +
                        std::to_string(static_cast<int>(status.permissions())) + " ";
    if (fs::is_symlink(status))
      value += fs::read_symlink(entry.path()).string();
    else if (fs::is_regular_file(status))
      value += read_file(entry.path());
    tree[entry.path().lexically_relative(root).string()] = value;
  }
  return tree;
}

// A small stand-in for an application folder: its executable reports the folder's version to
// the file named by its first argument.
void make_app_folder(const fs::path& folder, const std::string& version) {
  // The trailing newline is part of what the relaunched app reports, which is why the good-package
  // test expects "1.1.0\n".
  write_file(folder / "VERSION", version + "\n");
  // The script finds VERSION beside itself through dirname "$0", so it reports the version of
  // whichever folder it is run from.
  write_file(folder / "app", "#!/bin/sh\ncat \"$(dirname \"$0\")/VERSION\" > \"$1\"\n");
  // Mode 0755: the install must carry the executable bits over, or the restart in the good-package
  // test cannot start it.
  fs::permissions(folder / "app", fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  write_file(folder / "share/icons/32x32.png", "icon of " + version);
  // A relative link inside the folder. An install that follows links instead of copying them would
  // change this entry's snapshot value.
  fs::create_symlink("share/icons/32x32.png", folder / "icon.png");
}

struct Event {
  std::string name;
  fw::Json payload;
};

// App handle that records every emitted event and whether exit was requested. The mutex lets
// events() take a consistent copy while emits may still arrive.
class RecordingHandle : public FakeAppHandle {
 public:
  using FakeAppHandle::FakeAppHandle;
  void emit(const std::string& event, fw::Json payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({event, std::move(payload)});
  }
  void exit() override { exited_ = true; }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool exited() const { return exited_; }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
  std::atomic<bool> exited_ = false;
};

struct Answer {
  bool ok = false;
  fw::Json payload;
};

// Turns the callback-style invoke into a blocking call by waiting on a promise that the resolver
// fulfils. The resolver holds the promise by reference, so it must be called before this function
// returns; future.get() makes sure of that. It can be resolved only once, because a second
// set_value throws.
Answer call(fw::Plugin& plugin, fw::AppHandle& app, const std::string& command,
            fw::Json args = fw::Json::object()) {
  std::promise<Answer> promise;
  auto future = promise.get_future();
  plugin.invoke(command, fw::Invocation{"plugin:" + plugin.name() + "|" + command, std::move(args)},
                fw::Resolver([&](bool ok, fw::Json payload) {
                  promise.set_value({ok, std::move(payload)});
                }),
                app);
  return future.get();
}

// Suite-wide state is two minisign key pairs ("release" and "other") and one HTTPS feed server.
// Each test gets its own case folder, installed app folder and feed file name, numbered by
// case_number_.
class Updater : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // sodium_init returns 0 or 1 when ready and -1 on failure. It must run before randombytes_buf
    // and the base64 helpers.
    ASSERT_GE(sodium_init(), 0);
    root_ = fs::temp_directory_path() / ("updater-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "feed");
    // -G generates a key pair, -W leaves the secret key without a password so signing needs no
    // prompt, and -f overwrites files left by an earlier run.
    for (const char* name : {"release", "other"})
      run_ok("minisign", {"-G", "-W", "-f", "-p", (root_ / name).string() + ".pub", "-s",
                          (root_ / name).string() + ".key"});
    auto server = fw::process::Child::spawn(
        {"node", {kFeedServer.string(), (root_ / "feed").string(), (root_ / "cert").string()}});
    ASSERT_TRUE(server.ok()) << server.error();
    server_ = std::make_unique<fw::process::Child>(std::move(server).value());
    // The server's first line must read "<word> <word> listening <origin> <CA file>". The first
    // two words are discarded into `tag`, and the origin and CA path feed every test's options.
    auto line = server_->next_line();
    ASSERT_TRUE(line.ok() && *line) << server_->err_text();
    std::istringstream words(**line);
    std::string tag, state;
    words >> tag >> tag >> state >> origin_ >> ca_file_;
    ASSERT_EQ(state, "listening") << **line;
  }
  static void TearDownTestSuite() {
    server_.reset();  // kills and reaps the stand-in
    fs::remove_all(root_);
  }

  void SetUp() override {
    // Pre-increment gives case numbers 1, 2, 3 and so on. These keep each test's folders and feed
    // file apart, since all tests share root_ and the server's feed folder.
    case_dir_ = root_ / ("case-" + std::to_string(++case_number_));
    installed_ = case_dir_ / "Quorbis";
    make_app_folder(installed_, "1.0.0");
    // Checks that the fixture really made a link, and that snapshot lists the link itself instead
    // of descending through it.
    ASSERT_TRUE(fs::is_symlink(installed_ / "icon.png"));
    ASSERT_EQ(snapshot(installed_).count("icon.png"), 1u);
  }

  fw::plugins::UpdaterOptions options(const std::string& key = "release") const {
    fw::plugins::UpdaterOptions o;
    o.endpoints = {origin_ + "/" + feed_name()};
    // The key is the base64 of the whole .pub file's text, exactly as minisign wrote it, not the
    // key bytes alone.
    o.public_key = base64(read_file(root_ / (key + ".pub")));
    o.current_version = "1.0.0";
    o.app_folder = installed_;
    o.version_file = "VERSION";
    o.ca_file = ca_file_;
    // Downloads land in the case folder. The tests compare snapshots of that folder, so any
    // leftover download or temporary file there fails them.
    o.download_dir = case_dir_;
    return o;
  }

  // Per-case feed name, so a test never reads a feed that another test published.
  std::string feed_name() const { return "feed-" + std::to_string(case_number_) + ".json"; }

  // A package of an application folder of `version`, served as "<name>".
  fs::path package_of(const std::string& version, const std::string& name) {
    // The source folder stays in the case folder, so tests can snapshot it and compare it with the
    // installed result.
    const fs::path folder = case_dir_ / ("package-" + version);
    make_app_folder(folder, version);
    const fs::path package = root_ / "feed" / name;
    // Packing "." from inside the folder gives entries relative to the folder's root.
    run_ok("tar", {"-C", folder.string(), "-czf", package.string(), "."});
    return package;
  }

  // The base64 of the package's minisign signature file.
  std::string sign(const fs::path& package, const std::string& key = "release",
                   bool legacy = false) {
    const fs::path signature = package.string() + ".minisig";
    std::vector<std::string> args = {"-S",
                                     "-s",
                                     (root_ / (key + ".key")).string(),
                                     "-m",
                                     package.string(),
                                     "-x",
                                     signature.string(),
                                     "-t",
                                     "release of " + package.filename().string()};
    if (legacy) args.push_back("-l");
    run_ok("minisign", args);
    // The feed carries the base64 of the complete .minisig file, not only its signature line.
    return base64(read_file(signature));
  }

  void publish(const std::string& version, const std::string& url_path,
               const std::string& signature) {
    // The platform entry is keyed by update_target(), so the updater finds it under its own
    // target. `url_path` may begin with a route such as "chunked/" or "truncated/" that selects
    // how the server serves the file.
    fw::Json feed = {{"version", version},
                     {"notes", "Fixes and improvements"},
                     {"pub_date", "2026-12-01T10:00:00Z"},
                     {"platforms",
                      {{fw::plugins::update_target(),
                        {{"url", origin_ + "/" + url_path}, {"signature", signature}}}}}};
    write_file(root_ / "feed" / feed_name(), feed.dump());
  }

  // Static members are shared by every test in the suite. The server and key pairs live from
  // SetUpTestSuite to TearDownTestSuite.
  static inline fs::path root_;
  static inline std::unique_ptr<fw::process::Child> server_;
  static inline std::string origin_;
  static inline std::string ca_file_;
  static inline int case_number_ = 0;
  fs::path case_dir_;
  fs::path installed_;
};

TEST(SemanticVersion, PrecedenceFollowsTheNumbersNotTheText) {
  // Each pair is lower then higher. Numeric parts compare as numbers (9 < 10, 2 < 10), a
  // pre-release ranks below its release, a numeric pre-release identifier ranks below an
  // alphanumeric one, and a longer identifier list wins when the shorter one is its prefix.
  const std::vector<std::pair<std::string, std::string>> ascending = {
      {"1.4.46", "1.4.47"},
      {"1.9.0", "1.10.0"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.2", "1.0.0-alpha.10"},
      {"1.0.0-2", "1.0.0-alpha"},
      {"0.9.9", "1.0.0"}};
  for (const auto& [lower, higher] : ascending) {
    auto a = fw::semver::parse(lower);
    auto b = fw::semver::parse(higher);
    ASSERT_TRUE(a.ok() && b.ok()) << lower << " " << higher;
    EXPECT_TRUE(fw::semver::compare(*a, *b) < 0) << lower << " < " << higher;
    EXPECT_TRUE(fw::semver::compare(*b, *a) > 0) << higher << " > " << lower;
  }
  // Build metadata after "+" does not affect precedence.
  EXPECT_TRUE(fw::semver::compare(*fw::semver::parse("1.2.3+7"), *fw::semver::parse("1.2.3")) == 0);
  // The rejected forms are: a missing patch number, a leading zero, an empty pre-release, a "v"
  // prefix, a fourth number, and an empty string.
  for (const char* bad : {"1.2", "01.2.3", "1.2.3-", "v1.2.3", "1.2.3.4", ""})
    EXPECT_FALSE(fw::semver::parse(bad).ok()) << bad;
}

struct GoodCase {
  const char* name;
  bool legacy_signature;
  const char* route;  // "chunked/": served without announcing its length
};

class GoodPackage : public Updater, public testing::WithParamInterface<GoodCase> {};

TEST_P(GoodPackage, InstallsAndTheRelaunchedAppReportsTheNewVersion) {
  // The name carries the case number because the feed folder is shared by every test.
  const fs::path package = package_of("1.1.0", "good-" + std::to_string(case_number_) + ".tar.gz");
  publish("1.1.0", GetParam().route + package.filename().string(),
          sign(package, "release", GetParam().legacy_signature));
  // The installed folder must end up identical to the packed one, down to modes, contents and the
  // icon link.
  const auto expected = snapshot(case_dir_ / "package-1.1.0");

  RecordingHandle app("updater-good");
  const auto updater = fw::plugins::make_updater_plugin(options());
  const Answer check = call(*updater, app, "check");
  ASSERT_TRUE(check.ok) << check.payload;
  ASSERT_TRUE(check.payload.is_object()) << check.payload;
  EXPECT_EQ(check.payload["version"], "1.1.0");
  EXPECT_EQ(check.payload["currentVersion"], "1.0.0");
  EXPECT_EQ(check.payload["body"], "Fixes and improvements");
  EXPECT_EQ(check.payload["date"], "2026-12-01T10:00:00Z");

  // The "progress" value is a channel name that every Progress event must echo back.
  const Answer installed = call(*updater, app, "download_and_install",
                                {{"id", check.payload["id"]}, {"progress", "p1"}});
  ASSERT_TRUE(installed.ok) << installed.payload;
  EXPECT_EQ(snapshot(installed_), expected);
  // No dot-named temporary file may be left behind in the download folder.
  for (const auto& entry : fs::directory_iterator(case_dir_))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();

  // Started with the length, chunks adding up to the package's size, then Finished.
  const auto events = app.events();
  // At least Started, one Progress and Finished. Started carries contentLength only when the
  // server announced a length; on the chunked route its data is an empty object.
  ASSERT_GE(events.size(), 3u);
  const auto size = fs::file_size(package);
  EXPECT_EQ(events.front().payload["event"], "Started");
  if (std::string(GetParam().route).empty())
    EXPECT_EQ(events.front().payload["data"]["contentLength"], size);
  else
    EXPECT_EQ(events.front().payload["data"], fw::Json::object());
  EXPECT_EQ(events.back().payload["event"], "Finished");
  std::uint64_t received = 0;
  // Events between the first and the last must all be Progress events, and their chunk lengths
  // must add up to the package's size on disk.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].name, "updater://download");
    EXPECT_EQ(events[i].payload["progress"], "p1");
    EXPECT_EQ(events[i].payload["event"], "Progress");
    received += events[i].payload["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, size);

  // The restart starts the installed executable with the same arguments; its report arrives
  // through a FIFO, so the test waits for the relaunched program itself, not for a clock.
  const fs::path report = case_dir_ / "report";
  // Opening a FIFO for reading blocks until a writer opens it. read_file below therefore waits
  // until the relaunched app writes its report and closes it.
  ASSERT_EQ(::mkfifo(report.c_str(), 0600), 0);
  const auto process = fw::plugins::make_process_plugin({installed_ / "app", {report.string()}});
  const Answer restarted = call(*process, app, "restart");
  ASSERT_TRUE(restarted.ok) << restarted.payload;
  // Restart must also ask the running app to exit.
  EXPECT_TRUE(app.exited());
  EXPECT_EQ(read_file(report), "1.1.0\n");
}

// Each case's name becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(Signatures, GoodPackage,
                         testing::Values(GoodCase{"Prehashed", false, ""},
                                         GoodCase{"Legacy", true, ""},
                                         GoodCase{"PrehashedUnannounced", false, "chunked/"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A package with one entry "../<name>" beside the ordinary ones.
fs::path escaping_package(const fs::path& folder, const fs::path& package) {
  // libarchive is used because tar will not normally write an entry whose name goes up out of the
  // packed folder. The entry "../escaped" would land in the case folder beside the installed
  // folder if unpacked as written. The file overwrites the tar-made package at the same path
  // before it is signed, so its signature is valid and only the path check can refuse it.
  archive* out = archive_write_new();
  archive_write_add_filter_gzip(out);
  archive_write_set_format_pax_restricted(out);
  archive_write_open_filename(out, package.c_str());
  const auto add = [&](const std::string& name, const std::string& content) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0755);
    // The size must be set before the header is written, or the entry's data would not match its
    // header.
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    archive_write_header(out, entry);
    archive_write_data(out, content.data(), content.size());
    archive_entry_free(entry);
  };
  add("VERSION", read_file(folder / "VERSION"));
  add("app", read_file(folder / "app"));
  add("../escaped", "outside\n");
  archive_write_close(out);
  archive_write_free(out);
  return package;
}

struct Refusal {
  const char* name;
  const char* feed_version;
  const char* package_version;
  // How the package is spoilt before it is served: "", "tampered", "wrong-key", "comment",
  // "truncated", "escaping".
  const char* fault;
  const char* error;  // nullptr: the check offers no update at all
};

class RefusedUpdate : public Updater, public testing::WithParamInterface<Refusal> {};

TEST_P(RefusedUpdate, LeavesTheInstalledFolderUntouched) {
  const Refusal& c = GetParam();
  const std::string name = std::string(c.name) + ".tar.gz";
  fs::path package = package_of(c.package_version, name);
  // A fault is applied either before signing ("escaping") or after it ("tampered", "comment"), so
  // each case breaks exactly one check.
  const std::string fault = c.fault;
  if (fault == "escaping")
    escaping_package(case_dir_ / (std::string("package-") + c.package_version), package);
  // Signed with the "other" key while options() trusts "release".
  std::string signature = sign(package, fault == "wrong-key" ? "other" : "release");
  // Appending one byte after signing changes the file that the signature covers.
  if (fault == "tampered") std::ofstream(package, std::ios::app) << "x";
  if (fault == "comment") {
    const fs::path file = package.string() + ".minisig";
    std::string text = read_file(file);
    // Replaces the 10 characters "release of" with "release ok", so the text keeps its length. The
    // file's signature line stays intact while the trusted comment no longer matches the signature
    // made over it.
    text.replace(text.find("release of"), 10, "release ok");
    signature = base64(text);
  }
  publish(c.feed_version, (fault == "truncated" ? "truncated/" : "") + name, signature);
  // Taken before the updater runs. Any change anywhere in the case folder, the installed app
  // included, fails the test.
  const auto before = snapshot(case_dir_);

  RecordingHandle app(std::string("updater-") + c.name);
  const auto updater = fw::plugins::make_updater_plugin(options());
  const Answer check = call(*updater, app, "check");
  ASSERT_TRUE(check.ok) << check.payload;
  // A null check payload means no update is offered. This is the expected result for a feed
  // version that is older than or equal to 1.0.0.
  if (c.error == nullptr) {
    EXPECT_TRUE(check.payload.is_null()) << check.payload;
  } else {
    ASSERT_TRUE(check.payload.is_object()) << check.payload;
    const Answer installed =
        call(*updater, app, "download_and_install", {{"id", check.payload["id"]}});
    ASSERT_FALSE(installed.ok);
    EXPECT_THAT(installed.payload.get<std::string>(), HasSubstr(c.error));
  }
  EXPECT_EQ(snapshot(case_dir_), before);
  EXPECT_FALSE(fs::exists(case_dir_ / "escaped"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedUpdate,
    testing::Values(Refusal{"BadSignature", "1.1.0", "1.1.0", "tampered",
                            "the signature does not match the file"},
                    Refusal{"WrongKey", "1.1.0", "1.1.0", "wrong-key",
                            "not with the configured key"},
                    Refusal{"AlteredTrustedComment", "1.1.0", "1.1.0", "comment",
                            "the signature's trusted comment has been altered"},
                    Refusal{"OlderVersion", "0.9.0", "0.9.0", "", nullptr},
                    Refusal{"EqualVersion", "1.0.0", "1.0.0", "", nullptr},
                    Refusal{"TruncatedDownload", "1.1.0", "1.1.0", "truncated", "ended early"},
                    Refusal{"FeedLiesAboutTheVersion", "1.1.0", "1.2.0", "",
                            "the package holds version 1.2.0, not the version 1.1.0"},
                    Refusal{"EntryOutsideTheFolder", "1.1.0", "1.1.0", "escaping",
                            "\"../escaped\" would land outside the application folder"}),
    [](const auto& info) { return std::string(info.param.name); });

// A package past one of the updater's limits is refused as soon as the limit is known to be
// passed: announced too large, before anything is fetched; unannounced, once the limit is reached;
// unpacking, before the file that passes it is written.
struct Limit {
  const char* name;
  const char* payload;  // "noise" (64 KiB that do not compress) or "zeros" (8 MiB that do)
  bool legacy_signature;
  const char* route;  // "chunked/": served without announcing its length
  // "download" or "whole-file": that limit set to half the package's size; "unpacked": the
  // limits as they come; "unpacked-in-all": at most 1000 bytes unpacked.
  const char* limit;
  const char* error;  // "{half}" stands for half the package's size
};

class LimitedUpdate : public Updater, public testing::WithParamInterface<Limit> {};

TEST_P(LimitedUpdate, IsRefusedWithoutFetchingOrUnpackingPastTheLimit) {
  const Limit& c = GetParam();
  // The package is built by hand here, so that a "payload" file can be added to the app folder
  // before packing.
  const fs::path folder = case_dir_ / "package-1.1.0";
  make_app_folder(folder, "1.1.0");
  const bool zeros = std::string(c.payload) == "zeros";
  // "zeros" is 8 MiB that gzip shrinks to a small package, so it unpacks to far more than its
  // size. "noise" is 64 KiB of random bytes that barely compress, so half the package is still
  // well above the other entries' sizes.
  std::string payload(zeros ? 8 << 20 : 64 << 10, '\0');
  if (!zeros) randombytes_buf(payload.data(), payload.size());
  write_file(folder / "payload", payload);
  const fs::path package = root_ / "feed" / (std::string(c.name) + ".tar.gz");
  run_ok("tar", {"-C", folder.string(), "-czf", package.string(), "."});
  publish("1.1.0", c.route + package.filename().string(),
          sign(package, "release", c.legacy_signature));
  // Half the actual package size, rounded down. It is taken after packing, so the limits and the
  // expected messages follow the real file.
  const std::uint64_t half = fs::file_size(package) / 2;
  auto o = options();
  const std::string limit = c.limit;
  // Each case tightens at most one limit; "unpacked" keeps the defaults, which the zeros payload
  // exceeds.
  if (limit == "download") o.max_package_bytes = half;
  if (limit == "whole-file") o.max_whole_file_bytes = half;
  if (limit == "unpacked-in-all") o.unpack_limits.max_bytes = 1000;
  const auto before = snapshot(case_dir_);

  RecordingHandle app(std::string("updater-limit-") + c.name);
  const auto updater = fw::plugins::make_updater_plugin(o);
  const Answer check = call(*updater, app, "check");
  ASSERT_TRUE(check.ok && check.payload.is_object()) << check.payload;
  const Answer installed =
      call(*updater, app, "download_and_install", {{"id", check.payload["id"]}});
  ASSERT_FALSE(installed.ok);
  std::string error = c.error;
  // "{half}" is six characters, replaced by the number: for a 66000-byte package the message must
  // contain "limit of 33000 bytes".
  if (const auto at = error.find("{half}"); at != std::string::npos)
    error.replace(at, 6, std::to_string(half));
  EXPECT_THAT(installed.payload.get<std::string>(), HasSubstr(error));

  std::uint64_t received = 0;
  std::vector<std::string> kinds;
  for (const auto& event : app.events()) {
    kinds.push_back(event.payload["event"]);
    if (event.payload["event"] == "Progress")
      received += event.payload["data"]["chunkLength"].get<std::uint64_t>();
  }
  // For the two size limits, the refusal must come before more than half the package has been
  // received. With an announced length, not even a Started event may be emitted.
  if (limit == "download" || limit == "whole-file") {
    EXPECT_LE(received, half);
    // An announced length past the limit is refused before the download starts at all.
    if (std::string(c.route).empty()) {
      EXPECT_TRUE(kinds.empty()) << testing::PrintToString(kinds);
    }
  }
  EXPECT_EQ(snapshot(case_dir_), before);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LimitedUpdate,
    testing::Values(
        Limit{"AnnouncedPastTheDownloadLimit", "noise", false, "", "download",
              "is larger than the limit of {half} bytes"},
        Limit{"UnannouncedPastTheDownloadLimit", "noise", false, "chunked/", "download",
              "is larger than the limit of {half} bytes"},
        Limit{"WholeFileFormAnnouncedPastItsBound", "noise", true, "", "whole-file",
              "the update package is refused: the package is signed in the whole-file form, "
              "which is checked only up to {half} bytes"},
        Limit{"WholeFileFormStreamedPastItsBound", "noise", true, "chunked/", "whole-file",
              "the update package is refused: the package is signed in the whole-file form, "
              "which is checked only up to {half} bytes"},
        Limit{"UnpacksToFarMoreThanItsSize", "zeros", false, "", "unpacked",
              "the package unpacks to more than"},
        Limit{"UnpacksPastTheLimitInAll", "noise", false, "", "unpacked-in-all",
              "the package unpacks to more than 1000 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Updater, ACheckThatFindsTheSamePackageKeepsTheOfferAlreadyHeld) {
  // The first two checks see the same URL and signature, so the offer id must stay the same.
  const fs::path package = package_of("1.1.0", "again-" + std::to_string(case_number_) + ".tar.gz");
  const std::string signature = sign(package);
  publish("1.1.0", package.filename().string(), signature);

  RecordingHandle app("updater-again");
  const auto updater = fw::plugins::make_updater_plugin(options());
  const Answer first = call(*updater, app, "check");
  const Answer second = call(*updater, app, "check");
  ASSERT_TRUE(first.ok && second.ok) << first.payload << second.payload;
  EXPECT_EQ(second.payload["id"], first.payload["id"]);

  // Another package for the same version is another offer; the one held before is gone.
  const fs::path copy = root_ / "feed" / ("again-copy-" + std::to_string(case_number_) + ".tar.gz");
  // Same bytes and the same signature under a new URL. This still counts as a new offer.
  fs::copy_file(package, copy);
  publish("1.1.0", copy.filename().string(), signature);
  const Answer third = call(*updater, app, "check");
  ASSERT_TRUE(third.ok) << third.payload;
  EXPECT_NE(third.payload["id"], first.payload["id"]);
  // The old id is no longer held by the updater, so even a plain "download" with it is refused.
  const Answer stale = call(*updater, app, "download", {{"id", first.payload["id"]}});
  ASSERT_FALSE(stale.ok);
  EXPECT_EQ(stale.payload, "no such update is known; check again");

  const Answer installed =
      call(*updater, app, "download_and_install", {{"id", third.payload["id"]}});
  ASSERT_TRUE(installed.ok) << installed.payload;
  EXPECT_EQ(read_file(installed_ / "VERSION"), read_file(case_dir_ / "package-1.1.0" / "VERSION"));
}

TEST_F(Updater, WithoutAPublicKeyNothingIsChecked) {
  RecordingHandle app("updater-no-key");
  auto o = options();
  // Without a configured key, the check itself fails, before any feed is fetched.
  o.public_key.clear();
  const auto updater = fw::plugins::make_updater_plugin(o);
  const Answer check = call(*updater, app, "check");
  ASSERT_FALSE(check.ok);
  EXPECT_EQ(check.payload, "updates cannot be checked: no public key is configured");
}

// libcurl is loaded by the first request: where it is missing, or something else answers to its
// name, the request fails with the reason instead of the program crashing or not starting.
TEST(HttpsClient, ALibraryThatIsNotThereOrNotLibcurlIsRefusedWithTheReason) {
  // Two failure modes are covered: a library that is not present, and one that loads but lacks
  // curl_global_init.
  struct Case {
    const char* library;
    const char* reason;
  };
  for (const Case& c : {Case{"libcurl-not-installed.so.4",
                             "libcurl-not-installed.so.4: cannot open shared object file"},
                        Case{"libm.so.6", "undefined symbol: curl_global_init"}}) {
    const auto client = fw::https::Client::load(c.library);
    ASSERT_FALSE(client.ok()) << c.library;
    EXPECT_THAT(client.error(),
                testing::AllOf(testing::StartsWith("the HTTPS client cannot be loaded: "),
                               HasSubstr(c.reason)));
  }
}

}  // namespace
