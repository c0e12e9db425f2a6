#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "assets.hpp"
#include "csp.hpp"
#include "http.hpp"

// Answers the web view's requests for the interface's documents and files from the embedded
// asset table. Pure: the loopback server hands it a request and sends back what it returns.
namespace fw {

struct PageOptions {
  // Applied to every HTML answer, with the init scripts' hashes and the document's nonce added
  // to script-src. Empty: no policy header at all.
  CspPolicy csp;
  // Scripts that must run before any script of the document (the page's global interfaces), in
  // this order.
  std::vector<std::string> init_scripts;
  // Non-document assets under these path prefixes are answered as cacheable for good; every
  // other answer must not be stored.
  std::vector<std::string> immutable_prefixes;
};

// GET or HEAD (405 otherwise) of `request.target`, looked up with the fall-backs of
// `resolve_asset` (404 only when even "/index.html" is missing). An HTML answer gets the init
// scripts, each as <script nonce="..."> right after its opening <head> tag, and the
// Content-Security-Policy header; the nonce is new for every answer. Every answer carries
// Content-Type, "Cache-Control: no-store", "X-Content-Type-Options: nosniff" (so that the
// document answered for a missing script path is refused as a script) and
// "X-Frame-Options: DENY". A HEAD answer has the
// headers of the GET answer and an empty body.
http::Response serve_page(const AssetTable& table, const http::Request& request,
                          const PageOptions& options);

// The text an init script is injected with (and hashed as): the script with every "<" that would
// start "</script" or "<!--" written as the escape "\x3C", so that the script cannot end its own
// element early. Meaning is kept inside strings, templates, regular expressions and comments.
std::string inline_script_text(std::string_view script);

// `html` with `markup` inserted right after the opening <head> tag; without one, after the
// <html> tag (the parser then opens the head itself), else after the doctype, else at the start.
std::string inject_into_head(std::string_view html, std::string_view markup);

}  // namespace fw
