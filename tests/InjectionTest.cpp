// Nothing a caller passes as a value can change the shape of a command line: random values
// full of blanks, bars, "=", line breaks, backslashes, control bytes and UTF-8 go through the
// command builder and through real operations, and a decoder written here (not the
// library's) finds exactly one line with exactly the intended pairs and items. Keys and raw
// text that would break the line are refused before anything is sent, and the raw log shows
// no secret in either direction.
#include "tests/support/Wire.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <unistd.h>
#include <vector>

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;

namespace {

// One pair of a command line, and whether it opens a new item of the list ("|" before it).
struct TPair
{
    // The key is kept as it stood on the wire; the value is the text after unescaping, so it can
    // be compared directly with what the caller passed.
    std::string key, value;
    // Stays false for the first item's pairs too, since no bar stands before them.
    bool newItem = false;
    // Compares the flag along with the texts, so a pair that lands in the wrong item fails even
    // when its key and value are right.
    bool operator==(const TPair&) const = default;
};
// Pairs are kept in wire order. Item borders exist only as flags on the pairs, so the order is
// part of what equality checks.
struct TLine
{
    std::string word;
    std::vector<TPair> pairs;
    bool operator==(const TLine&) const = default;
};

// GoogleTest finds this through the namespace of TLine and uses it when a comparison fails. Two
// items print as: clientmove cid=7 clid=4 |clid=9.
std::ostream& operator<<(std::ostream& out, const TLine& line)
{
    out << line.word;
    for (const auto& p : line.pairs)
        out << (p.newItem ? " |" : " ") << p.key << "=" << Visible(p.value);
    return out;
}

// The escapes of the protocol, read strictly: an unknown escape or a lone backslash, or a
// byte that must travel escaped but stands raw, means the value was not written safely.
std::optional<std::string> DecodeValue(std::string_view raw)
{
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        // These bytes have an escape of their own and must not appear raw. Other control bytes,
        // such as \x01 or a zero byte, have none here and pass through as they are, as does "=".
        if (c == ' ' || c == '|' || c == '\n' || c == '\r' || c == '\t' || c == '\a' || c == '\b' || c == '\f' || c == '\v'
            || c == '/')
            return std::nullopt;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        // Steps onto the letter after the backslash; running off the end means the backslash stood
        // alone.
        if (++i == raw.size())
            return std::nullopt;
        // Each escape uses up two bytes at once. An escaped backslash followed by s therefore
        // decodes to a backslash and the letter s, not to a blank.
        switch (raw[i]) {
        case '\\':
            out.push_back('\\');
            break;
        case '/':
            out.push_back('/');
            break;
        case 's':
            out.push_back(' ');
            break;
        case 'p':
            out.push_back('|');
            break;
        case 'a':
            out.push_back('\a');
            break;
        case 'b':
            out.push_back('\b');
            break;
        case 'f':
            out.push_back('\f');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'v':
            out.push_back('\v');
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

// Splits one command line (without its line end) into its word and pairs: tokens are
// separated by single blanks, items by "|", a key ends at the first "=".
std::optional<TLine> ParseLine(std::string_view text, std::string& why)
{
    // Checked before any splitting, because a raw break would already have ended the command for
    // the server. Callers must cut off the line end first.
    if (text.find_first_of("\n\r") != std::string_view::npos) {
        why = "raw line break inside the line";
        return std::nullopt;
    }
    TLine line;
    // Without a blank the whole text is the word, and the loop below does not run.
    std::size_t blank = text.find(' ');
    line.word = std::string(text.substr(0, blank));
    while (blank != std::string_view::npos) {
        const std::size_t start = blank + 1;
        blank = text.find(' ', start);
        // Two blanks in a row or a blank at the end give an empty token here, which is refused
        // below for having no key.
        std::string_view token = text.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start);
        bool newItem = false;
        // Splits one token at its bars. "clid=1|clid=2" gives two pairs, the second flagged as a
        // new item. A bar inside a value cannot be mistaken for a border, because it must travel
        // as \p.
        while (true) {
            const std::size_t bar = token.find('|');
            const std::string_view part = token.substr(0, bar);
            const std::size_t eq = part.find('=');
            // This also refuses bare switches such as -uid, so the tests can only use commands
            // that consist of pairs.
            if (eq == std::string_view::npos || eq == 0) {
                why = "token without a key: \"" + Visible(std::string(part)) + "\"";
                return std::nullopt;
            }
            const auto value = DecodeValue(part.substr(eq + 1));
            if (!value) {
                why = "value not written safely: \"" + Visible(std::string(part)) + "\"";
                return std::nullopt;
            }
            line.pairs.push_back({std::string(part.substr(0, eq)), *value, newItem});
            if (bar == std::string_view::npos)
                break;
            token.remove_prefix(bar + 1);
            newItem = true;
        }
    }
    return line;
}

// Random texts made of the pieces that have broken command lines elsewhere; a fixed seed
// keeps every run the same.
class TValues
{
public:
    explicit TValues(std::uint32_t seed)
        : FRandom(seed)
    {
    }

    // One text in eight is empty on average; the others join one to ten pieces, so breaks, bars
    // and escapes meet in many orders.
    std::string Next()
    {
        // The zero byte needs the count constructor, since a plain literal would end before it.
        // Pieces that already look like escapes, such as a backslash with s, come back intact only
        // if the backslash itself is escaped.
        static const std::vector<std::string> pieces {
            " ",
            "|",
            "=",
            "\n",
            "\r",
            "\n\r",
            "\\",
            "/",
            "\t",
            std::string(1, '\0'),
            "\x01",
            "\a",
            "\b",
            "\v",
            "\f",
            "\x1B",
            "\x7F",
            "\\s",
            "\\p",
            "\\n",
            "-",
            "a",
            "Z",
            "7",
            "é",
            "🎧",
            "\xE2\x80\xA8",
            "error id=0 msg=ok",
            "\n\rerror id=0 msg=ok\n\rserverprocessstop",
            "clid=1|clid=2",
            " -uid",
        };
        if (Below(8) == 0)
            return {};
        std::string text;
        for (std::uint32_t n = 1 + Below(10); n > 0; --n)
            text += pieces[Below(static_cast<std::uint32_t>(pieces.size()))];
        return text;
    }
    // Gives 0 to bound - 1; bound must not be 0. The standard fixes the output of mt19937, and a
    // plain remainder keeps the sequence the same on every platform.
    std::uint32_t Below(std::uint32_t bound) { return static_cast<std::uint32_t>(FRandom() % bound); }

private:
    // Every draw moves this on, so an extra call anywhere shifts all later values of the test.
    std::mt19937 FRandom;
};

// Builds each command twice, once through TCommand and once as the expected pairs, then parses the
// finished line and compares. No server is involved.
TEST(Injection, BuilderKeepsEveryRandomValueInsideItsOwnPairAndItem)
{
    TValues values(20261216);
    for (int n = 0; n < 5000; ++n) {
        TCommand command("cmd");
        TLine expected {"cmd", {}};
        for (std::uint32_t k = values.Below(4); k > 0; --k) {
            // The running count makes the keys k0, k1 and so on, so swapped pairs would show.
            const std::string key = "k" + std::to_string(expected.pairs.size());
            const std::string value = values.Next();
            command.Param(key, value);
            expected.pairs.push_back({key, value, false});
        }
        std::vector<std::string> keys, texts;
        for (std::uint32_t k = values.Below(3); k > 0; --k) {
            keys.push_back("p" + std::to_string(keys.size()));
            texts.push_back(values.Next());
            expected.pairs.push_back({keys.back(), texts.back(), false});
        }
        // Also called with empty lists, which must add nothing to the line.
        command.Params(keys, texts);
        const std::uint32_t items = values.Below(4);
        // Opens the list part only if items follow; after that, Item() goes before the pairs of
        // each one.
        if (items > 0)
            command.Items();
        for (std::uint32_t i = 0; i < items; ++i) {
            command.Item();
            for (std::uint32_t k = 0, count = 1 + values.Below(3); k < count; ++k) {
                const std::string key = "i" + std::to_string(k);
                const std::string value = values.Next();
                command.Param(key, value);
                // Only the first pair of a later item follows a bar. Two items with two pairs each
                // give the flags false, false, true, false.
                expected.pairs.push_back({key, value, i > 0 && k == 0});
            }
        }
        std::string why;
        const auto parsed = ParseLine(command.Line(), why);
        ASSERT_TRUE(parsed) << why << " in \"" << Visible(command.Line()) << "\"";
        ASSERT_EQ(*parsed, expected) << "case " << n;
    }
}

template <class TSession> class Injection : public ::testing::Test
{
};
TYPED_TEST_SUITE(Injection, TSessionTypes);

// Real operations over the wire: the bytes the server received are cut into lines at LF CR
// only, and each must be one intended line.
TYPED_TEST(Injection, OperationsSendExactlyOneLinePerCommandWithEveryValueIntact)
{
    // Serves both as the number of scripted replies and as the number of commands sent; the two
    // must agree for the server to finish.
    constexpr int kCases = 1500;
    TValues values(4242);
    TFakeServer server({.ipv6 = false, .greeting = false});
    // Answers ok whatever the line says, so a damaged command is not noticed here but in the
    // comparison at the end.
    server.Respond([](const std::string&) { return std::string("error id=0 msg=ok\n\r"); }, kCases);
    auto session = Connect<TypeParam>(server);
    std::vector<TLine> expected;
    const auto numbers = [&](std::uint32_t count) {
        std::vector<std::int64_t> ids;
        for (std::uint32_t i = 0; i < count; ++i)
            ids.push_back(static_cast<std::int64_t>(values.Below(100000)));
        return ids;
    };
    for (int n = 0; n < kCases; ++n) {
        // Rotates through five command shapes, 300 cases each, and notes the expected line for
        // every call.
        switch (n % 5) {
        case 0: { // the caller's pairs
            const std::vector<std::string> keys {"client_description", "client_nickname", "client_is_talker"};
            std::vector<std::string> texts;
            TLine line {"clientedit", {{"clid", "5", false}}};
            for (const auto& key : keys) {
                texts.push_back(values.Next());
                line.pairs.push_back({key, texts.back(), false});
            }
            session->ClientEdit(5, keys, texts);
            expected.push_back(line);
            break;
        }
        case 1: {
            const std::string msg = values.Next();
            session->SendTextMessage(2, 1, msg);
            expected.push_back({"sendtextmessage", {{"targetmode", "2", false}, {"target", "1", false}, {"msg", msg, false}}});
            break;
        }
        case 2: { // an item list of numbers after a password
            const auto clids = numbers(1 + values.Below(4));
            const std::string cpw = values.Next();
            session->ClientMove(clids, 7, cpw);
            TLine line {"clientmove", {{"cid", "7", false}}};
            // An empty password is left out of clientmove altogether. With clients 4 and 9 the
            // line is then clientmove cid=7 clid=4|clid=9.
            if (!cpw.empty())
                line.pairs.push_back({"cpw", cpw, false});
            for (std::size_t i = 0; i < clids.size(); ++i)
                line.pairs.push_back({"clid", std::to_string(clids[i]), i > 0});
            expected.push_back(line);
            break;
        }
        case 3: { // an item list of texts
            const std::string cpw = values.Next();
            std::vector<std::string> names;
            // Unlike clientmove, this command sends cpw even when it is empty, so the pair is
            // expected in every case.
            TLine line {"ftdeletefile", {{"cid", "3", false}, {"cpw", cpw, false}}};
            for (std::uint32_t i = 1 + values.Below(4); i > 0; --i) {
                names.push_back(values.Next());
                // The size is read after the push, so the first name gives 1 and is not flagged.
                line.pairs.push_back({"name", names.back(), names.size() > 1});
            }
            session->FtDeleteFile(3, cpw, names);
            expected.push_back(line);
            break;
        }
        default: { // items of three pairs each
            const auto cids = numbers(1 + values.Below(3));
            std::vector<std::string> cpws, names;
            TLine line {"ftgetfileinfo", {}};
            for (std::size_t i = 0; i < cids.size(); ++i) {
                cpws.push_back(values.Next());
                names.push_back(values.Next());
                // Only cid opens a new item; the password and name of the same file follow it
                // after blanks.
                line.pairs.push_back({"cid", std::to_string(cids[i]), i > 0});
                line.pairs.push_back({"cpw", cpws.back(), false});
                line.pairs.push_back({"name", names.back(), false});
            }
            TFtGetFileInfoResponse info;
            session->FtGetFileInfo(cids, cpws, names, info);
            expected.push_back(line);
            break;
        }
        }
    }
    // Waits until the script has been played through, since the received bytes could still be
    // incomplete before that.
    ASSERT_TRUE(server.WaitDone());
    session.reset();
    // Owns the bytes that the view below walks over, so it must stay alive until the last check.
    const std::string all = server.Received();
    std::string_view received = all;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // A line break that slipped through from a value would end a line early, so the parse or
        // the comparison fails at that index.
        const std::size_t end = received.find("\n\r");
        ASSERT_NE(end, std::string_view::npos) << "line " << i << " missing";
        std::string why;
        const auto parsed = ParseLine(received.substr(0, end), why);
        ASSERT_TRUE(parsed) << "line " << i << ": " << why;
        ASSERT_EQ(*parsed, expected[i]) << "line " << i;
        received.remove_prefix(end + 2);
    }
    EXPECT_EQ(received, "") << "bytes after the last line";
}

TYPED_TEST(Injection, KeysAndRawTextThatWouldBreakTheLineAreRefusedBeforeAnythingIsSent)
{
    // Covers the empty key, the separators, control bytes and a key that carries a whole second
    // command. The zero byte key needs its explicit length of 3 to get past the zero.
    const std::string badKeys[] = {
        "",      "a b",
        "a=b",   "a|b",
        "a\nb",  "a\rb",
        "a\tb",  std::string("a\0b", 3),
        "a\x7F", "client_nickname=x\n\rserverprocessstop",
    };
    TFakeServer server({.ipv6 = false, .greeting = false});
    server.Answer("whoami", {"client_id=7"}); // the only line the server may see
    auto session = Connect<TypeParam>(server);
    for (const auto& key : badKeys) {
        const std::string what = "key \"" + Visible(key) + "\"";
        EXPECT_THROW(TCommand("clientedit").Param(key, "x"), std::invalid_argument) << what;
        EXPECT_THROW(session->ClientEdit(5, key, "x"), std::invalid_argument) << what;
        // Here the bad key comes second, after a good one, so the check must cover the whole list
        // before the line goes out.
        EXPECT_THROW(session->ClientEdit(5, {"client_description", key}, {"x", "y"}), std::invalid_argument) << what;
        EXPECT_THROW(session->ClientUpdate(key, "x"), std::invalid_argument) << what;
        EXPECT_THROW(session->ChannelEdit(1, key, "x"), std::invalid_argument) << what;
        EXPECT_THROW(session->SendCommandWithParams("clientupdate", {key}, {"x"}), std::invalid_argument) << what;
    }
    // Puts the break behind more than 5000 harmless bytes, so a check that looked only at the
    // start of the text would miss it.
    const std::string longLine = "clientupdate client_description=" + std::string(5000, 'a');
    for (const std::string& raw :
         std::vector<std::string> {"version\n\rserverprocessstop", "a\rb", "a\nb", "\n\r", longLine + "\r", longLine + "\nquit"})
        EXPECT_THROW(session->SendCommand(raw), std::invalid_argument) << Visible(raw);
    // Shows that the session still works after the refusals. A line sent by one of them would have
    // reached the server ahead of whoami, which is the only one scripted.
    TWhoAmIResponse who;
    session->WhoAmI(who);
    EXPECT_EQ(who.client_id, 7);
}

// Every password key the catalogue sends or receives, in both directions; received secrets
// arrive three bytes at a time, so that they are split across reads.
TYPED_TEST(Injection, RawLogMasksEveryPasswordKeyInBothDirections)
{
    const std::vector<std::string> keys {
        "client_login_password", "virtualserver_password", "channel_password", "pw", "cpw", "tcpw", "pw_clear"};
    // The process id keeps test programs running at the same time from sharing a log file.
    const std::string path = ::testing::TempDir() + "ostrumts3_injection_" + std::to_string(::getpid()) + ".log";
    // Joins the seven keys into four records: a blank before odd indexes, a bar before even ones.
    // It starts client_login_password=hunter\s0
    // virtualserver_password=hunter\s1|channel_password=hunter\s2 and ends with pw_clear alone in
    // the last record.
    std::string received;
    for (std::size_t i = 0; i < keys.size(); ++i)
        received += (i == 0 ? "" : i % 2 ? " " : "|") + keys[i] + "=hunter\\s" + std::to_string(i);
    TFakeServer server({.ipv6 = false, .greeting = false});
    // Every secret begins with the same word, so a single search of the log finds any that got
    // through. This one has an escaped blank, so masking must not stop in the middle of the value.
    server.Answer("login client_login_name=admin client_login_password=hunter\\sA");
    server.Answer("serveredit virtualserver_password=hunterB");
    server.Answer("channeledit cid=4 channel_password=hunterC");
    server.Answer("servertemppasswordadd pw=hunterD desc=x duration=60 tcid=4 tcpw=hunterE");
    server.Answer("ftcreatedir cid=4 cpw=hunterF dirname=\\/d");
    server.Answer("x pw_clear=hunterG");
    server.ExpectLine("servertemppasswordlist").Send(received + "\n\rerror id=0 msg=ok\n\r", 3);
    {
        // Lives only inside this block, so the session is gone before its log is read.
        TypeParam session(std::make_unique<TTcpTransport>("127.0.0.1", server.Port()), path);
        session.Login("admin", "hunter A");
        session.ServerEdit("virtualserver_password", "hunterB");
        session.ChannelEdit(4, "channel_password", "hunterC");
        session.ServerTempPasswordAdd("hunterD", "x", 60, 4, "hunterE");
        session.FtCreateDir(4, "hunterF", "/d");
        session.SendCommandWithParams("x", {"pw_clear"}, {"hunterG"});
        TServerTempPasswordListResponse list;
        session.ServerTempPasswordList(list);
        // Three bars make four rows, although only the last has pw_clear. The caller still gets
        // the real text, "hunter 6": masking affects the log, not the parsed reply.
        ASSERT_EQ(list.pw_clear.size(), 4u);
        EXPECT_EQ(list.pw_clear.back(), "hunter 6");
    }
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    const std::string log = content.str();
    // Removed before the checks, so a failure leaves no file behind and the next session type,
    // which uses the same path, does not find this one.
    std::remove(path.c_str());
    EXPECT_EQ(log.find("hunter"), std::string::npos) << Visible(log);
    // The list command is the last one sent and carries no password itself, so its position
    // divides the log into secrets sent before it and secrets received after it.
    const std::size_t list = log.find("servertemppasswordlist\n\r");
    ASSERT_NE(list, std::string::npos) << Visible(log);
    const std::string sent = log.substr(0, list), got = log.substr(list);
    for (const auto& key : keys) {
        const std::string masked = key + "=" + std::string(TTrafficLog::kMask);
        // The leading blank makes the whole key match; otherwise pw= would also be found inside
        // cpw=. In the reply a key may follow a bar or start the line, so no blank is asked for
        // there.
        EXPECT_NE(sent.find(" " + masked), std::string::npos) << key << " sent: " << Visible(sent);
        EXPECT_NE(got.find(masked), std::string::npos) << key << " received: " << Visible(got);
    }
}

} // namespace
