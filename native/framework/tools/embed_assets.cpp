// Build-time generator: compiles every file of a folder into a C++ source holding an asset table
// (see framework/assets.hpp), each file compressed as one Brotli stream.
//
//   embed_assets --dir DIR --symbol NAME --cpp OUT.cpp --hpp OUT.hpp [--quality Q]
//
// NAME may be qualified ("ns::name"). The output depends only on the files' paths and bytes (paths
// are sorted, nothing of the machine is written), and a file whose new text equals the old one is
// left untouched, so an unchanged interface costs no recompilation.

#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Measured on an interface build of 9.5 MB (an 8 MB source map included): quality 9 compresses it
// in under 2 s and comes within 10 % of the smallest output; 10 takes 9 s and 11 takes 23 s.
constexpr int kDefaultQuality = 9;

struct Options {
  fs::path dir;
  std::string symbol;
  fs::path cpp;
  fs::path hpp;
  int quality = kDefaultQuality;
};

struct Asset {
  std::string key;  // "/" + path relative to the folder, with "/" separators
  fs::path file;
  std::size_t plain_size = 0;
  std::string brotli;
};

// Any failure ends the program with a message; workers' failures travel back through their futures.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

bool is_identifier(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// Splits "a::b::name" into the namespace "a::b" and "name"; fails on anything but identifiers.
std::pair<std::string, std::string> split_symbol(const std::string& symbol) {
  const auto last = symbol.rfind("::");
  std::string ns = last == std::string::npos ? "" : symbol.substr(0, last);
  std::string name = last == std::string::npos ? symbol : symbol.substr(last + 2);
  if (!is_identifier(name)) fail("not a C++ name: " + symbol);
  std::size_t start = 0;
  while (!ns.empty() && start <= ns.size()) {
    const auto end = std::min(ns.find("::", start), ns.size());
    if (!is_identifier(std::string_view(ns).substr(start, end - start)))
      fail("not a C++ name: " + symbol);
    start = end + 2;
  }
  return {ns, name};
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) fail("missing value after " + std::string(arg));
    const std::string value = argv[++i];
    if (arg == "--dir")
      options.dir = value;
    else if (arg == "--symbol")
      options.symbol = value;
    else if (arg == "--cpp")
      options.cpp = value;
    else if (arg == "--hpp")
      options.hpp = value;
    else if (arg == "--quality")
      options.quality = std::stoi(value);
    else
      fail("unknown option " + std::string(arg));
  }
  if (options.dir.empty() || options.symbol.empty() || options.cpp.empty() || options.hpp.empty())
    fail("usage: embed_assets --dir DIR --symbol NAME --cpp OUT.cpp --hpp OUT.hpp [--quality Q]");
  if (options.quality < BROTLI_MIN_QUALITY || options.quality > BROTLI_MAX_QUALITY)
    fail("quality must be between 0 and 11");
  return options;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail("cannot read " + path.string());
  return bytes;
}

std::string compress(const std::string& plain, int quality, const fs::path& file) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  if (out.empty()) fail("too large to compress: " + file.string());
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    fail("compression failed: " + file.string());
  out.resize(size);
  return out;
}

std::vector<Asset> collect(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) fail("not a folder: " + dir.string());
  std::vector<Asset> assets;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    Asset asset;
    asset.file = it->path();
    asset.key = "/" + it->path().lexically_relative(dir).generic_string();
    assets.push_back(std::move(asset));
  }
  if (ec) fail("cannot list " + dir.string() + ": " + ec.message());
  std::sort(assets.begin(), assets.end(),
            [](const Asset& a, const Asset& b) { return a.key < b.key; });
  return assets;
}

// A C++ string literal for arbitrary bytes: compilers read a megabyte of it several times faster
// than the same bytes as a list of numbers. Octal escapes always take three digits, so a digit
// that follows one is never read as part of it; "?" is escaped to keep trigraphs out.
void append_literal(std::string& out, std::string_view bytes, std::string_view indent) {
  constexpr std::size_t kLineWidth = 96;
  std::string line;
  const auto flush = [&] {
    out += indent;
    out += '"';
    out += line;
    out += "\"\n";
    line.clear();
  };
  for (const unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      line += static_cast<char>(c);
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      line += escape;
    }
    if (line.size() >= kLineWidth) flush();
  }
  if (!line.empty() || bytes.empty()) flush();
}

