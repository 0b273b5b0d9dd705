#include "OstrumTS3/Codec.h"
#include "OstrumTS3/Errors.h"
#include "session/ColumnSet.h"
#include "session/RecordCursor.h"
#include "session/ReplyItems.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>

using namespace OstrumTS3;

TEST(Codec, EscapeWritesEveryEscapeAndUnescapeReverses)
{
    struct TCase
    {
        std::string plain, escaped;
    };
    const TCase cases[] = {
        {"a\\b", "a\\\\b"}, {"a/b", "a\\/b"}, {"a b", "a\\sb"},     {"a|b", "a\\pb"}, {"\a", "\\a"},
        {"\b", "\\b"},      {"\f", "\\f"},    {"\n", "\\n"},        {"\r", "\\r"},    {"\t", "\\t"},
        {"\v", "\\v"},      {"\\s", "\\\\s"}, {"Zoë 🎧", "Zoë\\s🎧"}, {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Escape(c.plain), c.escaped) << c.plain;
        EXPECT_EQ(Unescape(c.escaped), c.plain) << c.escaped;
    }
}

// Runs are looked at sixteen bytes at a time: every byte value, and each escaped byte at every
// place of a long value, must come out as they do one byte at a time; EscapeTo appends.
TEST(Codec, EscapeWritesEveryByteAtEveryPlaceAsOneByteAtATime)
{
    const auto byteByByte = [](std::string_view text) {
        static const std::string_view escaped = "\\/ |\a\b\f\n\r\t\v", letters = "\\/spabfnrtv";
        std::string out;
        for (const char c : text) {
            if (const std::size_t k = escaped.find(c); k != std::string_view::npos)
                out += {'\\', letters[k]};
            else
                out.push_back(c);
        }
        return out;
    };
    std::string all;
    for (int round = 0; round < 2; ++round) {
        for (int c = 0; c < 256; ++c)
            all.push_back(static_cast<char>(c));
    }
    for (std::size_t shift = 0; shift < 16; ++shift) {
        const std::string text = std::string(shift, 'x') + all;
        ASSERT_EQ(Escape(text), byteByByte(text)) << shift;
        std::string out = "kept";
        EscapeTo(text, out);
        ASSERT_EQ(out, "kept" + byteByByte(text)) << shift;
    }
    for (std::size_t length = 1; length <= 40; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (const char c : {' ', '|', '\\', '/', '\a', '\r', '\x06', '\x0e'}) {
                std::string text(length, 'a');
                text[at] = c;
                text[length - 1 - (at * 7) % length] = ' ';
                ASSERT_EQ(Escape(text), byteByByte(text)) << length << " " << at << " " << int(c);
            }
        }
    }
}

TEST(Codec, UnescapeLeavesUnknownEscapesAndATrailingBackslash)
{
    EXPECT_EQ(Unescape("a\\xb"), "a\\xb");
    EXPECT_EQ(Unescape("end\\"), "end\\");
    EXPECT_EQ(Unescape("\\\\s"), "\\s");
}

// Long runs are copied in blocks: a backslash at every place of a block, and at the very end,
// must read as it does one byte at a time; UnescapeTo appends to what out holds.
TEST(Codec, UnescapeReadsBackslashesAtEveryPlaceOfALongValue)
{
    const auto byteByByte = [](std::string_view text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == '\\')) {
                out.push_back(text[i + 1] == 's' ? ' ' : '\\');
                ++i;
            } else {
                out.push_back(text[i]);
            }
        }
        return out;
    };
    for (std::size_t length = 1; length <= 40; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (const char next : {'s', 'x', '\\'}) {
                std::string text(length, 'a');
                text[at] = '\\';
                if (at + 1 < length)
                    text[at + 1] = next;
                std::string out = "kept";
                UnescapeTo(text, out);
                ASSERT_EQ(out, "kept" + byteByByte(text)) << text;
            }
        }
    }
}

TEST(Codec, UnescapeOfEscapeIsIdentityForEveryByte)
{
    std::string all;
    for (int c = 0; c < 256; ++c)
        all.push_back(static_cast<char>(c));
    all += "\\\\s\\p\\";
    EXPECT_EQ(Unescape(Escape(all)), all);
}

