#include "minisign.hpp"

#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "framework/log.hpp"

namespace fw::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

Status ready() {
  if (sodium_init() < 0) return make_error("the signature library could not be initialised");
  return {};
}

Result<std::vector<std::uint8_t>> from_base64(std::string_view text, std::string_view what) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return make_error(std::string(what) + " is not valid base64");
  out.resize(length);
  return out;
}

// The file's lines without their line ends; minisign also accepts CR LF.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string line(text.substr(0, end));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

Result<std::vector<std::string>> decoded_lines(std::string_view encoded, std::string_view what) {
  auto bytes = from_base64(encoded, what);
  if (!bytes) return std::move(bytes).take_error();
  return lines_of(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, const std::uint8_t* from) {
  std::copy(from, from + N, to.begin());
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

Result<std::vector<std::uint8_t>> file_message(const std::filesystem::path& file, bool prehashed) {
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(file.c_str(), "rb"));
  if (!in) return make_error("cannot read " + log::quoted(file));
  std::vector<std::uint8_t> message;
  crypto_generichash_state hash;
  crypto_generichash_init(&hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<std::uint8_t> chunk(64 * 1024);
  while (true) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), in.get());
    if (got > 0) {
      if (prehashed)
        crypto_generichash_update(&hash, chunk.data(), got);
      else
        message.insert(message.end(), chunk.begin(), chunk.begin() + static_cast<long>(got));
    }
    if (got < chunk.size()) break;
  }
  if (std::ferror(in.get())) return make_error("cannot read " + log::quoted(file));
  if (prehashed) {
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&hash, message.data(), message.size());
  }
  return message;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view encoded) {
  if (auto ok = ready(); !ok) return std::move(ok).take_error();
  if (encoded.empty()) return make_error("no public key is configured");
  auto lines = decoded_lines(encoded, "the public key");
  if (!lines) return std::move(lines).take_error();
  if (lines->size() < 2 || !(*lines)[0].starts_with(kUntrusted))
    return make_error("the public key is not a minisign public-key file");
  auto key = from_base64((*lines)[1], "the public key's key line");
  if (!key) return std::move(key).take_error();
  if (key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd')
    return make_error("the public key is not a minisign Ed25519 key");
  PublicKey out;
  copy_into(out.key_id, key->data() + 2);
  copy_into(out.key, key->data() + 10);
  return out;
}

Result<Signature> parse_signature(std::string_view encoded) {
  if (auto ok = ready(); !ok) return std::move(ok).take_error();
  auto lines = decoded_lines(encoded, "the signature");
  if (!lines) return std::move(lines).take_error();
  if (lines->size() < 4 || !(*lines)[0].starts_with(kUntrusted) ||
      !(*lines)[2].starts_with(kTrusted))
    return make_error("the signature is not a minisign signature file");
  auto signature = from_base64((*lines)[1], "the signature line");
  if (!signature) return std::move(signature).take_error();
  if (signature->size() != 74 || (*signature)[0] != 'E' ||
      ((*signature)[1] != 'd' && (*signature)[1] != 'D'))
    return make_error("the signature uses an unknown algorithm");
  auto global = from_base64((*lines)[3], "the trusted comment's signature");
  if (!global) return std::move(global).take_error();
  if (global->size() != 64) return make_error("the trusted comment's signature has a wrong size");
  Signature out;
  out.prehashed = (*signature)[1] == 'D';
  copy_into(out.key_id, signature->data() + 2);
  copy_into(out.signature, signature->data() + 10);
  out.trusted_comment = (*lines)[2].substr(kTrusted.size());
  copy_into(out.global_signature, global->data());
  return out;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  // minisign prints the id as a little-endian 64-bit number.
  std::string text;
  char digits[3];
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    std::snprintf(digits, sizeof digits, "%02X", *it);
    text += digits;
  }
  return text;
}

Status verify_file(const PublicKey& key, const Signature& signature,
                   const std::filesystem::path& file) {
  if (auto ok = ready(); !ok) return ok;
  if (signature.key_id != key.key_id)
    return make_error("the signature was made with the key " + key_id_text(signature.key_id) +
                      ", not with the configured key " + key_id_text(key.key_id));
  auto message = file_message(file, signature.prehashed);
  if (!message) return std::move(message).take_error();
  if (crypto_sign_verify_detached(signature.signature.data(), message->data(), message->size(),
                                  key.key.data()) != 0)
    return make_error("the signature does not match the file");
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return make_error("the signature's trusted comment has been altered");
  return {};
}

}  // namespace fw::minisign
