#include "app/banner.h"

#include <string>

#include "report/texts.h"

namespace portcheck {
namespace {

constexpr std::size_t kFieldWidth = 27;

void printFramedLine(std::ostream& out, std::string_view text) {
    const std::size_t freeSpace = text.size() < kFieldWidth ? kFieldWidth - text.size() : 0;
    const std::size_t before = freeSpace / 2;
    out << "   ##" << std::string(before, ' ') << text << std::string(freeSpace - before, ' ')
        << "##\n";
}

}  // namespace

void printBanner(std::ostream& out) {
    printBanner(out, kWebAddress, kHotlineNumber);
}

void printBanner(std::ostream& out, std::string_view webAddress, std::string_view hotlineNumber) {
    out << "   ###############################\n";
    out << "   ##  quirn AG SSL/TLS tester  ##\n";
    printFramedLine(out, webAddress);
    printFramedLine(out, "Hotline: " + std::string(hotlineNumber));
    out << "   ###############################\n\n";
}

}  // namespace portcheck
