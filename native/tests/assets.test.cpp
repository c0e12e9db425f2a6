/*
 * Tests the embedded-asset layer. fw::AssetTable holds Brotli-compressed files keyed by a path
 * that starts with "/". fw::resolve_asset maps a request target to a stored file, falling back in
 * steps that end at /index.html. fw::serve_page turns the result into an HTTP response. For a
 * document, serve_page puts the init scripts right after the head tag under one fresh nonce. It
 * also builds a Content-Security-Policy that lists their hashes and the nonce. Tables come either
 * from the in-memory MemoryTable or from fw_test_assets(), which holds the test data folder.
 */
#include "framework/assets.hpp"

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "framework/asset_handler.hpp"
#include "framework/csp.hpp"
#include "framework/log.hpp"
#include "fw_test_assets.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Compresses at quality 5 with the default window into a buffer of the worst-case size. The buffer
// is then cut to the length the encoder reports through size.
std::string brotli(std::string_view plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file in binary mode, so bytes come back without any newline translation.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  // Parent folders are created first, so nested test paths can be written in one call.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fs::path fresh_temp_dir(const std::string& name) {
  // A steady-clock count in the name keeps the folders of different calls apart. The folder exists
  // before the function returns.
  const auto dir =
      fs::temp_directory_path() /
      (name + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  return dir;
}

// A table built in memory, so that paths and streams the generator never produces (damaged
// streams, non-UTF-8 names) can be looked up too.
class MemoryTable {
 public:
  MemoryTable& add(std::string path, std::string_view plain) {
    // plain is compressed first. add_stream stores its bytes as the stream itself, which is how a
    // damaged stream gets in. Adding the same path twice keeps only the last stream.
    return add_stream(std::move(path), brotli(plain));
  }
  MemoryTable& add_stream(std::string path, std::string stream) {
    storage_[std::move(path)] = std::move(stream);
    return *this;
  }
  fw::AssetTable table() const {
    // Entries are rebuilt from storage_ on every call, in the map's sorted path order. entries_ is
    // mutable so that this const method can refill it.
    entries_.clear();
    for (const auto& [path, stream] : storage_) entries_.push_back({path, stream});
    return fw::AssetTable(entries_);
  }

 private:
  std::map<std::string, std::string> storage_;
  mutable std::vector<fw::AssetEntry> entries_;
};

const std::string kDocument =
    "<!doctype html><html lang=\"en\"><head><title>t</title>"
    "<script type=\"module\" src=\"/assets/app-1.js\"></script></head><body></body></html>";

MemoryTable interface_files() {
  MemoryTable files;
  // Besides ordinary files, the set holds a name with a multi-byte UTF-8 character, a name
  // containing the replacement character and a name with a literal "%zz". It also holds
  // /corrupt.js, whose stream is not valid Brotli.
  files.add("/index.html", kDocument)
      .add("/assets/app-1.js", "console.log(1);")
      .add("/fonts/inter/inter-latin-400-normal.woff2", "wOF2 font bytes")
      .add("/about.html", "<html>about</html>")
      .add("/docs/index.html", "<html>docs</html>")
      .add("/caf\xC3\xA9.txt", "accented")
      .add("/bad\xEF\xBF\xBD.txt", "replaced")
      .add("/100%zz.txt", "literal percent")
      .add_stream("/corrupt.js", "\x1b\xff\xff\xff not brotli at all");
  return files;
}

// ---- look-ups and fall-backs ----

struct LookupCase {
  std::string target;
  std::string found_path;
  friend std::ostream& operator<<(std::ostream& os, const LookupCase& c) {
    return os << '"' << c.target << '"';
  }
};

class LookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LookupTest, FindsTheExpectedAsset) {
  const auto files = interface_files();
  const auto table = files.table();
  const auto found = fw::resolve_asset(table, GetParam().target);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(found->path, GetParam().found_path);
  // The bytes of a hit must equal the decompressed file read straight from the table.
  EXPECT_EQ(found->bytes, *table.read(found->path));
}

