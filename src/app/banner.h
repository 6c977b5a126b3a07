// The five-line banner printed at the start of every run.
#pragma once

#include <ostream>
#include <string_view>

namespace portcheck {

/// Prints the banner with the built-in web address and hotline number.
void printBanner(std::ostream& out);

/// Prints the banner with the given contact texts, each centred in the 27-character field between
/// the "##" marks (an odd extra space goes after the text). A text longer than the field is printed
/// whole, pushing the closing marks to the right.
void printBanner(std::ostream& out, std::string_view webAddress, std::string_view hotlineNumber);

}  // namespace portcheck
