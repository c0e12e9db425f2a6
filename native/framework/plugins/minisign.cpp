/*
 * Parses minisign keys and signatures and checks a signature over bytes that arrive in pieces.
 * Parsing decodes the outer base64 and splits the result into lines. It then decodes the key or
 * signature line a second time and slices its fixed layout into the header's structs.
 * Verifier::start pairs a key and a signature whose ids match. update then feeds the bytes into a
 * BLAKE2b hash or into a buffer held whole. finish runs both checks once.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace fw::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init returns 0 on first success and 1 when libsodium is already set up, so only a
// negative result fails, and each entry point can call this.
Status ready() {
  if (sodium_init() < 0) return make_error("the signature library could not be initialised");
  return {};
}

// Four base64 characters yield at most three bytes, so size / 4 * 3 + 3 always leaves room: 56
// characters allow 45 bytes for a 42-byte key line. The whole text must be consumed, so anything
// after valid base64 is refused.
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
  // A final newline leaves text empty and ends the loop, so "a\nb\n" gives two lines, while an
  // empty line in the middle stays as an empty string and keeps later indices in place.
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

// The outer base64 wraps the whole file; the key and signature lines inside are base64 again and
// are decoded by the callers.
Result<std::vector<std::string>> decoded_lines(std::string_view encoded, std::string_view what) {
  auto bytes = from_base64(encoded, what);
  if (!bytes) return std::move(bytes).take_error();
  return lines_of(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// Copies exactly N bytes; callers check the decoded size first (42, 74 or 64) so the source holds
// them.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, const std::uint8_t* from) {
  std::copy(from, from + N, to.begin());
}

std::string too_large_for_whole_file(std::uint64_t max) {
  return "the package is signed in the whole-file form, which is checked only up to " +
         std::to_string(max) + " bytes, and it is larger";
}

}  // namespace

// hash serves only the prehashed form. message holds the file's bytes in the whole-file form, or
// the 64-byte digest after finish in the prehashed form. failed is set by an over-long update and
// by finish, after which both refuse.
struct Verifier::State {
  PublicKey key;
  Signature signature;
  std::uint64_t max_whole_file_bytes = 0;
  crypto_generichash_state hash{};
  std::vector<std::uint8_t> message;  // the whole-file form only
  bool failed = false;
};

Verifier::Verifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
Verifier::Verifier(Verifier&&) noexcept = default;
Verifier& Verifier::operator=(Verifier&&) noexcept = default;
Verifier::~Verifier() = default;

Result<Verifier> Verifier::start(const PublicKey& key, const Signature& signature,
                                 std::uint64_t max_whole_file_bytes) {
  if (auto ok = ready(); !ok) return std::move(ok).take_error();
  if (signature.key_id != key.key_id)
    return make_error("the signature was made with the key " + key_id_text(signature.key_id) +
                      ", not with the configured key " + key_id_text(key.key_id));
  auto state = std::make_unique<State>();
  state->key = key;
  state->signature = signature;
  state->max_whole_file_bytes = max_whole_file_bytes;
  if (signature.prehashed)
    crypto_generichash_init(&state->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  return Verifier(std::move(state));
}

Status Verifier::expect_size(std::uint64_t total) const {
  if (!state_->signature.prehashed && total > state_->max_whole_file_bytes)
    return make_error(too_large_for_whole_file(state_->max_whole_file_bytes));
  return {};
}

Status Verifier::update(std::string_view bytes) {
  State& s = *state_;
  if (s.failed) return make_error("the signature check has already failed");
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (s.signature.prehashed) {
    crypto_generichash_update(&s.hash, data, bytes.size());
    return {};
  }
  // message.size() never exceeds the bound, so the subtraction cannot wrap. With 64 MiB allowed
  // and 60 MiB held, a 5 MiB piece is refused because only 4 MiB remain, and the held bytes are
  // released.
  if (bytes.size() > s.max_whole_file_bytes - s.message.size()) {
    s.failed = true;
    s.message = {};
    return make_error(too_large_for_whole_file(s.max_whole_file_bytes));
  }
  s.message.insert(s.message.end(), data, data + bytes.size());
  return {};
}

Status Verifier::finish() {
  State& s = *state_;
  if (s.failed) return make_error("the signature check has already failed");
  // Set before checking, so a second call is refused even after success and the hash is never
  // finalised twice.
  s.failed = true;  // a verifier checks once
  if (s.signature.prehashed) {
    // In the prehashed form the signed message is the digest, placed in message so the one verify
    // call below serves both forms.
    s.message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&s.hash, s.message.data(), s.message.size());
  }
  if (crypto_sign_verify_detached(s.signature.signature.data(), s.message.data(), s.message.size(),
                                  s.key.key.data()) != 0)
    return make_error("the signature does not match the file");
  // The global signature covers the 64 signature bytes followed by the trusted comment's text, so
  // changing the comment fails this second check.
  std::vector<std::uint8_t> global(s.signature.signature.begin(), s.signature.signature.end());
  global.insert(global.end(), s.signature.trusted_comment.begin(),
                s.signature.trusted_comment.end());
  if (crypto_sign_verify_detached(s.signature.global_signature.data(), global.data(), global.size(),
                                  s.key.key.data()) != 0)
    return make_error("the signature's trusted comment has been altered");
  return {};
}

Result<PublicKey> parse_public_key(std::string_view encoded) {
  if (auto ok = ready(); !ok) return std::move(ok).take_error();
  if (encoded.empty()) return make_error("no public key is configured");
  auto lines = decoded_lines(encoded, "the public key");
  if (!lines) return std::move(lines).take_error();
  if (lines->size() < 2 || !(*lines)[0].starts_with(kUntrusted))
    return make_error("the public key is not a minisign public-key file");
  auto key = from_base64((*lines)[1], "the public key's key line");
  if (!key) return std::move(key).take_error();
  // A key line decodes to two algorithm bytes, an 8-byte id and a 32-byte Ed25519 key, hence the
  // offsets 2 and 10 below.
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
  // A signature line is two algorithm bytes, an 8-byte id and 64 signature bytes; "ED" marks the
  // prehashed form.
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
  // Two uppercase hex digits plus the terminator; printing the bytes last to first gives 16
  // digits.
  char digits[3];
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    std::snprintf(digits, sizeof digits, "%02X", *it);
    text += digits;
  }
  return text;
}

}  // namespace fw::minisign
