#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

// The content-security policy of the documents the framework serves. The application supplies the
// directives; the framework adds what its own injected scripts need (their hashes and a nonce that
// is new for every document).
namespace fw {

struct CspDirective {
  std::string name;                  // "default-src", "script-src", ...
  std::vector<std::string> sources;  // "'self'", "blob:", "https://example.org", ...
};

// Directives in the order they are rendered.
using CspPolicy = std::vector<CspDirective>;

// "name source source; name source": directives in order, each followed by its sources in order.
std::string render_csp(const CspPolicy& policy);

// A fresh nonce: 144 random bits from the system's generator, base64 (24 characters).
Result<std::string> csp_nonce();

// The source that allows an inline script with exactly this text: "'sha256-<base64>'".
std::string csp_hash(std::string_view script);

// The source that allows elements carrying nonce="<nonce>": "'nonce-<nonce>'".
std::string csp_nonce_source(std::string_view nonce);

// Appends `sources` (skipping ones already present) to script-src. A policy without script-src
// gets one, appended at the end, that starts from default-src's sources: scripts fall back to
// default-src, so a script-src holding only the additions would narrow the policy.
CspPolicy add_script_sources(CspPolicy policy, const std::vector<std::string>& sources);

}  // namespace fw
