// The envelope the Windows clipboard's "HTML Format" wants around an HTML fragment.
#pragma once

#include <string>

namespace ambrel {

// Header lines with 10-digit byte offsets, then the fragment between its markers.
std::string cf_html(const std::string& fragment);
// A whole UTF-8 HTML document around a fragment (what text/html readers expect).
std::string html_document(const std::string& fragment);

}  // namespace ambrel
