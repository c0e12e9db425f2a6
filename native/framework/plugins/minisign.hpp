#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/result.hpp"

// Verification of minisign signatures: a public key and a signature, each given as the base64 of
// the file minisign writes, checked over a file with both of minisign's forms (the whole file
// signed, "Ed", or its BLAKE2b-512 hash, "ED") and with the trusted comment's own signature.
namespace fw::minisign {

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
// Checks `file` against `signature` made by `key`; the error says which check failed.
Status verify_file(const PublicKey& key, const Signature& signature,
                   const std::filesystem::path& file);

}  // namespace fw::minisign