// Empty, "//" and query-only targets map to /index.html, and any query or fragment is dropped. An
// unknown path falls back to the document. "/about" tries "/about.html", and "/docs" tries
// "/docs/index.html". Escapes are decoded; the invalid byte in "/bad%FF.txt" becomes the
// replacement character and finds the stored name. "%zz" stays literal. "/corrupt.js" is stored
// but cannot be decompressed, so it falls back like a missing file.
INSTANTIATE_TEST_SUITE_P(
    Assets, LookupTest,
    ::testing::Values(
        LookupCase{"/", "/index.html"}, LookupCase{"", "/index.html"},
        LookupCase{"//", "/index.html"}, LookupCase{"/?x=1", "/index.html"},
        LookupCase{"/index.html", "/index.html"},
        // client-side routes load the document
        LookupCase{"/settings", "/index.html"}, LookupCase{"/settings/", "/index.html"},
        LookupCase{"/review/42", "/index.html"},
        LookupCase{"/fonts/inter/inter%2Dlatin%2D400%2Dnormal.woff2",
                   "/fonts/inter/inter-latin-400-normal.woff2"},
        LookupCase{"/assets/app-1.js", "/assets/app-1.js"},
        LookupCase{"/assets/app-1.js?v=3#x", "/assets/app-1.js"},
        LookupCase{"/assets/app-2.js", "/index.html"}, LookupCase{"/about", "/about.html"},
        LookupCase{"/about/", "/about.html"}, LookupCase{"/docs", "/docs/index.html"},
        LookupCase{"/docs/", "/docs/index.html"}, LookupCase{"/caf%C3%A9.txt", "/caf\xC3\xA9.txt"},
        LookupCase{"/caf\xC3\xA9.txt", "/caf\xC3\xA9.txt"},
        LookupCase{"/bad%FF.txt", "/bad\xEF\xBF\xBD.txt"}, LookupCase{"/100%zz.txt", "/100%zz.txt"},
        LookupCase{"/corrupt.js", "/index.html"}));

TEST(AssetLookup, QueryStringIsIgnoredEvenWithFallbackCharacters) {
  const auto files = interface_files();
  // The "/" inside the query must not change the fall-back chain: the path stays "/about", which
  // resolves to "/about.html".
  const auto found = fw::resolve_asset(files.table(), "/about?next=/docs");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->path, "/about.html");
}

TEST(AssetLookup, FailsOnlyWhenTheDocumentIsMissingToo) {
  MemoryTable files;
  // "/index.html" is stored but damaged, so there is no usable document. An exact hit still works.
  // A miss fails with "asset not found" and the path that was asked for.
  files.add("/app.js", "1;").add_stream("/index.html", "damaged");
  const auto table = files.table();
  EXPECT_TRUE(fw::resolve_asset(table, "/app.js").ok());
  const auto missing = fw::resolve_asset(table, "/other.js");
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error(), HasSubstr("asset not found"));
  EXPECT_THAT(missing.error(), HasSubstr("/other.js"));
}

class AssetLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_temp_dir("fw-assets-log");
    // Points fw::log at test.log in a fresh folder; TearDown uninstalls the log before it removes
    // that folder.
    ASSERT_TRUE(fw::log::install(dir_, "test.log").ok());
  }
  void TearDown() override {
    fw::log::uninstall();
    fs::remove_all(dir_);
  }
  std::vector<std::string> lines() const {
    // Lines are read back from the file after the code under test has run.
    std::ifstream in(dir_ / "test.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  fs::path dir_;
};

TEST_F(AssetLogTest, EachFallbackWritesOneDebugLineNamingMissingAndNext) {
  const auto files = interface_files();
  // "/settings" is missing, so resolution tries "/settings.html", then "/settings/index.html",
  // then the document. Each of the three misses writes one DEBUG line that names the quoted
  // missing path and the next path to try.
  ASSERT_TRUE(fw::resolve_asset(files.table(), "/settings").ok());
  const auto written = lines();
  ASSERT_EQ(written.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> steps{
      {"\"/settings\"", "\"/settings.html\""},
      {"\"/settings.html\"", "\"/settings/index.html\""},
      {"\"/settings/index.html\"", "\"/index.html\""}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_THAT(written[i], HasSubstr("[DEBUG]"));
    EXPECT_THAT(written[i], HasSubstr(steps[i].first + " not found"));
    EXPECT_THAT(written[i], HasSubstr("trying " + steps[i].second));
  }
}

TEST_F(AssetLogTest, ExactHitWritesNothing) {
  const auto files = interface_files();
  // A direct hit needs no fall-back, so the log file must stay empty.
  ASSERT_TRUE(fw::resolve_asset(files.table(), "/assets/app-1.js").ok());
  EXPECT_TRUE(lines().empty());
}

// ---- percent-decoding and UTF-8 ----

struct DecodeCase {
  std::string encoded;
  std::string decoded;
  friend std::ostream& operator<<(std::ostream& os, const DecodeCase& c) {
    return os << '"' << c.encoded << '"';
  }
};

class PercentDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// An escape needs two hex digits of either case. Anything else, such as "%", "%4" or "%G1x", is
// kept literally; in "50%%41" the first '%' stays and the second starts an escape. Invalid UTF-8
// is replaced once per maximal invalid subpart: "%E2%82x" gives one replacement, "%C0%AF" two and
// "%ED%A0%80" three. "%00" gives a real NUL byte.
TEST_P(PercentDecodeTest, Decodes) {
  EXPECT_EQ(fw::percent_decode_lossy(GetParam().encoded), GetParam().decoded);
}

// The replacement character that the expectations below use for invalid UTF-8.
const std::string kFFFD = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Assets, PercentDecodeTest,
    ::testing::Values(DecodeCase{"a%2Db%2db", "a-b-b"}, DecodeCase{"%20", " "},
                      DecodeCase{"%", "%"}, DecodeCase{"%4", "%4"}, DecodeCase{"%G1x", "%G1x"},
                      DecodeCase{"50%%41", "50%A"}, DecodeCase{"%C3%A9", "\xC3\xA9"},
                      DecodeCase{"%F0%9F%98%80", "\xF0\x9F\x98\x80"}, DecodeCase{"%FF", kFFFD},
                      // one replacement per maximal invalid subpart
                      DecodeCase{"%E2%82x", kFFFD + "x"}, DecodeCase{"%C0%AF", kFFFD + kFFFD},
                      DecodeCase{"%ED%A0%80", kFFFD + kFFFD + kFFFD},
                      DecodeCase{"%F4%90%80%80", kFFFD + kFFFD + kFFFD + kFFFD},
                      DecodeCase{"%F0%9F%98", kFFFD}, DecodeCase{"a%80b", "a" + kFFFD + "b"},
                      DecodeCase{"%00", std::string(1, '\0')}));

// ---- Brotli ----

TEST(Brotli, RoundTripsAcrossManyWorkBuffers) {
  std::string plain;
  std::uint32_t x = 12345;
  // x moves forward by a multiply-add step, and its top byte is taken each time. This gives 100000
  // bytes that Brotli cannot shrink much, so the stream is larger than three 4096-byte buffers, as
  // the assertion checks.
  for (int i = 0; i < 100'000; ++i) {  // incompressible, so input and output both span buffers
    x = x * 1103515245 + 12345;
    plain += static_cast<char>(x >> 24);
  }
  const auto stream = brotli(plain);
  ASSERT_GT(stream.size(), 4096u * 3);
  const auto out = fw::brotli_decompress(stream);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, plain);
  // An empty input still makes a valid stream, which decodes to "".
  EXPECT_EQ(*fw::brotli_decompress(brotli("")), "");
}