TEST(Codec, DecodeUtf8KeepsWellFormedTextAndReadsMalformedBytesLeniently)
{
    struct TCase
    {
        const char* what;
        std::string in, out;
    };
    const TCase cases[] = {
        {"ascii", "abc", "abc"},
        {"two bytes", "\xC3\xA9", "\xC3\xA9"},
        {"three bytes", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"four bytes (emoji)", "\xF0\x9F\x8E\xA7", "\xF0\x9F\x8E\xA7"},
        {"lone final lead byte dropped", "a\xC3", "a"},
        {"three-byte lead with two bytes left", "\xE2\x82", "\xC2\x82"},
        {"stray continuation as a two-byte lead", "\x80\x41", "\x01"},
        {"overlong NUL", "\xC0\x80", std::string("\0", 1)},
        {"surrogate becomes U+FFFD", "\xED\xA0\x80", "\xEF\xBF\xBD"},
        {"broken four-byte form: three-byte rule, fourth byte a new lead", "\xF0\x41\x42\x43", "BC"},
        {"latin-1 text: a three-byte lead with one byte left reads two", "caf\xE9!", "caf\xC9\xA1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeUtf8(c.in), c.out) << c.what;
        // Replies that need no decoding are split without a copy: the test must agree.
        EXPECT_EQ(IsWellFormedUtf8(c.in), c.in == c.out) << c.what;
    }
}

// The reply scan looks at sixteen bytes at a time and passes over plain runs sixty-four at a
// time: a sequence split across blocks, malformed bytes and line breaks at every place, also
// right after a long plain run, must read as the byte-by-byte check reads them.
TEST(Codec, ReplyScanAgreesWithTheUtf8CheckAndFindsEveryLineBreak)
{
    const std::string pieces[] = {"a",
                                  " ",
                                  "\n",
                                  "\r",
                                  "\xC3\xA9",
                                  "\xE2\x82\xAC",
                                  "\xF0\x9F\x8E\xA7",
                                  "client_nickname=plain\\sASCII\\sof\\sforty",
                                  "\xC3",
                                  "\x80",
                                  "\xED\xA0\x80",
                                  "\xF4\x90\x80\x80"};
    std::mt19937 random(161226);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 40);
        for (int k = 0; k < count; ++k)
            text += pieces[random() % (round % 2 == 0 ? 8 : std::size(pieces))]; // even rounds: well-formed
        std::vector<std::size_t> breaks, expected;
        const bool wellFormed = ScanUtf8AndLineBreaks(text, breaks);
        ASSERT_EQ(wellFormed, IsWellFormedUtf8(text)) << text;
        if (round % 2 == 0) {
            ASSERT_TRUE(wellFormed) << text;
        }
        if (!wellFormed)
            continue;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n' || text[i] == '\r')
                expected.push_back(i);
        }
        ASSERT_EQ(breaks, expected) << text;
    }
}

// A reply is checked while it arrives in pieces of any size, and whole lines are cut out of
// it on the way: what the scan then knows must be what one scan of the text finds, and text
// that is well-formed must be known as such.
TEST(Codec, ArrivalScanAgreesWithOneScanOfTheWholeText)
{
    const std::string pieces[] = {"a=1", " ", "é", "€", "🎧", "\n\r", "\r", "\xFF", "\xE2\x82", "x"};
    std::mt19937 random(16122026);
    for (int round = 0; round < 2000; ++round) {
        const bool clean = round % 2 == 0; // well-formed pieces only
        std::string all;
        for (int k = static_cast<int>(random() % 30); k > 0; --k) {
            all += pieces[random() % (clean ? 6 : std::size(pieces))];
            if (random() % 4 == 0)
                all += "\n\r";
        }
        TArrivalScan scan;
        std::string text;
        for (std::size_t at = 0; at < all.size();) {
            const std::size_t piece = std::min<std::size_t>(all.size() - at, 1 + random() % 7);
            text.append(all, at, piece);
            at += piece;
            scan.Extend(text);
            // Now and then the first or a later complete line is cut out, as a notification is.
            const std::size_t lineEnd = text.find("\n\r", random() % (text.size() + 1));
            if (random() % 3 == 0 && lineEnd != std::string::npos) {
                const std::size_t lineStart = text.rfind("\n\r", lineEnd == 0 ? 0 : lineEnd - 1);
                const std::size_t from = lineStart == std::string::npos || lineStart >= lineEnd ? 0 : lineStart + 2;
                text.erase(from, lineEnd + 2 - from);
                scan.Erase(from, lineEnd + 2 - from);
            }
        }
        std::vector<std::size_t> breaks, expected;
        const bool wellFormed = ScanUtf8AndLineBreaks(text, expected);
        if (scan.Covers(text.size(), breaks)) {
            ASSERT_TRUE(wellFormed) << all;
            ASSERT_EQ(breaks, expected) << all;
        }
        if (clean) {
            ASSERT_TRUE(scan.Covers(text.size(), breaks)) << all;
        }
    }
}

