#include "framework/asset_protocol.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;

// Same output as the page's encodeURIComponent.
std::string encode_uri_component(std::string_view text) {
  // The characters kept as they are match encodeURIComponent's unreserved set. Everything else
  // becomes %XX with uppercase hex, including '/' and each byte of a multi-byte UTF-8 character;
  // for example "/a b" gives "%2Fa%20b".
  static constexpr std::string_view kKept = "-_.!~*'()";
  std::string out;
  for (const char c : text) {
    // The cast comes first because std::isalnum on a negative char value is undefined, and bytes
    // of 0x80 and above must each encode as one %XX.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || kKept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      // The high nibble comes before the low one, so byte 0xC3 becomes "%C3".
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

class TempDir {
 public:
  // mkdtemp replaces the XXXXXX in place with a unique name and creates the folder. canonical then
  // resolves any link in the temporary path, so paths built from path_ contain no links.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "fw-asset-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(pattern);
  }
  ~TempDir() {
    // The error_code overload is used so that a failed removal is ignored and the destructor does
    // not throw.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The 1000 bytes cycle through A to Z, so the expected bytes at any offset come from substr; for
// example byte 27 is 'B'.
std::string range_content() {
  std::string content(1000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('A' + i % 26);
  return content;
}

// appdata/{videos,thumbnails} are in scope; "temp" and "settings.json" beside them are not, nor is
// anything outside appdata.
class AssetProtocol : public ::testing::Test {
 protected:
  // Three links are created. out.webm points to settings.json outside the media folders, outdir
  // points to the temp folder, and in.webm points to a.webm in the same folder. pipe.webm is a
  // named pipe that the refusal test expects to get 403.
  void SetUp() override {
    write_file(app() / "videos/a.webm", "video a");
    write_file(app() / "videos/x/y/b.mp4", "video b");
    write_file(app() / "thumbnails/1.jpg", "thumb 1");
    write_file(app() / "thumbnails/p/q/2.png", "thumb 2");
    write_file(app() / "temp/c.webm", "secret temp");
    write_file(app() / "settings.json", "secret settings");
    write_file(root_.path() / "outside.txt", "secret outside");
    write_file(app() / "videos/range.webm", range_content());
    write_file(app() / "videos/empty.webm", "");
    // A relative link target is resolved from the link's own folder, so "../settings.json" lands
    // on appdata/settings.json.
    fs::create_symlink("../settings.json", app() / "videos/out.webm");
    fs::create_symlink("../temp", app() / "videos/outdir");
    fs::create_symlink("a.webm", app() / "videos/in.webm");
    ASSERT_EQ(::mkfifo((app() / "videos/pipe.webm").c_str(), 0600), 0);
  }

  fs::path app() const { return root_.path() / "appdata"; }

  static fw::AssetScope scope_for(const fs::path& app_data) {
    // Both patterns take their folder from $APPDATA, which is filled from the variable map.
    auto scope = fw::AssetScope::make({"$APPDATA/videos/**", "$APPDATA/thumbnails/**"},
                                      {{"APPDATA", app_data}});
    // If building fails, the error text is shown.
    EXPECT_TRUE(scope.ok()) << (scope.ok() ? "" : scope.error());
    return std::move(scope).value();
  }

  // cap is passed to serve_asset as the longest body a range answer may carry; it defaults to
  // fw::kAssetMaxRangeBytes.
  static fw::http::Response get(const fw::AssetScope& scope, const std::string& encoded,
                                std::optional<std::string> range = std::nullopt,
                                std::string method = "GET",
                                std::size_t cap = fw::kAssetMaxRangeBytes) {
    fw::http::Request request;
    request.method = std::move(method);
    request.target = "/__fw/asset/" + encoded;
    if (range) request.headers.emplace_back("range", *range);
    // serve_asset gets the encoded path as its own argument, so the target only fills in the
    // request.
    auto response = fw::serve_asset(scope, request, encoded, cap);
    // The body stays in the file; read it as the server would send it.
    if (response.file) {
      EXPECT_TRUE(response.body.empty());
      // The body is sized to the file range's length and filled with pread at the given offset,
      // which leaves the descriptor's own position unchanged. The read must return every byte.
      response.body.resize(response.file->length);
      EXPECT_EQ(::pread(response.file->file->get(), response.body.data(), response.body.size(),
                        static_cast<off_t>(response.file->offset)),
                static_cast<ssize_t>(response.body.size()));
      // Dropping the file part leaves a response that holds only bytes, like every other answer.
      response.file.reset();
    }
    return response;
  }

  std::string enc(const std::string& below_app) const {
    // Encodes the absolute path under app(), so its separators become %2F just as in the page's
    // requests.
    return encode_uri_component((app() / below_app).string());
  }

  TempDir root_;
};

// Each in-scope file, at any depth or through a link that stays inside, must answer 200 with its
// bytes. It must also carry a type taken from its extension and the fixed caching and sniffing
// headers.
TEST_F(AssetProtocol, ServesFilesAtAnyDepthInScope) {
  const auto scope = scope_for(app());
  struct Case {
    const char* path;
    const char* body;
    const char* type;
  };
  for (const Case& c : {
           Case{"videos/a.webm", "video a", "video/webm"},
           Case{"videos/x/y/b.mp4", "video b", "video/mp4"},
           Case{"thumbnails/1.jpg", "thumb 1", "image/jpeg"},
           Case{"thumbnails/p/q/2.png", "thumb 2", "image/png"},
           Case{"videos/in.webm", "video a", "video/webm"},  // a link that stays inside
       }) {
    SCOPED_TRACE(c.path);
    const auto response = get(scope, enc(c.path));
    EXPECT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.header("Content-Type"), c.type);
    EXPECT_EQ(response.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(response.header("Cache-Control"), "no-store");
    EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff");
  }
  // Unencoded separators are just as valid in a URL path.
  EXPECT_EQ(get(scope, (app() / "videos/a.webm").string()).status, 200);
}

// Every case must end in 403 or 404 with a non-empty body that contains no "secret" text. 404 is
// kept for paths that are missing but still lie inside scope. 403 covers anything outside scope,
// malformed, a folder, a FIFO or reached through an outward link.
TEST_F(AssetProtocol, RefusesEverythingOutsideScopeWithoutRevealingIt) {
  const auto scope = scope_for(app());
  // raw is the unencoded data folder path. Cases use it when they need literal characters, such as
  // "..", "%2e" or a broken escape, that encoding would hide.
  const std::string raw = app().string();
  struct Case {
    const char* name;
    std::string encoded;
    int status;
  };
  const Case cases[] = {
      {"file in temp", enc("temp/c.webm"), 403},
      {"settings beside the folders", enc("settings.json"), 403},
      {"file outside the data folder",
       encode_uri_component((root_.path() / "outside.txt").string()), 403},
      {"raw ..", raw + "/videos/../settings.json", 403},
      {"encoded .. and /", enc("videos/../settings.json"), 403},
      {"%2e%2e", raw + "/videos/%2e%2e/settings.json", 403},
      {"%2E%2E%2F", raw + "/videos/%2E%2E%2Fsettings.json", 403},
      {"link to a file outside", enc("videos/out.webm"), 403},
      {"link to a folder outside", enc("videos/outdir/c.webm"), 403},
      {"the videos folder itself", enc("videos"), 403},
      {"the videos folder with a slash", raw + "/videos/", 403},
      {"a folder inside videos", enc("videos/x"), 403},
      {"a FIFO inside videos", enc("videos/pipe.webm"), 403},
      {"relative path", encode_uri_component("appdata/videos/a.webm"), 403},
      {"relative path with ..", "../appdata/videos/a.webm", 403},
      {"truncated escape", raw + "/videos/a.webm%2", 403},
      {"lone percent", raw + "/videos/a%.webm", 403},
      {"non-hex escape", raw + "/videos/%zz.webm", 403},
      {"NUL byte", raw + "/videos/a.webm%00.jpg", 403},
      {"empty path", "", 403},
      {"missing file outside scope", enc("temp/none.webm"), 403},
      {"missing file reached through ..", enc("videos/none/../../settings.json"), 403},
      {"missing file in scope", enc("videos/none.webm"), 404},
      {"missing folder in scope", enc("thumbnails/none/1.jpg"), 404},
      // The raw path does not exist, so nothing is ever opened through the link.
      {"missing prefix then .. into a link", enc("temp/none/../../videos/outdir/c.webm"), 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = get(scope, c.encoded);
    EXPECT_EQ(response.status, c.status) << response.body;
    EXPECT_EQ(response.body.find("secret"), std::string::npos);
    EXPECT_FALSE(response.body.empty());
    EXPECT_EQ(response.header("Cache-Control"), "no-store");
    EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff");
    // resolve is checked on its own, so the lookup itself refuses these paths and not only the
    // response.
    EXPECT_NE(scope.resolve(c.encoded).outcome, fw::AssetLookup::Found);
  }
}

TEST_F(AssetProtocol, ScopeFollowsFoldersThroughLinksAndLateCreation) {
  // The data folder reached through a link: requests by either spelling are the same file.
  fs::create_symlink(app(), root_.path() / "applink");
  const auto linked = scope_for(root_.path() / "applink");
  EXPECT_EQ(get(linked, enc("videos/a.webm")).status, 200);
  EXPECT_EQ(
      get(linked, encode_uri_component((root_.path() / "applink/videos/a.webm").string())).status,
      200);
  EXPECT_EQ(get(linked, enc("temp/c.webm")).status, 403);

  // The media folders are created on demand, after the scope was built.
  const fs::path late = root_.path() / "late";
  const auto scope = scope_for(late);
  const std::string file = encode_uri_component((late / "videos/new.webm").string());
  EXPECT_EQ(get(scope, file).status, 404);
  write_file(late / "videos/new.webm", "new");
  EXPECT_EQ(get(scope, file).body, "new");
}

TEST(AssetScopeMake, RejectsPatternsItCannotEnforce) {
  const std::map<std::string, fs::path> vars = {{"APPDATA", "/data/app"}, {"REL", "rel/dir"}};
  for (const char* pattern : {
           "$NOPE/videos/**",       // unknown variable
           "$/videos/**",           // no variable name
           "$REL/videos/**",        // a relative value would move the folder
           "relative/videos/**",    // not absolute
           "$APPDATA/videos",       // no wildcard form
           "$APPDATA/videos/*",     // only "/**" is understood
           "$APPDATA/*/videos/**",  // wildcard inside the folder
           "$APPDATA/videos/*.webm",
       }) {
    SCOPED_TRACE(pattern);
    EXPECT_FALSE(fw::AssetScope::make({pattern}, vars).ok());
  }
  const auto scope = fw::AssetScope::make({"$APPDATA/videos/./**", "/srv//media/**"}, vars);
  ASSERT_TRUE(scope.ok()) << scope.error();
  EXPECT_EQ(scope->folders(), (std::vector<fs::path>{"/data/app/videos", "/srv/media"}));
}

TEST_F(AssetProtocol, AnswersRangeRequests) {
  const auto scope = scope_for(app());
  const std::string content = range_content();
  constexpr std::size_t kDefault = fw::kAssetMaxRangeBytes;
  struct Case {
    const char* file;
    const char* method;
    std::optional<std::string> range;
    std::size_t cap;
    int status;
    const char* content_range;  // nullptr: none expected
    std::size_t first;
    std::size_t length;
  };
  // The cap case is worked out like this: with cap 64, "bytes=10-900" becomes 10-73 (10 + 64 - 1),
  // and "bytes=-500" first becomes 500-999 and is then cut to 500-563. A plain 200 is never
  // capped.
  const Case cases[] = {
      {"range.webm", "GET", std::nullopt, kDefault, 200, nullptr, 0, 1000},
      {"range.webm", "GET", "bytes=0-99", kDefault, 206, "bytes 0-99/1000", 0, 100},
      {"range.webm", "GET", "bytes=400-409", kDefault, 206, "bytes 400-409/1000", 400, 10},
      {"range.webm", "GET", "bytes=999-999", kDefault, 206, "bytes 999-999/1000", 999, 1},
      {"range.webm", "GET", "bytes=-100", kDefault, 206, "bytes 900-999/1000", 900, 100},
      {"range.webm", "GET", "bytes=-5000", kDefault, 206, "bytes 0-999/1000", 0, 1000},
      {"range.webm", "GET", "bytes=900-", kDefault, 206, "bytes 900-999/1000", 900, 100},
      {"range.webm", "GET", "bytes=990-5000", kDefault, 206, "bytes 990-999/1000", 990, 10},
      {"range.webm", "GET", "Bytes=0-0", kDefault, 206, "bytes 0-0/1000", 0, 1},
      {"range.webm", "GET", "bytes=1000-", kDefault, 416, "bytes */1000", 0, 0},
      {"range.webm", "GET", "bytes=5000-6000", kDefault, 416, "bytes */1000", 0, 0},
      {"range.webm", "GET", "bytes=-0", kDefault, 416, "bytes */1000", 0, 0},
      // Ignored Range headers: the whole file.
      {"range.webm", "GET", "bytes=5-2", kDefault, 200, nullptr, 0, 1000},
      {"range.webm", "GET", "bytes=0-1,5-6", kDefault, 200, nullptr, 0, 1000},
      {"range.webm", "GET", "items=0-1", kDefault, 200, nullptr, 0, 1000},
      {"range.webm", "GET", "bytes=abc", kDefault, 200, nullptr, 0, 1000},
      {"range.webm", "GET", "bytes=-", kDefault, 200, nullptr, 0, 1000},
      {"range.webm", "GET", "bytes=+1-2", kDefault, 200, nullptr, 0, 1000},
      {"range.webm", "GET", "bytes=0-99999999999999999999999", kDefault, 200, nullptr, 0, 1000},
      // The cap shortens every 206, wherever the range starts.
      {"range.webm", "GET", "bytes=0-", 64, 206, "bytes 0-63/1000", 0, 64},
      {"range.webm", "GET", "bytes=10-900", 64, 206, "bytes 10-73/1000", 10, 64},
      {"range.webm", "GET", "bytes=-500", 64, 206, "bytes 500-563/1000", 500, 64},
      {"range.webm", "GET", std::nullopt, 64, 200, nullptr, 0, 1000},
      // HEAD: the GET's status and headers, no body.
      {"range.webm", "HEAD", "bytes=0-99", kDefault, 206, "bytes 0-99/1000", 0, 100},
      {"range.webm", "HEAD", std::nullopt, kDefault, 200, nullptr, 0, 1000},
      {"empty.webm", "GET", std::nullopt, kDefault, 200, nullptr, 0, 0},
      {"empty.webm", "GET", "bytes=0-", kDefault, 416, "bytes */0", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.file + " " + c.range.value_or("(no range)") +
                 " cap " + std::to_string(c.cap));
    const auto response =
        get(scope, enc(std::string("videos/") + c.file), c.range, c.method, c.cap);
    EXPECT_EQ(response.status, c.status) << response.body;
    EXPECT_EQ(response.header("Content-Range"),
              c.content_range ? std::optional<std::string_view>(c.content_range) : std::nullopt);
    EXPECT_EQ(response.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(response.header("Cache-Control"), "no-store");
    // 416 answers are not checked for type, length or body.
    if (c.status == 416) continue;
    EXPECT_EQ(response.header("Content-Type"), "video/webm");
    // Content-Length is the length of the range even for HEAD, whose body stays empty.
    EXPECT_EQ(response.header("Content-Length"), std::to_string(c.length));
    if (std::string_view(c.method) == "HEAD") {
      EXPECT_TRUE(response.body.empty());
    } else {
      EXPECT_EQ(response.body, std::string(c.file) == "empty.webm"
                                   ? std::string()
                                   : content.substr(c.first, c.length));
    }
  }
}

TEST_F(AssetProtocol, AllowsOnlyGetAndHead) {
  const auto scope = scope_for(app());
  // Any method other than GET and HEAD gets 405 and an Allow header naming those two, even for a
  // file in scope.
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
    SCOPED_TRACE(method);
    const auto response = get(scope, enc("videos/a.webm"), std::nullopt, method);
    EXPECT_EQ(response.status, 405);
    EXPECT_EQ(response.header("Allow"), "GET, HEAD");
  }
}

// Extension matching ignores case, as "a.MP4" and "a.JPEG" show. Only the last extension counts,
// so "take.mp4.partial" is octet-stream. ".webm" alone counts as having no extension.
TEST(AssetContentType, ByExtensionIgnoringCase) {
  struct Case {
    const char* file;
    const char* type;
  };
  for (const Case& c : {
           Case{"a.webm", "video/webm"}, Case{"a.MP4", "video/mp4"},
           Case{"a.mov", "video/quicktime"}, Case{"a.jpg", "image/jpeg"},
           Case{"a.JPEG", "image/jpeg"}, Case{"a.png", "image/png"}, Case{"a.webp", "image/webp"},
           Case{"a.gif", "image/gif"}, Case{"a.json", "application/json"},
           Case{"test-file.txt", "text/plain; charset=utf-8"},
           Case{"take.mp4.partial", "application/octet-stream"},
           Case{"noextension", "application/octet-stream"},
           Case{".webm", "application/octet-stream"},  // a hidden file, not an extension
       }) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(fw::asset_content_type(c.file), c.type);
  }
}

}  // namespace
