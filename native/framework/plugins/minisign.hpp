#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/result.hpp"

// Verification of minisign signatures: a public key and a signature, each given as the base64 of
// the file minisign writes, checked over a file's bytes with both of minisign's forms (the whole
// file signed, "Ed", or its BLAKE2b-512 hash, "ED") and with the trusted comment's own signature.
namespace fw::minisign {

// The largest message checked in the whole-file form ("Ed"). That form signs the bytes themselves,
// so checking it holds all of them in memory; minisign signs the hash instead by default, and a
// package signed the old way stays checkable up to a size any desktop spares without notice,
// while a large one can no longer make the check take hundreds of megabytes.
inline constexpr std::uint64_t kMaxWholeFileBytes = 64ull * 1024 * 1024;

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// `encoded`: base64 of a public-key file (a comment line, then the key line).
Result<PublicKey> parse_public_key(std::string_view encoded);
// `encoded`: base64 of a signature file (untrusted comment, signature, trusted comment, global
// signature).
Result<Signature> parse_signature(std::string_view encoded);
// The key id as minisign prints it.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);
// A signature checked over bytes as they arrive, so that a download is verified while it is
// written instead of being read again afterwards.
class Verifier {
 public:
  // Refused when the signature was made with another key than `key`. `max_whole_file_bytes`
  // bounds what the whole-file form may hold.
  static Result<Verifier> start(const PublicKey& key, const Signature& signature,
                                std::uint64_t max_whole_file_bytes = kMaxWholeFileBytes);
  Verifier(Verifier&&) noexcept;
  Verifier& operator=(Verifier&&) noexcept;
  ~Verifier();

  // Refuses at once a message of `total` bytes that the form cannot check.
  Status expect_size(std::uint64_t total) const;
  // The next bytes; refused once the whole-file form would hold more than its bound.
  Status update(std::string_view bytes);
  // Checks the signature over everything given, then its trusted comment.
  Status finish();

 private:
  struct State;
  explicit Verifier(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace fw::minisign
