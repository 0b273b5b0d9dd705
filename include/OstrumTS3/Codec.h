// Text codec and reply lookups: pure functions of text, no socket involved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace OstrumTS3 {

// Writes the characters that would break a token or a line as two-character escapes.
std::string Escape(std::string_view text);
// Appends the escaped text to out (no temporary for the caller).
void EscapeTo(std::string_view text, std::string& out);
// Inverse of Escape; unknown escapes and a trailing lone backslash stay as they are.
std::string Unescape(std::string_view text);
// Appends the unescaped text to out (no temporary for the caller).
void UnescapeTo(std::string_view text, std::string& out);

// Turns received bytes into valid UTF-8. Well-formed input comes out unchanged; malformed
// sequences are read leniently (a lead byte takes the low bits of what follows) so that no
// byte the server sent is silently lost, and surrogates become U+FFFD.
std::string DecodeUtf8(std::string_view bytes);
// True when DecodeUtf8 would return the bytes unchanged (well-formed UTF-8).
bool IsWellFormedUtf8(std::string_view bytes);
// IsWellFormedUtf8, and in the same pass the places of the LF and CR bytes, appended to
// breaks in order (complete only when true is returned): a reply of megabytes is read once.
bool ScanUtf8AndLineBreaks(std::string_view bytes, std::vector<std::size_t>& breaks);

// ScanUtf8AndLineBreaks for text that arrives in pieces, each piece looked at while it is still
// in the cache. A character split between pieces is checked once it is whole; checking stops
// at the first malformed piece (the text is then checked as a whole when it is complete).
class TArrivalScan
{
public:
    void Reset();
    // text: everything received so far; the bytes after those already checked are checked.
    void Extend(std::string_view text);
    // The text lost count bytes at at: what is known of the rest moves with it.
    void Erase(std::size_t at, std::size_t count);
    // True when the first end bytes were found well-formed; breaks then gets their LF and CR places.
    bool Covers(std::size_t end, std::vector<std::size_t>& breaks) const;

private:
    std::vector<std::size_t> FBreaks; // of the checked bytes
    std::size_t FChecked = 0;         // bytes before it are well-formed
    bool FMalformed = false;
};

// Digits only, wrapping modulo 2^64; the first non-digit gives fallback; empty gives 0.
std::uint64_t ParseDigits(std::string_view text, std::uint64_t fallback);
// A plain decimal (optional sign, digits, optional point and fraction) correctly rounded;
// anything else gives -1.0.
double ParseDecimal(std::string_view text);

// Signed 64-bit decimal with optional sign; false when the text is not one.
bool TryParseInt64(std::string_view text, std::int64_t& value);

// Lookups of one key in one line or list item. A key matches only as a whole token
// ("key=value"); the first occurrence counts and a value runs to the next blank.
struct TLookupValue
{
    bool found = false;
    bool atEnd = false;   // the value ran to the end of the searched text
    std::string_view raw; // still escaped
};
TLookupValue FindValue(std::string_view key, std::string_view line);

std::string GetString(std::string_view key, std::string_view line);   // "" when missing
std::int64_t GetInt64(std::string_view key, std::string_view line);   // -1 missing, 0 / -3 malformed
std::uint64_t GetUInt64(std::string_view key, std::string_view line); // 0 when missing
double GetFloat(std::string_view key, std::string_view line);         // -1.0 missing, -2.0 bare

// The conversion of a raw value found by FindValue, shared by every lookup path.
std::int64_t ConvertInt64(const TLookupValue& value);
std::uint64_t ConvertUInt64(const TLookupValue& value);

} // namespace OstrumTS3
