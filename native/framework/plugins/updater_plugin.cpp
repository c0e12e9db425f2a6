/*
 * Implements the updater plugin: a page script exposes check, download and install, and each call
 * runs on a blocking worker against one shared `State`. `check` reads the first reachable feed and
 * keeps at most one offer, identified by a counter id that the page passes back. `download`
 * streams the signed package into a temporary file through a minisign verifier and emits progress
 * events tagged with the caller's token. `install` needs a verified download for that same id.
 * `offer_`, `downloaded_` and the lazily loaded HTTPS client are shared between these calls under
 * one mutex. A newer check or a finished install invalidates ids the page still holds.
 */
#include "updater_plugin.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <optional>

#include "framework/args.hpp"
#include "framework/log.hpp"
#include "framework/paths.hpp"
#include "framework/plugins/https_fetch.hpp"
#include "framework/plugins/minisign.hpp"
#include "framework/plugins/package_install.hpp"
#include "framework/plugins/semver.hpp"
#include "framework/plugins/stub_plugin.hpp"

namespace fw::plugins {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "fw::updater";
constexpr const char* kProgressEvent = "updater://download";
// Upper bound, in bytes, on the feed text fetched from each endpoint.
constexpr std::size_t kMaxFeedBytes = 1024 * 1024;
// Serves both as the commands `invoke` accepts and as the "default" permission set, so every
// updater command is allowed by default.
const std::vector<std::string> kCommands = {"check", "download", "install", "download_and_install"};

// `__FW_GLOBAL_NAME__` is replaced by the global's name as a JS string literal.
constexpr std::string_view kScript = R"js((() => {
  "use strict";
  const globalName = __FW_GLOBAL_NAME__;
  const root = (window[globalName] = window[globalName] || {});
  const call = (command, args) => root.core.invoke("plugin:updater|" + command, args);
  let nextProgress = 1;

  // Hands the download's events to `onEvent` in order and always ends them with "Finished" once
  // the download succeeded, even when the event socket lost some on the way.
  async function withProgress(command, id, onEvent) {
    const progress = String(Date.now()) + "-" + String(nextProgress++) + "-" + Math.random();
    let finished = false;
    const deliver = (event) => {
      if (finished) return;
      if (event.event === "Finished") finished = true;
      if (typeof onEvent === "function") onEvent(event);
    };
    const unlisten = await root.event.listen("updater://download", ({ payload }) => {
      if (!payload || payload.progress !== progress) return;
      deliver(payload.data === undefined ? { event: payload.event } : { event: payload.event, data: payload.data });
    });
    try {
      await call(command, { id, progress });
      if (command === "download" || command === "download_and_install") deliver({ event: "Finished" });
    } finally {
      unlisten();
    }
  }

  function update(meta) {
    return Object.freeze({
      ...meta,
      download: (onEvent) => withProgress("download", meta.id, onEvent),
      install: () => call("install", { id: meta.id }).then(() => undefined),
      downloadAndInstall: (onEvent) => withProgress("download_and_install", meta.id, onEvent),
    });
  }

  root.updater = Object.freeze({
    check: async () => {
      const meta = await call("check", {});
      return meta === null || meta === undefined ? null : update(meta);
    },
  });
})();
)js";

// `id` stays 0 until `check` assigns it with a pre-increment from `next_id_`, so the first offer
// is 1.
struct Offer {
  std::uint64_t id = 0;
  std::string version;
  std::string date;
  std::string notes;
  std::string url;
  std::string signature;
};

// A downloaded package; deleted with the last owner.
class PackageFile {
 public:
  // mkstemp creates the file with a unique name in place of the Xs. The descriptor is closed at
  // once because the download writes through the path.
  static Result<std::shared_ptr<PackageFile>> create(const fs::path& dir) {
    std::string pattern = (dir / "update-package-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return make_error("cannot create a download file in " + log::quoted(dir));
    ::close(fd);
    return std::make_shared<PackageFile>(fs::path(pattern));
  }
  explicit PackageFile(fs::path path) : path_(std::move(path)) {}
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~PackageFile() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A missing or null key is an error only when `required`, otherwise an empty text; a present
// non-text value is an error either way.
Result<std::string> text_field(const Json& object, const char* key, bool required) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    if (required) return make_error(std::string("the update feed has no \"") + key + "\"");
    return std::string();
  }
  if (!it->is_string())
    return make_error(std::string("the update feed's \"") + key + "\" is not a text");
  return it->get<std::string>();
}

