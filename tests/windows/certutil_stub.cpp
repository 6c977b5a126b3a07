// Stands in for Windows' certutil.exe in the tests of collect.cmd (Wine's certutil does nothing):
// "-hashfile FILE SHA256" prints the file's SHA-256 in certutil's layout (a title line, the digest
// in lower-case hex, a line that says it completed), and "-encodehex IN OUT 12" writes IN's bytes
// as plain hex (format 12, hex without spaces) to OUT, as Microsoft's page for certutil gives
// them. Ends with 1 for anything else, or a file it cannot read or write.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool readFile(const char* name, std::vector<unsigned char>& bytes) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
        return false;
    }
    unsigned char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) != 0;) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    std::fclose(file);
    return true;
}

std::uint32_t rotateRight(std::uint32_t value, int bits) {
    return (value >> bits) | (value << (32 - bits));
}

// FIPS 180-4's SHA-256.
std::array<unsigned char, 32> sha256(std::vector<unsigned char> message) {
    static constexpr std::array<std::uint32_t, 64> kRound = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    std::array<std::uint32_t, 8> state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const std::uint64_t bits = static_cast<std::uint64_t>(message.size()) * 8;
    message.push_back(0x80);
    while (message.size() % 64 != 56) {
        message.push_back(0);
    }
    for (int shift = 56; shift >= 0; shift -= 8) {
        message.push_back(static_cast<unsigned char>(bits >> shift));
    }
    for (std::size_t block = 0; block < message.size(); block += 64) {
        std::array<std::uint32_t, 64> words{};
        for (std::size_t i = 0; i < 16; ++i) {
            const unsigned char* at = &message[block + (i * 4)];
            words[i] = (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) |
                       (std::uint32_t{at[2]} << 8) | std::uint32_t{at[3]};
        }
        for (std::size_t i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotateRight(words[i - 15], 7) ^
                                     rotateRight(words[i - 15], 18) ^ (words[i - 15] >> 3);
            const std::uint32_t s1 = rotateRight(words[i - 2], 17) ^ rotateRight(words[i - 2], 19) ^
                                     (words[i - 2] >> 10);
            words[i] = words[i - 16] + s0 + words[i - 7] + s1;
        }
        std::array<std::uint32_t, 8> v = state;
        for (std::size_t i = 0; i < 64; ++i) {
            const std::uint32_t s1 =
                rotateRight(v[4], 6) ^ rotateRight(v[4], 11) ^ rotateRight(v[4], 25);
            const std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const std::uint32_t t1 = v[7] + s1 + choice + kRound[i] + words[i];
            const std::uint32_t s0 =
                rotateRight(v[0], 2) ^ rotateRight(v[0], 13) ^ rotateRight(v[0], 22);
            const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            v = {t1 + s0 + majority, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
        }
        for (std::size_t i = 0; i < 8; ++i) {
            state[i] += v[i];
        }
    }
    std::array<unsigned char, 32> digest{};
    for (std::size_t i = 0; i < 32; ++i) {
        digest[i] = static_cast<unsigned char>(state[i / 4] >> (24 - (8 * (i % 4))));
    }
    return digest;
}

template <typename Bytes>
std::string hex(const Bytes& bytes) {
    std::string text;
    for (unsigned char byte : bytes) {
        static constexpr char kDigits[] = "0123456789abcdef";
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<unsigned char> bytes;
    if (argc == 4 && std::strcmp(argv[1], "-hashfile") == 0 &&
        std::strcmp(argv[3], "SHA256") == 0 && readFile(argv[2], bytes)) {
        std::printf(
            "SHA256 hash of %s:\r\n%s\r\nCertUtil: -hashfile command completed successfully.\r\n",
            argv[2], hex(sha256(bytes)).c_str());
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "-encodehex") == 0 && std::strcmp(argv[4], "12") == 0 &&
        readFile(argv[2], bytes)) {
        std::FILE* out = std::fopen(argv[3], "wb");
        if (out == nullptr) {
            return 1;
        }
        const std::string text = hex(bytes) + "\r\n";
        const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
        return std::fclose(out) == 0 && written ? 0 : 1;
    }
    return 1;
}
