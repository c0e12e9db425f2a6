/*
 * Builds the web view's answers for the embedded interface files. serve_page checks the method,
 * finds the target through resolve_asset and, for HTML documents, places nonce-tagged init scripts
 * in the head and adds their hashes and the nonce to the policy's script sources. after_start_tag
 * and has_at give a case-insensitive scan for a start tag that skips comments, and
 * inject_into_head uses it to find the insertion point. inline_script_text escapes each script
 * before it is both injected and hashed, so the hash matches the injected bytes. Every answer,
 * error answers included, passes through set_common_headers.
 */
#include "asset_handler.hpp"

#include <algorithm>
#include <optional>

namespace fw {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` holds `lower` (lower-case) at `at`, ignoring ASCII case.
bool has_at(std::string_view text, std::size_t at, std::string_view lower) {
  // Written as two comparisons so that at + lower.size() cannot overflow. An `at` past the end, as
  // when '<' is the last character, gives false.
  if (text.size() < at || text.size() - at < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i)
    if (ascii_lower(text[at + i]) != lower[i]) return false;
  return true;
}

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The position just after the ">" of the first start tag named `lower_name`, outside comments.
std::optional<std::size_t> after_start_tag(std::string_view html, std::string_view lower_name) {
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    // A comment is skipped whole, so a tag name inside it is never matched. An unclosed comment
    // means no tag is found at all.
    if (has_at(html, i, "<!--")) {
      const auto end = html.find("-->", i + 4);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 3;
      continue;
    }
    const std::size_t after_name = i + 1 + lower_name.size();
    // The name must be followed by '>', '/' or whitespace, so "<header>" is not taken for
    // "<head>". A name that ends the text is not a tag.
    if (has_at(html, i + 1, lower_name) && after_name < html.size() &&
        (html[after_name] == '>' || html[after_name] == '/' || is_html_space(html[after_name]))) {
      const auto close = html.find('>', after_name);
      if (close == std::string_view::npos) return std::nullopt;
      return close + 1;
    }
    ++i;
  }
  return std::nullopt;
}

void set_common_headers(http::Response& response) {
  response.set("Cache-Control", "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  // A page of another local port in the same browser must not frame the application and click
  // through it; this covers browsers that ignore the policy's frame-ancestors.
  response.set("X-Frame-Options", "DENY");
}

http::Response plain_error(int status, std::string text) {
  auto response = http::text_response(status, std::move(text));
  set_common_headers(response);
  return response;
}

}  // namespace

std::string inline_script_text(std::string_view script) {
  std::string out;
  out.reserve(script.size());
  for (std::size_t i = 0; i < script.size(); ++i) {
    // The check ignores case. "a</script>" becomes "a\x3C/script>", "</SCRIPT" is escaped too, and
    // any other '<' is copied as is.
    if (script[i] == '<' && (has_at(script, i + 1, "/script") || has_at(script, i + 1, "!--")))
      out += "\\x3C";
    else
      out += script[i];
  }
  return out;
}

std::string inject_into_head(std::string_view html, std::string_view markup) {
  // Stays 0 when none of the three tags is found, so the markup goes at the very start. For
  // "<!DOCTYPE html>" the name is followed by a space, and the position after its '>' is used.
  std::size_t at = 0;
  if (const auto head = after_start_tag(html, "head"))
    at = *head;
  else if (const auto root = after_start_tag(html, "html"))
    at = *root;
  else if (const auto doctype = after_start_tag(html, "!doctype"))
    at = *doctype;
  std::string out;
  out.reserve(html.size() + markup.size());
  out.append(html.substr(0, at));
  out.append(markup);
  out.append(html.substr(at));
  return out;
}

http::Response serve_page(const AssetTable& table, const http::Request& request,
                          const PageOptions& options) {
  // HEAD follows the GET path up to the last step, where the body is cleared, so its headers,
  // Content-Type included, match the GET answer.
  const bool head_only = request.method == "HEAD";
  if (!head_only && request.method != "GET") {
    auto response = plain_error(405, "method not allowed");
    response.set("Allow", "GET, HEAD");
    return response;
  }

  auto found = resolve_asset(table, request.target);
  if (!found) return plain_error(404, found.error());

  http::Response response;
  response.set("Content-Type", found->mime_type);
  set_common_headers(response);

  // starts_with lets a charset parameter follow the type, as in "text/html; charset=utf-8".
  if (found->mime_type.starts_with("text/html")) {
    // Each answer gets a new nonce. When none can be made the answer is a 500, and no page is
    // sent.
    auto nonce = csp_nonce();
    if (!nonce) return plain_error(500, nonce.error());
    std::string markup;
    std::vector<std::string> sources;
    for (const auto& script : options.init_scripts) {
      const std::string text = inline_script_text(script);
      markup += "<script nonce=\"" + *nonce + "\">" + text + "</script>";
      // The hash is taken of the escaped text, which is exactly the bytes placed between the
      // script tags.
      sources.push_back(csp_hash(text));
    }
    // The nonce source is added after the hashes, so script-src also admits any script element
    // that carries this answer's nonce.
    sources.push_back(csp_nonce_source(*nonce));
    response.body = inject_into_head(found->bytes, markup);
    // With an empty policy no Content-Security-Policy header is sent, though the injected scripts
    // still carry the nonce attribute.
    if (!options.csp.empty())
      response.set("Content-Security-Policy", render_csp(add_script_sources(options.csp, sources)));
  } else {
    // Only non-HTML answers can become cacheable. The prefix is tested on the resolved asset path,
    // so "/assets/" matches "/assets/app.js", and this header replaces the no-store set earlier.
    if (std::any_of(options.immutable_prefixes.begin(), options.immutable_prefixes.end(),
                    [&](const std::string& prefix) { return found->path.starts_with(prefix); }))
      response.set("Cache-Control", "public, max-age=31536000, immutable");
    response.body = std::move(found->bytes);
  }
  if (head_only) response.body.clear();
  return response;
}

}  // namespace fw