Error refused(const std::string& why) {
  return make_error("the update package is refused: " + why);
}

// Notes and date are left out, so editing only the feed's text does not count as a new package.
bool same_package(const Offer& a, const Offer& b) {
  return a.version == b.version && a.url == b.url && a.signature == b.signature;
}

class State {
 public:
  explicit State(UpdaterOptions options) : options_(std::move(options)) {}

  const UpdaterOptions& options() const { return options_; }

  // The public key and running version are checked before any network use. Endpoints are tried in
  // order: a fetch failure moves on to the next, but a feed that is read and found invalid ends
  // the check with its error. When every fetch fails, the last fetch error is returned.
  Result<Json> check() {
    auto key = minisign::parse_public_key(options_.public_key);
    if (!key) return make_error("updates cannot be checked: " + key.error());
    auto current = semver::parse(options_.current_version);
    if (!current) return std::move(current).take_error();
    if (options_.endpoints.empty()) return make_error("no update feed is configured");
    auto fetcher = client();
    if (!fetcher) return make_error("updates cannot be checked: " + fetcher.error());
    Error last{""};
    for (const auto& endpoint : options_.endpoints) {
      auto feed = (*fetcher)->get_text(endpoint, fetch_options(), kMaxFeedBytes);
      if (!feed) {
        last = std::move(feed).take_error();
        continue;
      }
      auto offer = read_feed(*feed, *current);
      if (!offer) return std::move(offer).take_error();
      std::lock_guard lock(mutex_);
      // No newer version: the offer is dropped, so any id the page holds now fails in `find`.
      if (!*offer) {
        offer_.reset();
        return Json(nullptr);
      }
      // The same package offered again keeps its id, so that an update the page already holds
      // stays usable after another check (and a finished download stays with it).
      if (offer_ && same_package(*offer_, **offer)) {
        offer_->notes = (*offer)->notes;
        offer_->date = (*offer)->date;
      } else {
        (*offer)->id = ++next_id_;
        offer_ = **offer;
        downloaded_.reset();
      }
      return Json{{"id", offer_->id},
                  {"currentVersion", options_.current_version},
                  {"version", offer_->version},
                  {"date", offer_->date},
                  {"body", offer_->notes}};
    }
    return last;
  }

  // The mutex is not held while fetching, so a `check` can run meanwhile; that is why the offer is
  // looked up again at the end.
  Status download(std::uint64_t id, const std::string& progress, AppHandle& app) {
    auto offer = find(id);
    if (!offer) return std::move(offer).take_error();
    auto key = minisign::parse_public_key(options_.public_key);
    if (!key) return make_error("the update cannot be verified: " + key.error());
    auto signature = minisign::parse_signature(offer->signature);
    if (!signature) return make_error("the update's signature is unusable: " + signature.error());
    // The package is checked as it arrives, and one signed by another key is not fetched at all.
    auto verifier = minisign::Verifier::start(*key, *signature, options_.max_whole_file_bytes);
    if (!verifier) return refused(verifier.error());
    auto fetcher = client();
    if (!fetcher) return make_error("the update cannot be downloaded: " + fetcher.error());
    const fs::path dir =
        options_.download_dir.empty() ? fs::temp_directory_path() : options_.download_dir;
    auto file = PackageFile::create(dir);
    if (!file) return std::move(file).take_error();

    // Every payload carries the caller's `progress` token, which the page script uses to keep only
    // its own download's events.
    const auto emit = [&](const char* event, Json data) {
      Json payload{{"progress", progress}, {"event", event}};
      if (!data.is_null()) payload["data"] = std::move(data);
      app.emit(kProgressEvent, std::move(payload));
    };
    https::DownloadEvents events;
    // A declared length is checked against the verifier's size limits before any byte arrives; an
    // unknown length skips that check.
    events.started = [&](std::optional<std::uint64_t> length) -> Status {
      if (length)
        if (auto fits = verifier->expect_size(*length); !fits) return refused(fits.error());
      emit("Started", length ? Json{{"contentLength", *length}} : Json::object());
      return {};
    };
    events.received = [&](std::string_view bytes) -> Status {
      if (auto taken = verifier->update(bytes); !taken) return refused(taken.error());
      return {};
    };
    events.progress = [&](std::uint64_t chunk) { emit("Progress", Json{{"chunkLength", chunk}}); };
    log::info(kTarget, "downloading version " + offer->version + " from " + offer->url);
    // On failure the early return drops `file`, which deletes the partial download.
    if (auto done = (*fetcher)->download(offer->url, fetch_options(), (*file)->path(), events,
                                         options_.max_package_bytes);
        !done)
      return done;
    // "Finished" goes out once all bytes have arrived, before the signature is checked; a failed
    // check still makes the call fail.
    emit("Finished", nullptr);
    if (auto verified = verifier->finish(); !verified) return refused(verified.error());
    log::info(kTarget, "the package of version " + offer->version + " is verified");
    std::lock_guard lock(mutex_);
    // A check during the download may have replaced the offer; the verified file is then dropped
    // instead of being attached to the new one.
    if (!offer_ || offer_->id != id) return make_error("the update was replaced by a newer check");
    downloaded_ = std::move(file).value();
    return {};
  }