// Each input must fail: a stream cut by one byte, a stream with bytes after its end, an empty
// input and arbitrary bytes.
TEST(Brotli, RefusesDamagedStreams) {
  const std::string plain(20'000, 'q');
  const auto good = brotli(plain + "tail");
  EXPECT_FALSE(fw::brotli_decompress(good.substr(0, good.size() - 1)).ok());
  EXPECT_FALSE(fw::brotli_decompress(good + "extra").ok());
  EXPECT_FALSE(fw::brotli_decompress("").ok());
  EXPECT_FALSE(fw::brotli_decompress("\xff\xff\xff\xff").ok());
}

TEST(AssetTable, DamagedEntryReadsAsMissing) {
  const auto files = interface_files();
  const auto table = files.table();
  // compressed() returns the stored stream even when it is damaged. read() decompresses and
  // reports a failure as absent, and path lookups match case exactly.
  EXPECT_TRUE(table.compressed("/corrupt.js").has_value());
  EXPECT_FALSE(table.read("/corrupt.js").has_value());
  EXPECT_FALSE(table.read("/nowhere").has_value());
  EXPECT_FALSE(table.read("/ASSETS/APP-1.JS").has_value());  // paths are case-sensitive
}

// ---- content types ----

struct MimeCase {
  std::string path;
  std::string bytes;
  std::string mime;
  friend std::ostream& operator<<(std::ostream& os, const MimeCase& c) {
    return os << c.path << " -> " << c.mime;
  }
};

class MimeTest : public ::testing::TestWithParam<MimeCase> {};

TEST_P(MimeTest, Recognises) {
  EXPECT_EQ(fw::mime_type(GetParam().path, GetParam().bytes), GetParam().mime);
}

// Signatures that contain NUL are built with an explicit length, because a char* literal would
// stop at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    ByBytes, MimeTest,
    ::testing::Values(MimeCase{"/logo", "\x89PNG\r\n\x1a\n....", "image/png"},
                      // the bytes win over a wrong extension
                      MimeCase{"/logo.txt", "\x89PNG\r\n\x1a\n....", "image/png"},
                      MimeCase{"/a.bin", "\xFF\xD8\xFF\xE0....", "image/jpeg"},
                      MimeCase{"/a.bin", "GIF89a....", "image/gif"},
                      MimeCase{"/a.bin", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
                      MimeCase{"/f", "wOF2\0\1\0\0", "font/woff2"},
                      MimeCase{"/f", "wOFF\0\1\0\0", "font/woff"},
                      MimeCase{"/d", "%PDF-1.7\n", "application/pdf"},
                      MimeCase{"/m", std::string("\0asm\1\0\0\0", 8), "application/wasm"},
                      MimeCase{"/x.lottie", "PK\x03\x04....", "application/zip"},
                      MimeCase{"/v",
                               std::string("\0\0\0\x18"
                                           "ftypisom",
                                           12),
                               "video/mp4"}));

// Without a recognised signature the extension decides, ignoring case. ".js.map" counts by its
// last extension, and the dot in "/dir.v1/file" belongs to a folder, so that file has no
// extension. Text types carry "; charset=utf-8".
INSTANTIATE_TEST_SUITE_P(
    ByExtension, MimeTest,
    ::testing::Values(MimeCase{"/index.html", "<!doctype html>", "text/html; charset=utf-8"},
                      MimeCase{"/INDEX.HTML", "<!doctype html>", "text/html; charset=utf-8"},
                      MimeCase{"/a.js", "1;", "text/javascript; charset=utf-8"},
                      MimeCase{"/a.mjs", "1;", "text/javascript; charset=utf-8"},
                      MimeCase{"/a.css", "a{}", "text/css; charset=utf-8"},
                      MimeCase{"/a.json", "{}", "application/json"},
                      MimeCase{"/a.js.map", "{}", "application/json"},
                      MimeCase{"/a.svg", "<svg/>", "image/svg+xml"},
                      // SVG never trusts the bytes
                      MimeCase{"/a.svg", "GIF89a<svg/>", "image/svg+xml"},
                      MimeCase{"/a.txt", "hello", "text/plain; charset=utf-8"},
                      MimeCase{"/a.ico", "not an icon", "image/x-icon"},
                      MimeCase{"/a.woff2", "not a font", "font/woff2"},
                      MimeCase{"/a.unknown", "??", "application/octet-stream"},
                      MimeCase{"/no-extension", "??", "application/octet-stream"},
                      MimeCase{"/dir.v1/file", "??", "application/octet-stream"}));

// ---- the table the build embeds ----

TEST(EmbeddedTable, HoldsEveryFileOfTheFolderWithItsBytes) {
  // Each regular file's key is "/" plus its path relative to the folder, with forward slashes, and
  // the embedded table must return the same bytes. The sorted disk keys must then equal paths() in
  // order, so the table holds nothing extra and lists its paths sorted.
  const fs::path dir = fs::path(QUORBIS_TEST_DATA_DIR) / "assets";
  std::vector<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string key = "/" + entry.path().lexically_relative(dir).generic_string();
    on_disk.push_back(key);
    const auto bytes = fw_test_assets().read(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(*bytes, read_bytes(entry.path())) << key;
  }
  std::sort(on_disk.begin(), on_disk.end());
  const auto paths = fw_test_assets().paths();
  EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.end()), on_disk);
}

