/*
 * Checks the content-security-policy helpers: turning a policy into its header text, building hash
 * and nonce sources for inline scripts, and merging extra script sources into a policy. Each test
 * builds a policy literally and compares the rendered string, so the order of directives and
 * sources is checked too.
 */
#include "framework/csp.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <set>
#include <string>

namespace {

// Directives are joined with "; " and sources with single spaces, in the order given. A directive
// with no sources, like upgrade-insecure-requests, renders as its name alone, and an empty policy
// renders as an empty string.
TEST(Csp, RendersDirectivesAndSourcesInTheGivenOrder) {
  const fw::CspPolicy policy{
      {"default-src", {"'self'", "blob:", "data:"}},
      {"script-src", {"'self'"}},
      {"connect-src", {"'self'", "http://127.0.0.1:1420", "ws://127.0.0.1:1420"}},
      {"img-src", {"'self'"}},
      {"upgrade-insecure-requests", {}}};
  EXPECT_EQ(fw::render_csp(policy),
            "default-src 'self' blob: data:; script-src 'self'; connect-src 'self' "
            "http://127.0.0.1:1420 ws://127.0.0.1:1420; img-src 'self'; upgrade-insecure-requests");
  EXPECT_EQ(fw::render_csp({}), "");
}

// The digests are fixed expected values. The third check shows that one trailing space changes the
// hash, so the text must be hashed exactly as served.
TEST(Csp, HashMatchesTheKnownDigestOfTheExactText) {
  EXPECT_EQ(fw::csp_hash("alert('Hello, world.');"),
            "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='");
  EXPECT_EQ(fw::csp_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_NE(fw::csp_hash("alert('Hello, world.');"), fw::csp_hash("alert('Hello, world.'); "));
}

TEST(Csp, NoncesAreFreshBase64OfAtLeast128Bits) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const auto nonce = fw::csp_nonce();
    ASSERT_TRUE(nonce.ok()) << nonce.error();
    unsigned char decoded[64];
    const int length =
        EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(nonce->data()),
                        static_cast<int>(nonce->size()));
    // EVP_DecodeBlock returns a byte count, so multiplying by 8 gives bits: 16 decoded bytes reach
    // the 128.
    EXPECT_GE(length * 8, 128) << *nonce;
    seen.insert(*nonce);
  }
  // Fifty distinct entries in the set means no nonce repeated over fifty calls.
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_EQ(fw::csp_nonce_source("abc"), "'nonce-abc'");
}

// 'sha256-a', already in script-src, is not added a second time; the new sources follow the
// existing ones.
TEST(Csp, AddsScriptSourcesAfterTheApplicationsOwn) {
  const fw::CspPolicy policy{{"default-src", {"'self'"}},
                             {"script-src", {"'self'", "'sha256-a'"}},
                             {"style-src", {"'self'"}}};
  const auto added = fw::add_script_sources(policy, {"'sha256-a'", "'sha256-b'", "'nonce-n'"});
  EXPECT_EQ(
      fw::render_csp(added),
      "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b' 'nonce-n'; style-src 'self'");
}

// Without script-src, the new directive starts as a copy of default-src and is appended last; with
// neither directive, it holds only the added sources.
TEST(Csp, MissingScriptSrcStartsFromDefaultSrcSoNothingNarrows) {
  const auto from_default = fw::add_script_sources(
      {{"default-src", {"'self'", "blob:"}}, {"img-src", {"data:"}}}, {"'nonce-n'"});
  EXPECT_EQ(fw::render_csp(from_default),
            "default-src 'self' blob:; img-src data:; script-src 'self' blob: 'nonce-n'");
  EXPECT_EQ(fw::render_csp(fw::add_script_sources({{"img-src", {"data:"}}}, {"'nonce-n'"})),
            "img-src data:; script-src 'nonce-n'");
}

}  // namespace