  // The package pointer is copied under the lock, so its file survives the unpacking even if a
  // concurrent `check` releases `downloaded_`.
  Status install(std::uint64_t id) {
    auto offer = find(id);
    if (!offer) return std::move(offer).take_error();
    std::shared_ptr<PackageFile> package;
    {
      std::lock_guard lock(mutex_);
      package = downloaded_;
    }
    if (!package) return make_error("the update has not been downloaded yet");
    // The feed was read against the running version, but never install anything not newer.
    auto current = semver::parse(options_.current_version);
    auto offered = semver::parse(offer->version);
    // A version that fails to parse counts as not newer. For example, offer 1.2.0 against running
    // 1.2.0 compares to 0 and is refused.
    if (!current || !offered || semver::compare(*offered, *current) <= 0)
      return make_error("version " + offer->version + " is not newer than the running version " +
                        options_.current_version);
    package::InstallRequest request{package->path(), app_folder(), options_.version_file,
                                    offer->version, options_.unpack_limits};
    if (auto installed = package::install(request); !installed) {
      log::error(kTarget, "installing version " + offer->version + " failed: " + installed.error());
      // A package that cannot be installed is not kept for another try; a retry downloads anew.
      std::lock_guard lock(mutex_);
      // Cleared only when it is still the same package, so a download finished during this install
      // is not lost.
      if (downloaded_ == package) downloaded_.reset();
      return installed;
    }
    log::info(kTarget,
              "installed version " + offer->version + " in " + log::quoted(request.app_folder));
    // After a successful install, both the package and the offer are forgotten, so the next step
    // must be a new check.
    std::lock_guard lock(mutex_);
    downloaded_.reset();
    offer_.reset();
    return {};
  }

 private:
  // libcurl is loaded by the first request, not with the program.
  Result<const https::Client*> client() {
    std::lock_guard lock(mutex_);
    if (!client_) {
      auto loaded = https::Client::load();
      if (!loaded) return std::move(loaded).take_error();
      client_.emplace(std::move(loaded).value());
    }
    return &*client_;
  }

  https::Options fetch_options() const {
    return {options_.ca_file, "update-check/" + options_.current_version};
  }

  // A configured folder wins; otherwise the executable's folder, or an empty path when that cannot
  // be found.
  fs::path app_folder() const {
    if (!options_.app_folder.empty()) return options_.app_folder;
    auto executable = executable_path();
    return executable ? executable->parent_path() : fs::path();
  }

  Result<Offer> find(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    if (!offer_ || offer_->id != id) return make_error("no such update is known; check again");
    return *offer_;
  }

