// Line ends as the program speaks them ("\r\n", as Windows does) and as X11 and Wayland programs do ("\n").
#pragma once

#include <string>

namespace ambrel {

std::string crlf_to_lf(const std::string& s);
std::string lf_to_crlf(const std::string& s);  // a "\r\n" already there stays as it is

}  // namespace ambrel