// ---- the generator ----

class GeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = fresh_temp_dir("fw-embed"); }
  void TearDown() override { fs::remove_all(root_); }

  int run(const fs::path& dir, const fs::path& out) const {
    // Runs the generator through the shell, with quoted paths and stderr discarded. The build
    // supplies its path in FW_EMBED_ASSETS_TOOL. The result is the system() status, where 0 means
    // success.
    const std::string command = std::string("\"") + FW_EMBED_ASSETS_TOOL + "\" --dir \"" +
                                dir.string() + "\" --symbol demo::files --cpp \"" +
                                (out / "files.cpp").string() + "\" --hpp \"" +
                                (out / "files.hpp").string() + "\" 2>/dev/null";
    return std::system(command.c_str());
  }
  fs::path root_;
};

// Two folders with the same contents must give identical output, so the output cannot contain the
// input folder's path. Entries are sorted by byte order: "/a.css" comes before "/a/z.bin" because
// '.' sorts before '/', and both come before "/b.txt".
TEST_F(GeneratorTest, OutputDependsOnlyOnPathsAndBytesInSortedOrder) {
  for (const auto* name : {"one", "two"}) {
    write_bytes(root_ / name / "b.txt", "bee");
    // The bytes include NUL, a quote, a backslash and '?', all of which need care inside a C++
    // literal.
    write_bytes(root_ / name / "a" / "z.bin", std::string("\0\1\2\"\\?", 6));
    write_bytes(root_ / name / "a.css", "a{}");
  }
  ASSERT_EQ(run(root_ / "one", root_ / "out1"), 0);
  ASSERT_EQ(run(root_ / "two", root_ / "out2"), 0);
  const auto source = read_bytes(root_ / "out1" / "files.cpp");
  EXPECT_EQ(source, read_bytes(root_ / "out2" / "files.cpp"));
  EXPECT_EQ(read_bytes(root_ / "out1" / "files.hpp"), read_bytes(root_ / "out2" / "files.hpp"));
  EXPECT_THAT(source, Not(HasSubstr((root_ / "one").string())));

  const auto a_css = source.find("{\"/a.css\"");
  const auto a_z = source.find("{\"/a/z.bin\"");
  const auto b = source.find("{\"/b.txt\"");
  ASSERT_NE(a_css, std::string::npos);
  ASSERT_NE(a_z, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(a_css, a_z);
  EXPECT_LT(a_z, b);
  EXPECT_THAT(read_bytes(root_ / "out1" / "files.hpp"),
              HasSubstr("namespace demo {\n\n// The embedded files, keyed by \"/\" + path.\n"
                        "const fw::AssetTable& files();"));
}

TEST_F(GeneratorTest, RewritesOutputOnlyWhenItChanges) {
  write_bytes(root_ / "in" / "index.html", "<html></html>");
  ASSERT_EQ(run(root_ / "in", root_ / "out"), 0);
  const auto cpp = root_ / "out" / "files.cpp";
  const auto hpp = root_ / "out" / "files.hpp";
  // Both files are set a day back. An unchanged rerun must keep those times, while changed input
  // rewrites the .cpp. The header text does not change, so the header keeps its time.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(cpp, old_time);
  fs::last_write_time(hpp, old_time);

  ASSERT_EQ(run(root_ / "in", root_ / "out"), 0);
  EXPECT_EQ(fs::last_write_time(cpp), old_time);
  EXPECT_EQ(fs::last_write_time(hpp), old_time);

  const auto before = read_bytes(cpp);
  write_bytes(root_ / "in" / "index.html", "<html>changed</html>");
  ASSERT_EQ(run(root_ / "in", root_ / "out"), 0);
  EXPECT_NE(fs::last_write_time(cpp), old_time);
  EXPECT_NE(read_bytes(cpp), before);
  EXPECT_EQ(fs::last_write_time(hpp), old_time);
}

TEST_F(GeneratorTest, FailsOnAMissingFolder) {
  // A missing input folder gives a non-zero exit, and no .cpp is written.
  EXPECT_NE(run(root_ / "absent", root_ / "out"), 0);
  EXPECT_FALSE(fs::exists(root_ / "out" / "files.cpp"));
}

// ---- the HTML answer ----

fw::http::Request request(std::string target, std::string method = "GET") {
  fw::http::Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  return r;
}

const std::string kKnownScript = "alert('Hello, world.');";
// A fixed expected hash for kKnownScript. It checks fw::csp_hash against a known value and not
// only against itself.
const std::string kKnownHash = "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='";

fw::PageOptions page_options() {
  fw::PageOptions options;
  options.csp = {{"default-src", {"'self'", "blob:"}},
                 {"script-src", {"'self'"}},
                 {"style-src", {"'self'", "'unsafe-inline'"}}};
  // kKnownScript comes second, so the order of injected scripts and of their hashes can be
  // checked.
  options.init_scripts = {"window.__fw = {};", kKnownScript};
  return options;
}

struct InjectedScript {
  std::size_t begin;
  std::size_t end;
  std::string nonce;
  std::string text;
};

std::vector<InjectedScript> injected_scripts(const std::string& body) {
  // Matches only scripts that have a nonce attribute, so the page's own module script is skipped.
  // The lazy [\s\S]*? stops each match at the first closing tag. Positions are byte offsets into
  // body.
  static const std::regex kScript(R"re(<script nonce="([^"]*)">([\s\S]*?)</script>)re");
  std::vector<InjectedScript> out;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), kScript);
       it != std::sregex_iterator(); ++it)
    out.push_back({static_cast<std::size_t>(it->position()),
                   static_cast<std::size_t>(it->position() + it->length()), (*it)[1], (*it)[2]});
  return out;
}