  // A valid feed whose version is not newer yields an empty offer without examining "platforms". A
  // newer one must carry an object under platforms[update_target()], for example "linux-x86_64",
  // with a text "url" and "signature".
  Result<std::optional<Offer>> read_feed(const std::string& text, const semver::Version& current) {
    Json feed;
    try {
      feed = Json::parse(text);
    } catch (const Json::exception& e) {
      return make_error(std::string("the update feed is not valid JSON: ") + e.what());
    }
    if (!feed.is_object()) return make_error("the update feed is not a JSON object");
    auto version = text_field(feed, "version", true);
    if (!version) return std::move(version).take_error();
    auto parsed = semver::parse(*version);
    if (!parsed) return make_error("the update feed's version " + parsed.error());
    if (semver::compare(*parsed, current) <= 0) return std::optional<Offer>();
    Offer offer;
    offer.version = *version;
    auto notes = text_field(feed, "notes", false);
    auto date = text_field(feed, "pub_date", false);
    if (!notes) return std::move(notes).take_error();
    if (!date) return std::move(date).take_error();
    offer.notes = *notes;
    offer.date = *date;
    const auto platforms = feed.find("platforms");
    const std::string target = update_target();
    if (platforms == feed.end() || !platforms->is_object() || !platforms->contains(target) ||
        !(*platforms)[target].is_object())
      return make_error("the update feed offers no package for " + target);
    const Json& entry = (*platforms)[target];
    auto url = text_field(entry, "url", true);
    auto signature = text_field(entry, "signature", true);
    if (!url) return std::move(url).take_error();
    if (!signature) return std::move(signature).take_error();
    offer.url = *url;
    offer.signature = *signature;
    return std::optional<Offer>(std::move(offer));
  }

  const UpdaterOptions options_;
  std::mutex mutex_;
  std::uint64_t next_id_ = 0;
  std::optional<Offer> offer_;
  std::shared_ptr<PackageFile> downloaded_;
  std::optional<https::Client> client_;
};

// `state_` is captured by the worker lambda, so `State` stays alive while a call runs.
class UpdaterPlugin : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterOptions options)
      : state_(std::make_shared<State>(std::move(options))) {}

  std::string name() const override { return "updater"; }
  std::vector<acl::Permission> permissions() const override {
    return command_permissions("updater", kCommands, kCommands);
  }

  void invoke(const std::string& command, const Invocation& call, const Resolver& resolver,
              AppHandle& app) override {
    // Unknown commands are rejected at once, naming the full command from the invocation.
    if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end()) {
      resolver.reject("Command " + call.command + " not found");
      return;
    }
    // The network and install work block, so they run on a blocking worker and are answered
    // through the copied resolver.
    app.spawn_blocking([state = state_, command, call, resolver, &app] {
      resolver.respond(run(*state, command, call, app));
    });
  }

  std::string page_script(std::string_view global_name) const override {
    return with_global_name(kScript, global_name);
  }

 private:
  // "check" takes no arguments; the other commands need an "id". Download commands accept an
  // optional "progress" token, which is empty when absent, and "download_and_install" installs
  // only after a successful download.
  static Result<Json> run(State& state, const std::string& command, const Invocation& call,
                          AppHandle& app) {
    if (command == "check") return state.check();
    auto id = args::required<std::uint64_t>(call.args, call.command, "id");
    if (!id) return std::move(id).take_error();
    if (command == "install") {
      if (auto done = state.install(*id); !done) return std::move(done).take_error();
      return Json(nullptr);
    }
    auto progress = args::optional<std::string>(call.args, call.command, "progress");
    if (!progress) return std::move(progress).take_error();
    if (auto done = state.download(*id, progress->value_or(""), app); !done)
      return std::move(done).take_error();
    if (command == "download_and_install")
      if (auto done = state.install(*id); !done) return std::move(done).take_error();
    return Json(nullptr);
  }

  std::shared_ptr<State> state_;
};

}  // namespace

// Chosen at compile time from the CPU architecture; it must match a key of the feed's "platforms"
// object.
std::string update_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

std::unique_ptr<Plugin> make_updater_plugin(UpdaterOptions options) {
  return std::make_unique<UpdaterPlugin>(std::move(options));
}

}  // namespace fw::plugins
