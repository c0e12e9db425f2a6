/*
 * Builds Content-Security-Policy text: render_csp joins directives, csp_nonce and csp_hash produce
 * script sources, and add_script_sources inserts sources into a policy.
 */
#include "csp.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>

namespace fw {
namespace {

constexpr int kNonceBytes = 18;

std::string base64(const unsigned char* data, std::size_t size) {
  // Base64 of n bytes takes 4 × ceil(n/3) characters: 18 nonce bytes give 24 and a 32-byte SHA-256
  // digest gives 44. The string is then cut to the length EVP_EncodeBlock reports.
  std::string out(4 * ((size + 2) / 3), '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace

// Example: default-src 'self' and img-src 'self' data: render as "default-src 'self'; img-src
// 'self' data:". A directive without sources renders as its bare name.
std::string render_csp(const CspPolicy& policy) {
  std::string out;
  for (const auto& directive : policy) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

Result<std::string> csp_nonce() {
  std::array<unsigned char, kNonceBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    return make_error("the random generator failed to produce a nonce");
  return base64(bytes.data(), bytes.size());
}

std::string csp_hash(std::string_view script) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(script.data(), script.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return "'sha256-" + base64(digest.data(), length) + "'";
}

std::string csp_nonce_source(std::string_view nonce) {
  return "'nonce-" + std::string(nonce) + "'";
}

CspPolicy add_script_sources(CspPolicy policy, const std::vector<std::string>& sources) {
  const auto named = [&](std::string_view name) {
    return std::find_if(policy.begin(), policy.end(),
                        [&](const CspDirective& d) { return d.name == name; });
  };
  auto script = named("script-src");
  // A new script-src overrides default-src for scripts, so it starts with default-src's sources to
  // keep what was already allowed. The iterator is taken again because push_back may move the
  // elements.
  if (script == policy.end()) {
    const auto fallback = named("default-src");
    CspDirective created{"script-src", {}};
    if (fallback != policy.end()) created.sources = fallback->sources;
    policy.push_back(std::move(created));
    script = std::prev(policy.end());
  }
  for (const auto& source : sources)
    if (std::find(script->sources.begin(), script->sources.end(), source) == script->sources.end())
      script->sources.push_back(source);
  return policy;
}

}  // namespace fw
