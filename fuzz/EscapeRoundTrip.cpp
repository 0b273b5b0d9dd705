// Escape and Unescape over arbitrary bytes: Unescape(Escape(x)) == x, the escaped text holds
// none of the bytes the protocol escapes except inside a two-character escape, and Unescape
// of any text (escapes cut, unknown or trailing) stays within its input.
#include "OstrumTS3/Codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The bytes a value must not carry raw: they would end a token, an item or the line.
bool IsEscapedByte(char c)
{
    switch (c) {
    case '\\':
    case '/':
    case ' ':
    case '|':
    case '\a':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
    case '\v':
        return true;
    default:
        return false;
    }
}

bool IsEscapeLetter(char c)
{
    switch (c) {
    case '\\':
    case '/':
    case 's':
    case 'p':
    case 'a':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
    case 'v':
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string escaped = OstrumTS3::Escape(input);
    if (OstrumTS3::Unescape(escaped) != input)
        std::abort(); // the round trip lost or changed bytes
    std::size_t plainBytes = 0;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '\\') {
            if (i + 1 >= escaped.size() || !IsEscapeLetter(escaped[i + 1]))
                std::abort(); // a backslash that starts no known escape
            ++i;
        } else if (IsEscapedByte(escaped[i])) {
            std::abort(); // a byte that breaks a token went out raw
        }
        ++plainBytes;
    }
    if (plainBytes != input.size())
        std::abort(); // every input byte is one byte or one escape

    // Arbitrary text: never longer after unescaping, and UnescapeTo only appends.
    const std::string unescaped = OstrumTS3::Unescape(input);
    if (unescaped.size() > input.size())
        std::abort();
    std::string appended = "prefix";
    OstrumTS3::UnescapeTo(input, appended);
    if (appended != "prefix" + unescaped)
        std::abort();
    return 0;
}
