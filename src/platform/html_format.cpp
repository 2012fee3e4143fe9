#include "platform/html_format.h"

#include "core/text.h"

namespace ambrel {

std::string cf_html(const std::string& fragment) {
    static const std::string before = "<html><body>\r\n<!--StartFragment-->";
    static const std::string after = "<!--EndFragment-->\r\n</body></html>";
    const std::size_t header = 105;  // "Version:0.9\r\n" + 4 x ("Name:" + 10 digits + "\r\n")
    std::size_t start_fragment = header + before.size();
    std::size_t end_fragment = start_fragment + fragment.size();
    std::size_t end_html = end_fragment + after.size();
    std::string out = "Version:0.9\r\n";
    out += strf("StartHTML:%010zu\r\n", header);
    out += strf("EndHTML:%010zu\r\n", end_html);
    out += strf("StartFragment:%010zu\r\n", start_fragment);
    out += strf("EndFragment:%010zu\r\n", end_fragment);
    return out + before + fragment + after;
}

std::string html_document(const std::string& fragment) {
    return "<html><head><meta charset=\"utf-8\"></head><body>" + fragment + "</body></html>";
}

}  // namespace ambrel