void expect_common_headers(const fw::http::Response& response) {
  // Every answer from serve_page, including refusals and 404, must carry these three headers.
  EXPECT_EQ(response.header("Cache-Control"), "no-store");
  EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(response.header("X-Frame-Options"), "DENY");
}

// The two scripts sit back to back straight after "<head>" (its offset plus 6, the tag's length)
// and before the page's module script, and they share one nonce. Removing them gives back the
// stored index.html byte for byte. The policy keeps directive order and adds both hashes and the
// nonce to script-src only.
TEST(ServePage, DocumentGetsInitScriptsFirstAndThePolicy) {
  const auto response = fw::serve_page(fw_test_assets(), request("/"), page_options());
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(response.header("Content-Type"), "text/html; charset=utf-8");
  expect_common_headers(response);

  const auto& body = response.body;
  const auto scripts = injected_scripts(body);
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0].text, "window.__fw = {};");
  EXPECT_EQ(scripts[1].text, kKnownScript);
  EXPECT_EQ(scripts[0].nonce, scripts[1].nonce);
  EXPECT_EQ(scripts[0].begin, body.find("<head>") + 6);
  EXPECT_EQ(scripts[1].begin, scripts[0].end);
  EXPECT_LT(scripts[1].end, body.find("<script type=\"module\""));

  std::string without = body;
  without.erase(scripts[0].begin, scripts[1].end - scripts[0].begin);
  EXPECT_EQ(without, read_bytes(fs::path(QUORBIS_TEST_DATA_DIR) / "assets" / "index.html"));

  EXPECT_EQ(response.header("Content-Security-Policy"),
            "default-src 'self' blob:; script-src 'self' " + fw::csp_hash(scripts[0].text) + " " +
                kKnownHash + " 'nonce-" + scripts[0].nonce + "'; style-src 'self' 'unsafe-inline'");
}

// Five documents must give five different nonces, each matching its own policy header.
TEST(ServePage, EveryDocumentGetsAFreshNonce) {
  std::set<std::string> nonces;
  for (int i = 0; i < 5; ++i) {
    const auto response = fw::serve_page(fw_test_assets(), request("/"), page_options());
    const auto scripts = injected_scripts(response.body);
    ASSERT_FALSE(scripts.empty());
    EXPECT_THAT(std::string(*response.header("Content-Security-Policy")),
                HasSubstr("'nonce-" + scripts[0].nonce + "'"));
    nonces.insert(scripts[0].nonce);
  }
  EXPECT_EQ(nonces.size(), 5u);
}