TEST(Codec, ParseDigitsWrapsAndFallsBack)
{
    EXPECT_EQ(ParseDigits("18446744073709551615", 0), UINT64_MAX);
    EXPECT_EQ(ParseDigits("18446744073709551616", 0), 0u);
    EXPECT_EQ(ParseDigits("12a", 7), 7u);
    EXPECT_EQ(ParseDigits("", 7), 0u);
    EXPECT_EQ(ParseDigits("-1", 9), 9u);
}

TEST(Codec, ParseDecimalReadsPlainDecimalsCorrectlyRounded)
{
    struct TCase
    {
        const char* text;
        double value;
    };
    const TCase cases[] = {
        {"3.25", 3.25},      {"-18.0000", -18.0}, {"-0.5", -0.5}, {".5", 0.5},        {"7.", 7.0},
        {"42", 42.0},        {"abc", -1.0},       {"0.1", 0.1},   {"0.0001", 0.0001}, {"1.1234567890", 1.1234567890},
        {"5000000000", 5e9}, {"", -1.0},          {"1e5", -1.0},  {"1.2.3", -1.0},    {"60872.8", 60872.8},
        {"-0.0000", 0.0},    {"3.2x", -1.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDecimal(c.text), c.value) << c.text;
    EXPECT_FALSE(std::signbit(ParseDecimal("-0.0000")));
}

TEST(Codec, LookupsFindWholeTokensAndTheirFirstOccurrence)
{
    const std::string line = "clid=1 cid=2|clid=3 cid=4";
    EXPECT_EQ(GetInt64("cid", line), 0) << "the raw value 2|clid=3 is followed by a blank";
    EXPECT_EQ(GetInt64("clid", line), 1);
    EXPECT_EQ(GetInt64("id", "clid=5 id=7"), 7) << "only whole tokens match";
    EXPECT_EQ(GetInt64("a", "a=1 a=2"), 1);
    EXPECT_EQ(GetInt64("k", "k=x"), -3);
    EXPECT_EQ(GetInt64("k", "k=x next=1"), 0);
    EXPECT_EQ(GetInt64("k", "k="), -3);
    EXPECT_EQ(GetInt64("k", "other=1"), -1);
    EXPECT_EQ(GetInt64("k", "k=9223372036854775808"), -3);
    EXPECT_EQ(GetInt64("k", "k=-17 x"), -17);
}

// Blanks are found sixteen bytes at a time: the key's token at every place of a long line, after
// tokens that hold the key without starting with it, and at the very end; the float lookup too.
TEST(Codec, LookupsFindTheKeyAtEveryPlaceOfALongLine)
{
    for (std::int64_t pad = 0; pad < 40; ++pad) {
        const std::string filler(static_cast<std::size_t>(pad), 'x');
        const std::string value = std::to_string(pad);
        const std::string line = filler + " xcid=1 cidx=2 cid " + filler + " cid=" + value + " cid=99";
        EXPECT_EQ(GetInt64("cid", line), pad) << line;
        const TLookupValue inside = FindValue("cid", line);
        EXPECT_TRUE(inside.found && !inside.atEnd && inside.raw == value) << line;
        const std::string last = filler + " cid=" + value;
        const TLookupValue atEnd = FindValue("cid", last);
        EXPECT_TRUE(atEnd.found && atEnd.atEnd && atEnd.raw == value) << pad;
        EXPECT_EQ(GetInt64("cid", "cid=" + value + " " + filler + " cid=99"), pad) << "the first token";
        EXPECT_EQ(GetInt64("cid", filler + " xcid=1 cidx=2 " + filler + " cid"), -1) << pad;
        EXPECT_EQ(GetFloat("cid", filler + " xcid=1 " + filler + " cid=" + value + ".5"), static_cast<double>(pad) + 0.5);
        EXPECT_EQ(GetFloat("cid", filler + " xcid=1 " + filler + " cidx=1 cid=2"), -2.0) << "a longer key decides";
    }
}

TEST(Codec, BareKeysAndPrefixesFollowTheLookupRules)
{
    const std::string line = "client_away_message client_badges=Overwolf=1:badges=x";
    EXPECT_EQ(GetString("client_away_message", line), "");
    EXPECT_EQ(GetInt64("client_away_message", line), -1);
    EXPECT_EQ(GetFloat("client_away_message", line), -2.0);
    EXPECT_EQ(GetString("client_badges", line), "Overwolf=1:badges=x");
    EXPECT_EQ(GetFloat("x", "xy=1 x=2.5"), -2.0) << "a longer key standing first decides";
    EXPECT_EQ(GetFloat("x", "x=2.5"), 2.5);
    EXPECT_EQ(GetFloat("x", "y=2"), -1.0);
    EXPECT_EQ(GetString("msg", "id=0 msg=invalid\\sclientID"), "invalid clientID");
}

TEST(Codec, UnsignedLookupKeepsAllSixtyFourBits)
{
    EXPECT_EQ(GetUInt64("max", "max=18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(GetUInt64("max", "max=18446744073709551616"), 0u);
    EXPECT_EQ(GetUInt64("max", "max=12a"), 0u);
    EXPECT_EQ(GetUInt64("max", "max="), 0u);
    EXPECT_EQ(GetUInt64("max", "other=1"), 0u);
}

TEST(Codec, ReplyItemsSplitAtEveryBarButATrailingOne)
{
    struct TCase
    {
        std::string line;
        std::vector<std::string> items;
    };
    const TCase cases[] = {
        {"", {}},
        {"|", {""}},
        {"a=1|", {"a=1"}},
        {"|a=1", {"", "a=1"}},
        {"a=1||b=2", {"a=1", "", "b=2"}},
        {"a=1 |b=2 c|d= ", {"a=1 ", "b=2 c", "d= "}},
        {"a=x\\py|b", {"a=x\\py", "b"}},
    };
    for (const auto& c : cases) {
        const TReplyItems items(c.line);
        std::vector<std::string> got;
        for (std::size_t i = 0; i < items.Count(); ++i)
            got.emplace_back(items.Item(i));
        EXPECT_EQ(got, c.items) << c.line;
    }
    // Read as one record, a "|" ends neither the item nor a value.
    const TReplyItems record("a=1|b=2 c=3", false);
    ASSERT_EQ(record.Count(), 1u);
    std::string a;
    record.Get(0, "a", a);
    EXPECT_EQ(a, "1|b=2");
    EXPECT_EQ(TReplyItems("", false).Count(), 1u);
}

// Fills the column of key "k" from line and checks each item's value against what lookup
// (a Codec.h lookup) reads from that item.
template <class T, class TLookup> void CheckColumnAgainstLookups(const std::string& line, TLookup lookup)
{
    std::vector<T> column;
    TColumnSet(line).Add("k", column).Fill();
    const std::vector<std::string_view> items = SplitItems(line);
    ASSERT_EQ(column.size(), items.size()) << line;
    for (std::size_t i = 0; i < items.size(); ++i)
        ASSERT_EQ(column[i], lookup("k", items[i])) << line;
}

// Values are checked for backslashes in blocks of sixteen bytes that may run past the value,
// and short values are unescaped from where the blocks found them: an escape anywhere in a
// value or right after it, an escaped backslash, an unknown escape, a lone backslash at the
// end and values dense with escapes must be read as the lookups read them.
TEST(Codec, ColumnsUnescapeValuesOfEveryLengthAroundTheBlocks)
{
    for (const std::size_t length : {1u, 15u, 16u, 17u, 31u, 33u, 48u, 63u, 64u, 65u, 80u}) {
        for (std::size_t at = 0; at <= length; at += std::max<std::size_t>(1, length / 5)) {
            for (const std::string_view escape : {"\\s", "\\\\", "\\q", "\\\\\\s", "\\s\\p\\/", "\\"}) {
                std::string value(length, 'v');
                if (at + escape.size() <= length)
                    value.replace(at, escape.size(), escape);
                if (escape == "\\" && length >= 2)
                    value.back() = '\\'; // a lone backslash ends the value
                const std::string dense = [&] {
                    std::string d;
                    while (d.size() + 2 <= length)
                        d += at % 2 == 0 ? "\\s" : "\\\\";
                    return d;
                }();
                for (const std::string& line :
                     {"k=" + value + " x=\\s|k=" + value, "a=1 k=" + value + "\\p", "k=" + dense + " y=1"})
                    ASSERT_NO_FATAL_FAILURE(CheckColumnAgainstLookups<std::string>(line, GetString));
            }
        }
    }
}

// Numbers in a list are read eight digits at a time where the text goes on past them: every
// length up to and past sixteen digits, a byte just outside the digits at each place, a sign
// and values at the end of the text must be read as the lookups read them.
TEST(Codec, ColumnsReadNumbersOfEveryLengthAsTheLookupsDo)
{
    const std::string tail = " z=" + std::string(20, 'x');
    for (std::size_t length = 1; length <= 20; ++length) {
        const std::string digits = std::string("98765432109876543210").substr(0, length);
        std::vector<std::string> values = {digits, "-" + digits, "0" + digits};
        for (std::size_t at = 0; at < length; ++at) {
            for (const char bad : {'/', ':', 'a', '\x06', '\xB9', '\xFA'}) {
                std::string value = digits;
                value[at] = bad;
                values.push_back(value);
            }
        }
        for (const std::string& value : values) {
            for (const std::string& line : {"k=" + value + tail + "|k=" + value + tail, "a=1 k=" + value})
                ASSERT_NO_FATAL_FAILURE(CheckColumnAgainstLookups<std::int64_t>(line, GetInt64));
        }
    }
}

// A session reuses its record index from reply to reply, and the replies land in the same
// buffer: what the index knew of the text before (its keys, the key each token place had, the
// fields it found) must not show through in the next one.
TEST(Codec, ReplyItemsGivenAnotherTextReadOnlyThatText)
{
    std::string manyKeys = "k0=0"; // more keys than an index keeps for the next text
    for (int k = 1; k < 1100; ++k)
        manyKeys += " k" + std::to_string(k) + "=" + std::to_string(k);
    const std::vector<std::pair<std::string, bool>> texts = {
        {"client_id=7 client_nickname=Zoë\\s🎧 cid=1", false},
        {"client_id=7 client_nickname=Zoë\\s🎧", false}, // the same keys in their places, one gone
        {"cid=2 client_id client_nickname=x|client_id=9", true},
        {"client_nickname=y cid=3 client_id=8", false},
        {"cid=33 client_id=88", false}, // each key where the last text had another
        {"a=1 a=2 =3", false},
        {"", false},
        {"cid=4|cid=5 client_id=1|", true},
        {"ab=1 x=2", false},
        {"cd=1 y=2", false}, // the bytes where "x" stood are now "y": a key must not be read from there
        {manyKeys, false},
        {"k1099=5 cid=6 k0", false},
        {std::string(3000, 'q') + "=1 cid=7 " + std::string(2047, 'r') + "=2", false}, // keys longer than the table's room
        {"cid=8 " + std::string(3000, 'q') + "=3", false},
    };
    std::string buffer;
    buffer.reserve(16384); // written over in place, as a session's reply line is
    TReplyItems reused("");
    for (const auto& [text, split] : texts) {
        buffer.assign(text);
        reused.Assign(buffer, split);
        const std::vector<std::string_view> items = split ? SplitItems(buffer) : std::vector<std::string_view> {buffer};
        ASSERT_EQ(reused.Count(), items.size()) << text;
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(reused.Item(i), items[i]);
            for (const char* key : {"client_id", "client_nickname", "cid", "a", "", "x", "y", "k0", "k1099"}) {
                std::string value;
                std::int64_t number = -1;
                reused.Get(i, key, value);
                reused.Get(i, key, number);
                EXPECT_EQ(value, GetString(key, items[i])) << text << " key " << key;
                EXPECT_EQ(number, GetInt64(key, items[i])) << text << " key " << key;
            }
        }
    }
}

// A command's record is read key after key, each tried first where the last one was found:
// in the item's order, against it, with keys repeated, missing, empty or only a prefix of
// another, every value must be the one the lookups give.
TEST(Codec, ReplyItemsReadInAnyOrderAsTheLookupsDo)
{
    const std::string line = "a=1 b=x\\sy a=3 c ab=4 =5 d=6 b=7";
    const std::vector<std::vector<std::string>> orders = {
        {"a", "b", "c", "ab", "", "d"},
        {"d", "", "ab", "c", "b", "a"},
        {"b", "b", "a", "a", "zz", "d", "d", "a"},
        {"ab", "a", "", "b", "", "d", "ab"},
    };
    const TReplyItems record(line, false);
    for (const auto& order : orders) {
        std::uint32_t next = 0;
        for (const std::string& key : order) {
            std::string text;
            std::uint32_t before = next;
            record.GetInOrder(0, key, next, text);
            EXPECT_EQ(text, GetString(key, line)) << "key " << key;
            std::int64_t number = -1;
            record.GetInOrder(0, key, before, number);
            EXPECT_EQ(number, GetInt64(key, line)) << "key " << key;
        }
    }
}

// A command's reply reads its record with a cursor while the keys come in the line's order,
// then with an index from the cursor's place on (as TReply::Get does).
class TCursorThenIndex
{
public:
    explicit TCursorThenIndex(std::string_view line)
        : FLine(line)
    {
    }
    template <class T> void Get(std::string_view key, T& out)
    {
        if (!FIndex) {
            if (FCursor.Read(FLine, key, out))
                return;
            FNext = FCursor.Taken();
            FIndex.emplace(FLine, false);
        }
        FIndex->GetInOrder(0, key, FNext, out);
    }
    bool Indexed() const { return FIndex.has_value(); }

private:
    std::string_view FLine;
    TRecordCursor FCursor;
    std::optional<TReplyItems> FIndex;
    std::uint32_t FNext = 0;
};

// Keys asked for in the line's order are read without an index; a key asked twice, one the
// line has twice, a missing one, one out of order or more keys than the cursor keeps must
// hand over to the index where the cursor stands, and every value must be the lookups'.
TEST(Codec, RecordCursorReadsAsTheLookupsDo)
{
    std::string many;
    std::vector<std::string> manyKeys;
    for (int k = 0; k < 40; ++k) {
        manyKeys.push_back("key_" + std::to_string(k));
        many += (k == 0 ? "" : " ") + manyKeys.back() + "=" + std::to_string(k);
    }
    struct TCase
    {
        std::string line;
        std::vector<std::string> keys;
        bool indexed; // whether the index had to take over
    };
    const std::vector<TCase> cases = {
        {"virtualserver_status=online virtualserver_unique_identifier=ab\\/c= client_nickname=x\\sy client_id=7",
         {"virtualserver_status", "virtualserver_unique_identifier", "client_nickname", "client_id", "gone"},
         false},
        {"x=1 bare y=2 z", {"x", "y", "missing", "also_missing"}, false},
        {"x=1 y=2", {"x", "y", "x"}, true},              // asked twice: the first token counts
        {"a=1 b=2 a=3 c=4", {"a", "b", "a", "c"}, true}, // the line has "a" twice
        {"a=1 b=2 a=3 c=4", {"a", "b", "c"}, true},
        {"ab=1 a=2", {"a", "ab"}, true}, // a key only the beginning of the next field's
        {"b=2 a=1", {"a", "b"}, true},
        {"=5 a=1 ab=2", {"", "a", "ab", "b"}, false},
        {"", {"a", ""}, false},
        {"a=1 b=22", {"a", "b"}, false}, // the last value runs to the end of the line
        {many, manyKeys, true},
    };
    for (const auto& [line, keys, indexed] : cases) {
        TCursorThenIndex text(line);
        TCursorThenIndex number(line);
        for (const std::string& key : keys) {
            std::string value;
            std::int64_t n = -1;
            text.Get(key, value);
            number.Get(key, n);
            EXPECT_EQ(value, GetString(key, line)) << line << " key " << key;
            EXPECT_EQ(n, GetInt64(key, line)) << line << " key " << key;
        }
        EXPECT_EQ(text.Indexed(), indexed) << line;
    }
}

// The key table hashes a key's length and its first and last eight bytes: keys alike in all
// of those, more keys than the table first has room for, and short and empty keys must all
// still be told apart.
TEST(Codec, ReplyItemsTellApartManyKeysThatHashAlike)
{
    std::string line = "=empty a=short ab=shorter";
    for (int k = 0; k < 300; ++k) {
        char key[32];
        std::snprintf(key, sizeof key, "virtuals_%04d_maxclients", k);
        line += " " + std::string(key) + "=" + std::to_string(k * 7);
    }
    for (const bool split : {false, true}) {
        const TReplyItems record(line, split);
        ASSERT_EQ(record.Count(), 1u);
        for (int k = 0; k < 300; ++k) {
            char key[32];
            std::snprintf(key, sizeof key, "virtuals_%04d_maxclients", k);
            std::int64_t value = -1;
            record.Get(0, key, value);
            ASSERT_EQ(value, k * 7) << key;
        }
        std::string text;
        for (const char* key : {"", "a", "ab"}) {
            record.Get(0, key, text);
            EXPECT_EQ(text, GetString(key, line)) << key;
        }
        EXPECT_EQ(record.Find(0, "virtuals_0300_maxclients").state, 0u);
        EXPECT_EQ(record.Find(0, "abc").state, 0u);
    }
}

TEST(Codec, ReplyItemsReadATokenWithAnEmptyKeyAsTheLookupsDo)
{
    // "=z" has the empty key; it stands where an earlier item had a token without "=", a
    // position the index had only filled up: that filler must not pass for the key.
    const std::string lines[]
        = {"a b c=1|=z", "client_away_message clid=1|=x clid=2", "c 2 c 2 x=1||id=1 2 =x|", "=1 k=2|=3 k=4"};
    for (const std::string& line : lines) {
        const TReplyItems items(line);
        for (std::size_t i = 0; i < items.Count(); ++i) {
            for (const char* key : {"", "a", "c", "clid", "id", "k", "x"}) {
                std::string text;
                std::int64_t number = 0;
                items.Get(i, key, text);
                items.Get(i, key, number);
                EXPECT_EQ(text, GetString(key, items.Item(i))) << line << " item " << i << " key " << key;
                EXPECT_EQ(number, GetInt64(key, items.Item(i))) << line << " item " << i << " key " << key;
            }
        }
    }
}

TEST(Codec, ReplyItemsAgreeWithTheLookupsOnShuffledRepeatedAndMissingKeys)
{
    // Items that change their key order, repeat a key, leave keys out, hold bare keys and
    // doubled blanks: every way of reading the index must give what the lookups give.
    const std::vector<std::string> keys = {"a", "b", "ab", "c", "client_nickname", ""};
    const std::vector<std::string> values
        = {"1", "-7", "x\\sy", "", "2=3", "\\p|", "12345678", "9876543210", "0042", "123a5", "1/"};
    std::mt19937 random(20261216);
    for (int round = 0; round < 200; ++round) {
        std::string line;
        const int itemCount = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < itemCount; ++i) {
            if (i > 0)
                line += '|';
            const int tokens = static_cast<int>(random() % 7);
            for (int t = 0; t < tokens; ++t) {
                if (t > 0 || random() % 5 == 0)
                    line += random() % 6 == 0 ? "  " : " ";
                line += keys[random() % keys.size()];
                if (random() % 4 != 0)
                    line += "=" + values[random() % values.size()];
            }
        }
        const TReplyItems items(line);
        for (const std::string& key : keys) {
            std::vector<std::string> texts;
            std::vector<std::int64_t> numbers;
            items.Get(key, texts);
            std::vector<std::string> setTexts = {"stale"};
            std::vector<bool> setFlags;
            std::vector<std::int64_t> setNumbers;
            std::vector<std::int32_t> setSmallNumbers; // a type read through the general path
            std::vector<std::size_t> lengths;
            std::vector<std::string> viewed; // a conversion that reads the value where it stands
            TColumnSet(line)
                .Add(key, setTexts)
                .Add(key, setFlags)
                .Add(key, setNumbers)
                .Add(key, setSmallNumbers)
                .Add(key, lengths, true, [](const std::string& text) { return text.size(); })
                .Add(key, viewed, true, [](std::string_view text) { return std::string(text); })
                .Fill();
            ASSERT_EQ(setTexts.size(), items.Count()) << line;
            ASSERT_EQ(setFlags.size(), items.Count()) << line;
            ASSERT_EQ(setNumbers.size(), items.Count()) << line;
            ASSERT_EQ(setSmallNumbers.size(), items.Count()) << line;
            ASSERT_EQ(lengths.size(), items.Count()) << line;
            ASSERT_EQ(viewed.size(), items.Count()) << line;
            for (std::size_t i = 0; i < items.Count(); ++i) {
                EXPECT_EQ(lengths[i], GetString(key, items.Item(i)).size()) << line << " item " << i << " key " << key;
                EXPECT_EQ(viewed[i], GetString(key, items.Item(i))) << line << " item " << i << " key " << key;
                std::int64_t number = 0;
                items.Get(i, key, number);
                const std::string_view item = items.Item(i);
                EXPECT_EQ(texts[i], GetString(key, item)) << line << " item " << i << " key " << key;
                EXPECT_EQ(setTexts[i], GetString(key, item)) << line << " item " << i << " key " << key;
                EXPECT_EQ(number, GetInt64(key, item)) << line << " item " << i << " key " << key;
                EXPECT_EQ(setNumbers[i], GetInt64(key, item)) << line << " item " << i << " key " << key;
                std::int32_t small = 0;
                items.Get(i, key, small);
                EXPECT_EQ(setSmallNumbers[i], small) << line << " item " << i << " key " << key;
                EXPECT_EQ(setFlags[i], GetInt64(key, item) == 1) << line << " item " << i << " key " << key;
            }
        }
    }
}

// A long list is read in parts by the calling thread and a helper thread. Whichever parts each
// takes, the columns and the failure raised must be those of one reading: also where a
// conversion fails in some part, so that its column holds default values from there on, and
// where a later failure of one conversion is read before an earlier one of another.
TEST(Codec, ColumnsReadInPartsGiveWhatOneReadingGives)
{
    struct TColumns
    {
        std::vector<std::string> texts;
        std::vector<std::int64_t> numbers;
        std::vector<bool> flags;
        std::vector<double> decimals;  // a type read through the general path
        std::vector<std::size_t> ids;  // converted, fails on "bad..."
        std::vector<std::string> tags; // converted from a copy, fails on "bad..."
        std::string failure;
        bool operator==(const TColumns&) const = default;
    };
    const auto convert = [](std::string_view text) {
        if (text.starts_with("bad"))
            throw TConvertError(std::string(text));
        return text.size();
    };
    const auto read = [&](const std::string& line, std::size_t partBytes) {
        TColumns c;
        try {
            TColumnSet(line, partBytes)
                .Add("name", c.texts)
                .Add("n", c.numbers)
                .Add("f", c.flags)
                .Add("d", c.decimals)
                .Add("id", c.ids, true, convert)
                .Add("tag", c.tags, true, [&](const std::string& text) { return std::to_string(convert(text)); })
                .Fill();
        } catch (const TConvertError& e) {
            c.failure = e.what();
        }
        return c;
    };
    // bad: item -> the key whose value is bad there.
    const auto makeLine = [](std::size_t items, const std::map<std::size_t, std::string>& bad, bool trailingBar) {
        std::string line;
        for (std::size_t i = 0; i < items; ++i) {
            if (i > 0)
                line += '|';
            if (i % 37 == 5)
                continue; // an empty item
            line += "name=P\\s" + std::to_string(i) + " n=" + std::to_string(i * 7919) + " f=" + std::to_string(i % 3 == 0);
            if (i % 11 != 0)
                line += " d=" + std::to_string(i) + ".5";
            const auto found = bad.find(i);
            line += " id=" + (found != bad.end() && found->second == "id" ? "bad" + std::to_string(i) : std::string(i % 5, 'x'));
            line += " tag=" + (found != bad.end() && found->second == "tag" ? "bad" + std::to_string(i) : "t");
        }
        if (trailingBar)
            line += '|';
        return line;
    };
    const std::vector<std::map<std::size_t, std::string>> failures
        = {{}, {{3, "id"}}, {{390, "id"}}, {{390, "id"}, {200, "tag"}}, {{100, "id"}, {250, "id"}, {399, "tag"}}};
    for (const auto& bad : failures) {
        for (const bool trailingBar : {false, true}) {
            const std::string line = makeLine(400, bad, trailingBar);
            const TColumns whole = read(line, line.size());
            ASSERT_EQ(whole.texts.size(), 400u);
            ASSERT_EQ(whole.failure.empty(), bad.empty());
            for (const std::size_t partBytes : {1u, 5u, 60u, 700u, 4000u}) {
                for (int round = 0; round < 5; ++round)
                    ASSERT_EQ(read(line, partBytes), whole) << bad.size() << " failures, parts of " << partBytes << " bytes";
            }
        }
    }
    // Once failed, a conversion gives default values to the end, in the parts after too.
    const TColumns early = read(makeLine(400, {{3, "id"}}, false), 5);
    EXPECT_EQ(early.failure.find("bad3") != std::string::npos, true) << early.failure;
    EXPECT_EQ(std::count(early.ids.begin() + 3, early.ids.end(), 0u), 397);
    EXPECT_EQ(read(makeLine(400, {{390, "id"}, {200, "tag"}}, false), 5).failure.find("bad200") != std::string::npos, true);
}
