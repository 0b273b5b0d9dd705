// The tool's pure parts: reading the mapping file and the settings, without a socket.
#include "Mapping.h"
#include "Settings.h"

#include "OstrumTS3/Errors.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace Korvane;

namespace {

// A break ends a line and does not start another: "a\n" is one line, "\n" is one empty line and ""
// is none. CR LF counts as a single break, so "a\r\r\nb" has two breaks and an empty line between
// them.
TEST(MappingText, LinesBreakAtCrLfLfAndCrWithoutATrailingEmptyLine)
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"\n", {""}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\r\n\r\n", {"a", ""}},
        {"a\n\rb", {"a", "", "b"}}, // LF CR is two breaks
        {"a\r\r\nb", {"a", "", "b"}},
    };
    for (const auto& [text, lines] : cases)
        EXPECT_EQ(SplitLines(text), lines) << testing::PrintToString(text);
}

TEST(MappingText, ByteOrderMarkSelectsTheEncodingAndIsDropped)
{
    // The UTF-16 inputs contain zero bytes, so they need an explicit length; without it the string
    // would stop at the first one. The expected text is UTF-8. In the pair case D83D DEA7 becomes
    // 0x10000 + (0x3D << 10) + 0x2A7 = U+1F6A7, which is F0 9F 9A A7. A half that cannot be
    // decoded becomes U+FFFD (EF BF BD) and the text around it survives.
    const std::vector<std::pair<std::string, std::string>> cases {
        {"Alice,1", "Alice,1"},
        {"J\xC3\x96RG\xFF", "J\xC3\x96RG\xFF"}, // without a mark the bytes stay as they are
        {"\xEF\xBB\xBFJ\xC3\x96RG", "J\xC3\x96RG"},
        {std::string("\xFF\xFEJ\0\xD6\0,\0", 8), "J\xC3\x96,"},
        {std::string("\xFE\xFF\0J\0\xD6\0,", 8), "J\xC3\x96,"},
        {std::string("\xFF\xFE\x3D\xD8\xA7\xDE", 6), "\xF0\x9F\x9A\xA7"}, // a surrogate pair
        {std::string("\xFE\xFF\xD8\x3D\0A", 6),
         "\xEF\xBF\xBD"
         "A"}, // a lone high surrogate
        {std::string("\xFF\xFE"
                     "A\0B",
                     5),
         "A\xEF\xBF\xBD"}, // an odd byte at the end
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(DecodeText(bytes), text) << testing::PrintToString(bytes);
}

TEST(MappingText, EachLineIsCutAtItsFirstCommaWithoutTrimming)
{
    // A line without a comma has an empty nickname and its whole text as the channel id, which is
    // why "bob" lands in the second field. Later commas stay in the id text, and blanks are kept
    // on both sides. The empty line counts as an entry too, so indexes match the line positions.
    const TMapping mapping = TMapping::Parse("Alice,5,6\nbob\n\n,3\n Carol , 7 \r\n");
    const std::vector<std::pair<std::string, std::string>> expected {
        {"Alice", "5,6"}, {"", "bob"}, {"", ""}, {"", "3"}, {" Carol ", " 7 "}};
    // Stops the test on a wrong count, because the loop below would otherwise index past the end
    // of the mapping.
    ASSERT_EQ(mapping.Count(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(mapping.Nickname(i), expected[i].first) << i;
        EXPECT_EQ(mapping.ChannelIdText(i), expected[i].second) << i;
    }
}

// Folding has to reach beyond ASCII, yet must not drop accents ("jorg" is not "jörg") or trim
// blanks ("alice " is not "alice"). Bytes that are not valid UTF-8 are compared as they are
// instead of being rejected or merged, so FF and FE stay different.
TEST(MappingLookup, NicknamesCompareIgnoringLetterCaseOfEveryAlphabet)
{
    struct TCase
    {
        std::string line;
        std::string client;
        bool matches;
    };
    const std::vector<TCase> cases {
        {"alice", "ALICE", true},       {"jörg", "JÖRG", true},        {"élodie", "ÉLODIE", true}, {"σοφία", "ΣΟΦΊΑ", true},
        {"ΟΔΥΣΣΕΥΣ", "οδυσσευς", true}, // final sigma
        {"мария", "МАРИЯ", true},       {"Zoë 🎧", "zoë 🎧", true},      {"jörg", "jorg", false},    {"alice", "alice ", false},
        {"alice", "alic", false},       {"a\xFF", "A\xFF", true},      // a byte outside UTF-8 equals itself
        {"a\xFF", "a\xFE", false},      {"a\xC3", "a\xC3\xA4", false}, // a cut sequence is not the letter
    };
    for (const auto& c : cases) {
        // One mapping line per case, so a result from Find can only mean that this line matched.
        const TMapping mapping = TMapping::Parse(c.line + ",1\n");
        EXPECT_EQ(mapping.Find(c.client).has_value(), c.matches) << c.line << " / " << c.client;
    }
}

TEST(MappingLookup, FirstMatchingLineCountsAndEmptyNicknamesNeverMatch)
{
    const TMapping mapping = TMapping::Parse("Alice\n,9\nbob,1\nBOB,2\n");
    EXPECT_EQ(mapping.Find("Bob"), 2u);
    EXPECT_EQ(mapping.Find(""), std::nullopt);
    EXPECT_EQ(mapping.Find("Alice"), std::nullopt);
}

// The whole text must be the number: blanks, a second sign or trailing characters raise
// TConvertError. So "Alice,5,6" parses as a mapping line but fails here, where its id text "5,6"
// is converted. 9223372036854775808 is one above INT64_MAX and is refused, not wrapped.
TEST(MappingLookup, ChannelIdIsASigned64BitDecimalNumber)
{
    const std::vector<std::pair<std::string, std::int64_t>> good {
        {"5", 5}, {"-3", -3}, {"+7", 7}, {"007", 7}, {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}};
    for (const auto& [text, value] : good)
        EXPECT_EQ(ParseChannelId(text), value) << text;
    for (const std::string text : {"", "5,6", " 5", "5 ", "0x10", "9223372036854775808", "+-1", "+", "-", "1e3"})
        EXPECT_THROW(ParseChannelId(text), OstrumTS3::TConvertError) << text;
}

// Host, port, user, password, server and nickname are read leniently: an integer that cannot be
// read falls back to its default without an error. The port is the odd one, as a readable number
// outside 16 bits is reduced modulo 65536: 75537 - 65536 = 10001, and -1 becomes 65535.
TEST(Settings, MissingValuesAndValuesThatAreNoIntegersGiveTheDefaults)
{
    struct TCase
    {
        std::string what;
        std::string ini;
        TSettings expected;
    };
    // These defaults come from the type itself; their literal values are pinned in
    // MissingFileGivesTheDefaults.
    const TSettings defaults;
    // Works on a fresh copy for each call, so a case names just the fields that differ and cannot
    // affect another case.
    auto with = [&](auto change) {
        TSettings settings = defaults;
        change(settings);
        return settings;
    };
    const std::vector<TCase> cases {
        {"empty file", "", defaults},
        {"other section only", "[Other]\nHost=elsewhere\nPort=1\n", defaults},
        {"every key, names in any letter case",
         "[SETTINGS]\nhost=[::1]\nPORT=10022\nUser=admin\npass=p w\nSERVER=3\nnickname=Mover\n",
         with([](TSettings& s) { s = {"[::1]", 10022, "admin", "p w", 3, "Mover"}; })},
        {"port above 16 bits keeps its low bits", "[Settings]\nPort=75537\n", with([](TSettings& s) { s.FPort = 10001; })},
        {"negative port", "[Settings]\nPort=-1\n", with([](TSettings& s) { s.FPort = 65535; })},
        {"port with a plus sign", "[Settings]\nPort=+10012\n", with([](TSettings& s) { s.FPort = 10012; })},
        {"port with text after the digits", "[Settings]\nPort=10012x\nServer=2\n", with([](TSettings& s) { s.FServer = 2; })},
        {"port as words", "[Settings]\nPort=ten\n", defaults},
        {"empty integers", "[Settings]\nPort=\nServer=\n", defaults},
        {"server beyond 32 bits", "[Settings]\nServer=4294967297\n", defaults},
        {"hexadecimal is no decimal integer", "[Settings]\nServer=0x10\n", defaults},
        {"a repeated key: the first counts", "[Settings]\nUser=first\nUser=second\n",
         with([](TSettings& s) { s.FUser = "first"; })},
        {"keep-alive, pacing and its window", "[Settings]\nkeepalive=15\nFLOODCOMMANDS=10\nFloodSeconds=+4\n",
         with([](TSettings& s) {
             s.FKeepAlive = std::chrono::seconds(15);
             s.FFloodCommands = 10;
             s.FFloodSeconds = std::chrono::seconds(4);
         })},
        {"keep-alive and pacing off", "[Settings]\nKeepAlive=0\nFloodCommands=0\nFloodSeconds=1\n", with([](TSettings& s) {
             // FloodCommands=0 equals its default, so only the other two fields are set.
             s.FKeepAlive = std::chrono::seconds(0);
             s.FFloodSeconds = std::chrono::seconds(1);
         })},
        {"the largest counts", "[Settings]\nKeepAlive=2147483647\nFloodCommands=2147483647\n", with([](TSettings& s) {
             // 2147483647 is 2^31 - 1, the top of a signed 32-bit integer.
             s.FKeepAlive = std::chrono::seconds(2147483647);
             s.FFloodCommands = 2147483647;
         })},
    };
    // Compares field by field so that a failure names the setting. A field added to TSettings
    // needs its own line here, or a wrong value in it goes unnoticed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TSettings settings = ParseSettings(c.ini);
        EXPECT_EQ(settings.FHost, c.expected.FHost);
        EXPECT_EQ(settings.FPort, c.expected.FPort);
        EXPECT_EQ(settings.FUser, c.expected.FUser);
        EXPECT_EQ(settings.FPass, c.expected.FPass);
        EXPECT_EQ(settings.FServer, c.expected.FServer);
        EXPECT_EQ(settings.FNickname, c.expected.FNickname);
        EXPECT_EQ(settings.FKeepAlive, c.expected.FKeepAlive);
        EXPECT_EQ(settings.FFloodCommands, c.expected.FFloodCommands);
        EXPECT_EQ(settings.FFloodSeconds, c.expected.FFloodSeconds);
    }
}

// Unlike Port and Server, these keys do not fall back: a bad value raises an error, and so does an
// empty KeepAlive. Zero is refused for FloodSeconds, though it is accepted for KeepAlive and
// FloodCommands.
TEST(Settings, KeepAliveAndFloodValuesThatAreNoCountsAreRefusedNamingKeyAndValue)
{
    const std::vector<std::pair<std::string, std::string>> cases {
        {"KeepAlive", "-1"},       {"KeepAlive", "sixty"},      {"KeepAlive", ""},        {"KeepAlive", "60s"},
        {"KeepAlive", "1.5"},      {"KeepAlive", "4294967296"}, {"FloodCommands", "-10"}, {"FloodCommands", "0x0A"},
        {"FloodCommands", "10/3"}, {"FloodSeconds", "0"},       {"FloodSeconds", "-3"},   {"FloodSeconds", "0.5"},
    };
    for (const auto& [key, value] : cases) {
        const std::string ini = "[Settings]\n" + key + "=" + value + "\n";
        // A try block instead of EXPECT_THROW, because the error's name and message are checked as
        // well. An exception of another type escapes and fails the test.
        try {
            ParseSettings(ini);
            ADD_FAILURE() << ini << " was taken";
        } catch (const OstrumTS3::TOstrumError& error) {
            EXPECT_EQ(error.Name(), "TSettingsError") << ini;
            const std::string message = error.what();
            // For KeepAlive=-1 the message must contain "-1" in quotes followed by von KeepAlive
            // and a blank, so the user sees both the value and its key.
            EXPECT_NE(message.find("\"" + value + "\" von " + key + " "), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

TEST(Settings, MissingFileGivesTheDefaults)
{
    // Literals on purpose: comparing with a default TSettings would still pass if a default
    // changed by accident.
    const TSettings settings = ReadSettings("/nonexistent/korvane.ini");
    EXPECT_EQ(settings.FHost, "localhost");
    EXPECT_EQ(settings.FPort, 10011);
    EXPECT_EQ(settings.FUser, "serveradmin");
    EXPECT_EQ(settings.FPass, "");
    EXPECT_EQ(settings.FServer, 1);
    EXPECT_EQ(settings.FNickname, "");
    EXPECT_EQ(settings.FKeepAlive, std::chrono::seconds(60));
    EXPECT_EQ(settings.FFloodCommands, 0u);
    EXPECT_EQ(settings.FFloodSeconds, std::chrono::seconds(3));
}

TEST(Settings, WarnsOnlyWhenOtherUsersCanReadTheFile)
{
    // mkdtemp replaces the six X in place, so pattern holds the real directory name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-ini-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path directory = pattern;
    const std::string path = (directory / "korvane.ini").string();
    std::ofstream(path) << "[Settings]\nPass=secret\n";
    // Octal modes: any read bit for the group (0040) or for others (0004) must warn, while owner
    // bits alone, even 0700, must not.
    const struct
    {
        ::mode_t mode;
        bool warns;
    } cases[] = {{0600, false}, {0400, false}, {0700, false}, {0640, true}, {0604, true}, {0644, true}};
    for (const auto& c : cases) {
        // Set with chmod because the mode of a newly created file depends on the umask.
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        const std::string warning = ReadableByOthersWarning(path);
        EXPECT_EQ(!warning.empty(), c.warns) << std::oct << c.mode;
        // The warning has to name the file and fit on one line, and must not repeat the password
        // written above.
        if (c.warns) {
            EXPECT_NE(warning.find("korvane.ini"), std::string::npos) << warning;
            EXPECT_EQ(warning.find('\n'), std::string::npos) << "one line";
            EXPECT_EQ(warning.find("secret"), std::string::npos);
        }
    }
    // A missing file gives no warning, in line with ReadSettings, which takes it as defaults.
    EXPECT_EQ(ReadableByOthersWarning((directory / "missing.ini").string()), "");
    std::filesystem::remove_all(directory);
}

} // namespace
