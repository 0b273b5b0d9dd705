// DecodeUtf8 over arbitrary bytes: the result is always valid UTF-8 by a validator of its
// own (not the library's), well-formed input comes out unchanged, and IsWellFormedUtf8 and
// the reply scan agree with the validator (the scan also on where the line breaks are), also
// when the text is checked in pieces as it arrives.
#include "OstrumTS3/Codec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Decodes code points one by one: shortest form only, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t cp = 0;
        std::uint32_t least = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, cp = lead & 0x1Fu, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, cp = lead & 0x0Fu, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, cp = lead & 0x07u, least = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string decoded = OstrumTS3::DecodeUtf8(input);
    const bool valid = IsValidUtf8(input);
    if (!IsValidUtf8(decoded))
        std::abort(); // the decoder let malformed UTF-8 through
    if (OstrumTS3::IsWellFormedUtf8(input) != valid)
        std::abort(); // the fast check disagrees with the validator
    std::vector<std::size_t> breaks;
    if (OstrumTS3::ScanUtf8AndLineBreaks(input, breaks) != valid)
        std::abort(); // the scan of a reply disagrees with the validator
    if (valid) {
        std::vector<std::size_t> expected;
        for (std::size_t i = 0; i < input.size(); ++i) {
            if (input[i] == '\n' || input[i] == '\r')
                expected.push_back(i);
        }
        if (breaks != expected)
            std::abort(); // a line break was missed or made up
    }
    // The same text checked as it arrives, in pieces whose sizes the input's own bytes choose.
    OstrumTS3::TArrivalScan scan;
    std::string arrived;
    for (std::size_t at = 0; at < input.size();) {
        const std::size_t piece = std::min<std::size_t>(input.size() - at, 1 + static_cast<unsigned char>(input[at]) % 5);
        arrived.append(input.substr(at, piece));
        at += piece;
        scan.Extend(arrived);
    }
    std::vector<std::size_t> arrivedBreaks;
    const bool covered = scan.Covers(input.size(), arrivedBreaks);
    if (covered != valid)
        std::abort(); // checked in pieces, the text must be found as well-formed as at once
    if (covered && arrivedBreaks != breaks)
        std::abort(); // and its line breaks in the same places
    if (valid && decoded != input)
        std::abort(); // well-formed text must pass unchanged
    if (OstrumTS3::DecodeUtf8(decoded) != decoded)
        std::abort(); // decoding twice changes nothing once the text is valid
    return 0;
}