// Each "<" that begins "</" or "<!--", in any case, becomes "\x3C", so the text can neither close
// the element nor open a comment. "<script>" itself is left alone. The hash in the policy is taken
// over the escaped text that is actually sent.
TEST(ServePage, InjectedScriptCannotEndItsElementEarly) {
  auto options = page_options();
  options.init_scripts = {"var s = '</SCRIPT><script>alert(1)</script>'; /* <!-- */"};
  const auto response = fw::serve_page(fw_test_assets(), request("/"), options);
  const auto scripts = injected_scripts(response.body);
  ASSERT_FALSE(scripts.empty());
  EXPECT_EQ(scripts[0].text,
            "var s = '\\x3C/SCRIPT><script>alert(1)\\x3C/script>'; /* \\x3C!-- */");
  EXPECT_THAT(std::string(*response.header("Content-Security-Policy")),
              HasSubstr(fw::csp_hash(scripts[0].text)));
}

// A missing file under /assets/ falls back to the document, which is served as HTML with status
// 200.
TEST(ServePage, MissingScriptAnswersWithTheDocumentMarkedAsHtml) {
  const auto response =
      fw::serve_page(fw_test_assets(), request("/assets/index-Zz99.js"), page_options());
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(response.header("Content-Type"), "text/html; charset=utf-8");
  expect_common_headers(response);
  EXPECT_THAT(response.body, HasSubstr("<div id=\"root\"></div>"));
}

struct FileCase {
  std::string target;
  std::string file;
  std::string mime;
  friend std::ostream& operator<<(std::ostream& os, const FileCase& c) { return os << c.target; }
};

class ServeFileTest : public ::testing::TestWithParam<FileCase> {};

// Files that are not documents are served byte for byte, with their type and no policy header.
TEST_P(ServeFileTest, ServesTheBytesUnchangedWithoutPolicy) {
  const auto response =
      fw::serve_page(fw_test_assets(), request(GetParam().target), page_options());
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(response.header("Content-Type"), GetParam().mime);
  expect_common_headers(response);
  EXPECT_FALSE(response.header("Content-Security-Policy").has_value());
  EXPECT_EQ(response.body,
            read_bytes(fs::path(QUORBIS_TEST_DATA_DIR) / "assets" / GetParam().file));
}

INSTANTIATE_TEST_SUITE_P(
    Fixture, ServeFileTest,
    ::testing::Values(FileCase{"/assets/index-Ab12Cd34.js", "assets/index-Ab12Cd34.js",
                               "text/javascript; charset=utf-8"},
                      FileCase{"/assets/index-Ef56Gh78.css", "assets/index-Ef56Gh78.css",
                               "text/css; charset=utf-8"},
                      FileCase{"/assets/logo-Ij90.png", "assets/logo-Ij90.png", "image/png"},
                      FileCase{"/fonts/inter/inter%2Dlatin%2D400%2Dnormal.woff2",
                               "fonts/inter/inter-latin-400-normal.woff2", "font/woff2"},
                      FileCase{"/icon.svg", "icon.svg", "image/svg+xml"},
                      FileCase{"/data.json", "data.json", "application/json"}));

// Only real files whose path starts with "/assets/" get the long immutable cache. "/assets"
// without the slash does not match the prefix.
TEST(ServePage, OnlyAssetsUnderAnImmutablePrefixMayBeKept) {
  auto options = page_options();
  options.immutable_prefixes = {"/assets/"};
  const struct {
    const char* target;
    const char* cache;
  } cases[] = {
      {"/assets/index-Ab12Cd34.js", "public, max-age=31536000, immutable"},
      {"/assets/logo-Ij90.png", "public, max-age=31536000, immutable"},
      // A document carries a fresh nonce every time, even where it stands in for a missing file.
      {"/assets/index-Zz99.js", "no-store"},
      {"/", "no-store"},
      {"/fonts/inter/inter-latin-400-normal.woff2", "no-store"},
      {"/icon.svg", "no-store"},
      {"/assets", "no-store"},
  };
  for (const auto& c : cases) {
    const auto response = fw::serve_page(fw_test_assets(), request(c.target), options);
    EXPECT_EQ(response.header("Cache-Control"), c.cache) << c.target;
  }
}

