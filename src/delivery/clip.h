// Text on the clipboard, and for a dictated list also real list markup (HTML), so that word
// processors build a live list while plain editors still get the text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace ambrel {

struct DictatedList {
    std::vector<std::string> lead;   // the lines before the first item
    std::vector<std::string> items;  // item texts, trimmed
    bool ordered = false;            // the first item is numbered
};

// A dictated list: two or more item lines in one unbroken run that ends at the last line.
std::optional<DictatedList> split_list(const std::string& text);
// <p> lead lines, then <ol> or <ul> of <li> items; & < > escaped.
std::string list_html(const std::vector<std::string>& lead, const std::vector<std::string>& items, bool ordered);
std::string escape_html(const std::string& s);

// Plain text always, the HTML fragment when given, the private mark when asked.
// Throws ClipboardBusy when the clipboard stays locked, std::runtime_error when a format cannot be set.
void copy(Clipboard& clipboard, const std::string& text, const std::optional<std::string>& html = std::nullopt,
          int tries = 10, bool private_mark = false);

}  // namespace ambrel
