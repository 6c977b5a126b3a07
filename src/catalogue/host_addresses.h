// The catalogue's host addresses, set at build time; only the catalogue reads them.
#pragma once

#include <string_view>

namespace portcheck {

extern const std::string_view kVosnaHostNewAddress;
extern const std::string_view kVosnaHostAltAddress;
extern const std::string_view kMerbServerAddress;

}  // namespace portcheck
