// The bar's notice for learned words and the Dictionary line of one learned item.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ambrel::learning {

inline constexpr std::size_t NOTICE_MAX = 21;  // the longest notice the bar shows

// "Learned: " and the first name, cut to fit the bar ("Learned: Kestrafin H…").
std::string notice_text(const std::vector<std::string>& names);
// "Kestrafin = Kester fin", or the spelling alone when heard as is empty or differs only in case.
std::string dictionary_line(std::string_view spelling, std::string_view heard_as);

}  // namespace ambrel::learning
