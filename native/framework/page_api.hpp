#pragma once

#include <string>
#include <string_view>

namespace fw {

// The script that gives every page its global object `window[global_name]` (an IIFE, injected
// before any page script): `core.invoke`, `core.convertFileSrc`, `event.listen`, `window.show`.
// Plugins add their own page interfaces to the same object with scripts of their own, so the
// object is left open. Safe to paste inside an inline <script> element.
std::string page_api_script(std::string_view global_name);

}  // namespace fw