std::string quote(std::string_view text) {
  std::string out;
  append_literal(out, text, "");
  out.pop_back();  // the line feed
  return out;
}

std::string header_text(const std::string& ns, const std::string& name) {
  std::ostringstream out;
  out << "// Generated by embed_assets; do not edit.\n"
      << "#pragma once\n\n"
      << "#include \"framework/assets.hpp\"\n\n";
  if (!ns.empty()) out << "namespace " << ns << " {\n\n";
  out << "// The embedded files, keyed by \"/\" + path.\n"
      << "const fw::AssetTable& " << name << "();\n";
  if (!ns.empty()) out << "\n}  // namespace " << ns << "\n";
  return out.str();
}

std::string source_text(const std::string& ns, const std::string& name, const std::string& header,
                        const std::vector<Asset>& assets) {
  std::string out;
  out += "// Generated by embed_assets; do not edit.\n";
  out += "#include \"" + header + "\"\n\n";
  out += "namespace {\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out += "// " + quote(assets[i].key) + ": " + std::to_string(assets[i].plain_size) + " bytes, " +
           std::to_string(assets[i].brotli.size()) + " compressed\n";
    out += "constexpr char kAsset" + std::to_string(i) + "[] =\n";
    append_literal(out, assets[i].brotli, "    ");
    out.insert(out.size() - 1, ";");
  }
  if (!assets.empty()) {
    out += "\nconstexpr fw::AssetEntry kEntries[] = {\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
      const std::string array = "kAsset" + std::to_string(i);
      out += "    {" + quote(assets[i].key) + ", {" + array + ", sizeof " + array + " - 1}},\n";
    }
    out += "};\n";
  }
  out += "\n}  // namespace\n\n";
  if (!ns.empty()) out += "namespace " + ns + " {\n\n";
  out += "const fw::AssetTable& " + name + "() {\n";
  out += assets.empty() ? "  static const fw::AssetTable table;\n"
                        : "  static const fw::AssetTable table(kEntries);\n";
  out += "  return table;\n}\n";
  if (!ns.empty()) out += "\n}  // namespace " + ns + "\n";
  return out;
}

// Replaces `path` only when its text changes, through a temporary file so that an interrupted
// build never leaves half a source behind.
void write_if_changed(const fs::path& path, const std::string& text) {
  std::error_code ec;
  if (fs::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (old == text) return;
  }
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  fs::path temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out.flush()) fail("cannot write " + temp.string());
  }
  fs::rename(temp, path, ec);
  if (ec) fail("cannot replace " + path.string() + ": " + ec.message());
}

void compress_all(std::vector<Asset>& assets, int quality) {
  // Files compress independently; the largest one (a source map) sets the pace.
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i; (i = next++) < assets.size();) {
      const std::string plain = read_file(assets[i].file);
      assets[i].plain_size = plain.size();
      assets[i].brotli = compress(plain, quality, assets[i].file);
    }
  };
  const std::size_t workers =
      std::min<std::size_t>(assets.size(), std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::future<void>> jobs;
  for (std::size_t i = 0; i < workers; ++i) jobs.push_back(std::async(std::launch::async, work));
  std::exception_ptr first_failure;
  for (auto& job : jobs) {
    try {
      job.get();
    } catch (...) {
      if (!first_failure) first_failure = std::current_exception();
    }
  }
  if (first_failure) std::rethrow_exception(first_failure);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = parse_options(argc, argv);
    const auto [ns, name] = split_symbol(options.symbol);
    std::vector<Asset> assets = collect(options.dir);
    compress_all(assets, options.quality);
    write_if_changed(options.hpp, header_text(ns, name));
    write_if_changed(options.cpp, source_text(ns, name, options.hpp.filename().string(), assets));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "embed_assets: %s\n", e.what());
    return 1;
  }
}