// Documents reached by fall-back, such as "/about" to "/about.html" and "/docs/" to
// "/docs/index.html", also get the scripts and the policy.
TEST(ServePage, FallbackDocumentsAreInjectedToo) {
  for (const auto* target : {"/about", "/docs/"}) {
    const auto response = fw::serve_page(fw_test_assets(), request(target), page_options());
    ASSERT_EQ(response.status, 200) << target;
    EXPECT_EQ(injected_scripts(response.body).size(), 2u) << target;
    EXPECT_TRUE(response.header("Content-Security-Policy").has_value()) << target;
  }
}

// HEAD gives the same status and type as GET, and a policy header only when GET has one, but the
// body stays empty.
TEST(ServePage, HeadHasTheHeadersOfGetAndNoBody) {
  for (const auto* target : {"/", "/assets/index-Ab12Cd34.js"}) {
    const auto get = fw::serve_page(fw_test_assets(), request(target), page_options());
    const auto head = fw::serve_page(fw_test_assets(), request(target, "HEAD"), page_options());
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(head.header("Content-Type"), get.header("Content-Type"));
    EXPECT_EQ(head.header("Content-Security-Policy").has_value(),
              get.header("Content-Security-Policy").has_value());
    expect_common_headers(head);
  }
}

TEST(ServePage, OtherMethodsAreRefused) {
  // Method names are case-sensitive, so "get" is refused just like POST.
  for (const auto* method : {"POST", "PUT", "DELETE", "OPTIONS", "get"}) {
    const auto response = fw::serve_page(fw_test_assets(), request("/", method), page_options());
    EXPECT_EQ(response.status, 405) << method;
    EXPECT_EQ(response.header("Allow"), "GET, HEAD");
    expect_common_headers(response);
  }
}

TEST(ServePage, NoDocumentAtAllIsNotFound) {
  // A default-built table has no document, so any target ends in 404 with the lookup error text.
  const fw::AssetTable empty;
  const auto response = fw::serve_page(empty, request("/anything"), page_options());
  EXPECT_EQ(response.status, 404);
  EXPECT_THAT(response.body, HasSubstr("asset not found"));
  expect_common_headers(response);
}

// Without CSP directives the scripts are still injected, but no policy header is sent.
TEST(ServePage, NoDirectivesMeansNoPolicyHeader) {
  fw::PageOptions options;
  options.init_scripts = {"1;"};
  const auto response = fw::serve_page(fw_test_assets(), request("/"), options);
  EXPECT_FALSE(response.header("Content-Security-Policy").has_value());
  EXPECT_EQ(injected_scripts(response.body).size(), 1u);
}

struct InjectionCase {
  std::string html;
  std::string expected;
  friend std::ostream& operator<<(std::ostream& os, const InjectionCase& c) {
    return os << '"' << c.html << '"';
  }
};

class InjectionTest : public ::testing::TestWithParam<InjectionCase> {};

// "@" stands for the injected text. It goes after the first real head start tag, matched without
// regard to case and allowing attributes or a newline before '>'; a head tag inside a comment is
// skipped. Without a head it goes after the html start tag, else after the doctype, else at the
// very start. "<header>" does not count as a head.
TEST_P(InjectionTest, InsertsRightAfterTheHeadTag) {
  EXPECT_EQ(fw::inject_into_head(GetParam().html, "@"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Assets, InjectionTest,
    ::testing::Values(
        InjectionCase{"<!doctype html><html><head><title>", "<!doctype html><html><head>@<title>"},
        InjectionCase{"<HTML><HEAD lang=\"en\">a", "<HTML><HEAD lang=\"en\">@a"},
        InjectionCase{"<html><head\n>a", "<html><head\n>@a"},
        InjectionCase{"<!-- <head> --><html><head>a", "<!-- <head> --><html><head>@a"},
        // no head: the parser opens one for scripts that follow <html> or the doctype
        InjectionCase{"<html lang=en><body><header>h</header>",
                      "<html lang=en>@<body><header>h</header>"},
        InjectionCase{"<!DOCTYPE html><p>x", "<!DOCTYPE html>@<p>x"},
        InjectionCase{"<p>x", "@<p>x"}, InjectionCase{"", "@"}));

}  // namespace
