// The reply cycle of the base session against the fake server.
#include "tests/support/Wire.h"

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;

namespace {
std::vector<std::string> Greeting()
{
    return {"TS3",
            "Welcome to the TeamSpeak 3 ServerQuery interface, type \"help\" for a list of commands and \"help <command>\" "
            "for information on a specific command."};
}
} // namespace

TEST(Session, FirstReplyHoldsTheGreetingAndEndsWithTheErrorLine)
{
    TFakeServer server;
    server.Answer("version", {"version=3.13.7 build=1655727713 platform=Linux"});
    TOstrumTS3 session("127.0.0.1", server.Port());
    session.SendCommand("version");
    auto expected = Greeting();
    expected.emplace_back("version=3.13.7 build=1655727713 platform=Linux");
    expected.emplace_back("error id=0 msg=ok");
    EXPECT_EQ(session.ReplyLines(), expected);
    EXPECT_EQ(session.GetDataLine(), "version=3.13.7 build=1655727713 platform=Linux");
    EXPECT_EQ(session.CommandWord(), "version");
}

TEST(Session, ReplyWithOnlyTheErrorLineHasNoDataLine)
{
    TFakeServer server({.ipv6 = false, .greeting = false});
    server.Answer("logout");
    TOstrumTS3 session("127.0.0.1", server.Port());
    session.SendCommand("logout");
    EXPECT_EQ(session.ReplyLines(), std::vector<std::string> {"error id=0 msg=ok"});
    EXPECT_EQ(session.GetDataLine(), "");
}

TEST(Session, ReplySplitIntoSingleBytesCompletesOnceAndKeepsSplitCharacters)
{
    TFakeServer server;
    server.ExpectLine("clientinfo clid=1").Send("client_nickname=Zoë\\s🎧 x=1\n\rerror id=0 msg=ok\n\r", 1);
    server.Answer("whoami", {"client_id=7"});
    TOstrumTS3 session("127.0.0.1", server.Port());
    session.SendCommand("clientinfo clid=1");
    EXPECT_EQ(session.GetDataString("client_nickname"), "Zoë 🎧");
    session.SendCommand("whoami");
    EXPECT_EQ(session.ReplyLines(), (std::vector<std::string> {"client_id=7", "error id=0 msg=ok"}));
}

// Replies are checked for UTF-8 while they arrive: a character split across reads must stay
// whole, bytes that turn out malformed only with the next read must be read leniently as in a
// reply that came at once, and malformed bytes read past the end of a reply must change
// neither that reply nor how the next one is read.
TEST(Session, RepliesCheckedWhileTheyArriveReadAsIfTheyCameAtOnce)
{
    const auto decodedLines = [](const std::string& reply) {
        std::vector<std::string> lines;
        const std::string text = DecodeUtf8(reply);
        for (std::size_t start = 0, end; (end = text.find("\n\r", start)) != std::string::npos; start = end + 2)
            lines.push_back(text.substr(start, end - start));
        return lines;
    };
    TFakeServer server({.ipv6 = false, .greeting = false});
    server.ExpectLine("a")
        .Send("n=\xE2\x82")
        .Silence(std::chrono::milliseconds(30))
        .Send("\xAC\xF0\x9F")
        .Silence(std::chrono::milliseconds(30))
        .Send("\x8E\xA7\n\rerror id=0 msg=ok\n\r");
    server.ExpectLine("b").Send("n=\xE2\x82").Silence(std::chrono::milliseconds(30)).Send("x\xC3y\n\rerror id=0 msg=ok\n\r");
    server.ExpectLine("c").Send("n=ok\n\rerror id=0 msg=ok\n\rnotifyx m=\xFF\n\r");
    server.ExpectLine("d").Send("n=\xC3\xA9\n\rerror id=0 msg=ok\n\r");
    TOstrumTS3 session("127.0.0.1", server.Port());
    session.SendCommand("a");
    EXPECT_EQ(session.ReplyLines(), (std::vector<std::string> {"n=€🎧", "error id=0 msg=ok"}));
    session.SendCommand("b");
    EXPECT_EQ(session.ReplyLines(), decodedLines("n=\xE2\x82x\xC3y\n\rerror id=0 msg=ok\n\r"));
    session.SendCommand("c");
    EXPECT_EQ(session.ReplyLines(), (std::vector<std::string> {"n=ok", "error id=0 msg=ok"}));
    session.SendCommand("d");
    EXPECT_EQ(session.ReplyLines(), decodedLines("notifyx m=\xFF\n\rn=\xC3\xA9\n\rerror id=0 msg=ok\n\r"));
}

TEST(Session, ReplyCompletesOnlyAtTheLineEndAfterAnErrorLine)
{
    // "errors" inside a value and a line beginning with "error" without a blank in front of
    // the real error line: the reply ends at the first line end after a line starting "error".
    TFakeServer server({.ipv6 = false, .greeting = false});
    server.ExpectLine("a").Send("msg=error\\sid=1\n\rerror id=0 ").Silence(std::chrono::milliseconds(30)).Send("msg=ok\n\r");
    server.ExpectLine("b").Send("error id=5 msg=x\n\rerror id=0 msg=ok\n\r");
    server.ExpectLine("c").Send("error id=0 msg=ok\n\r");
    TOstrumTS3 session("127.0.0.1", server.Port());
    session.SendCommand("a");
    EXPECT_EQ(session.ReplyLines(), (std::vector<std::string> {"msg=error\\sid=1", "error id=0 msg=ok"}));
    session.SendCommand("b");
    EXPECT_EQ(session.ReplyLines(), std::vector<std::string> {"error id=5 msg=x"});
    // The second error line was read past the first reply and stands alone as the next reply.
    session.SendCommand("c");
    EXPECT_EQ(session.ReplyLines(), std::vector<std::string> {"error id=0 msg=ok"});
}

TEST(Session, TimeLimitRaisesTimeoutAndTheSessionStaysUsable)
{
    TFakeServer server({.ipv6 = false, .greeting = false});
    server.ExpectLine("slow").Silence(std::chrono::milliseconds(300)).Send("error id=0 msg=ok\n\r");
    server.Answer("next").Answer("next");
    TOstrumTS3 session("127.0.0.1", server.Port());
    session.SetTimeout(100);
    EXPECT_THROW(session.SendCommand("slow"), TTimeoutError);
    // The late reply of "slow" is read as the reply of "next": the protocol has no ids.
    session.SetTimeout(2000);
    session.SendCommand("next");
    EXPECT_EQ(session.ReplyLines(), std::vector<std::string> {"error id=0 msg=ok"});
    session.SendCommand("next");
    EXPECT_EQ(session.ReplyLines(), std::vector<std::string> {"error id=0 msg=ok"});
}

TEST(Session, ClosedConnectionRaisesClosedForCommandsButNotForQuitOrKeepAlive)
{
    TFakeServer server;
    server.Answer("version").Close();
    TOstrumTS3 session("127.0.0.1", server.Port());
    session.SendCommand("version");
    ASSERT_TRUE(server.WaitDone());
    // The first read after the close may still see data in flight; wait for the end of the stream.
    for (int i = 0; i < 100 && !session.ReplyLines().empty(); ++i) {
        try {
            session.SendCommand("whoami");
        } catch (const TConnectionClosedError&) {
            break;
        } catch (const TOstrumError&) {
        }
    }
    EXPECT_THROW(session.SendCommand("whoami"), TConnectionClosedError);
    EXPECT_NO_THROW(session.SendKeepAlive());
}

TEST(Session, ConnectionRefusedNamesHostAndPort)
{
    std::uint16_t port;
    {
        TFakeServer server;
        port = server.Port();
    }
    try {
        TOstrumTS3 session("127.0.0.1", port);
        FAIL() << "connected to a closed port";
    } catch (const TConnectionError& e) {
        EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(port)), std::string::npos) << e.what();
    }
}

TEST(Session, BracketedHostConnectsOverIpv6)
{
    TFakeServer server({.ipv6 = true, .greeting = true});
    server.Answer("version");
    TOstrumTS3 session("[::1]", server.Port());
    EXPECT_NO_THROW(session.SendCommand("version"));
}

namespace {
// The local port of a socket, or 0.
std::uint16_t LocalPort(int fd)
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 ? ntohs(address.sin_port) : 0;
}
std::uint16_t PeerPort(int fd)
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 ? ntohs(address.sin_port) : 0;
}
int ReceiveBuffer(int fd)
{
    int size = 0;
    socklen_t length = sizeof size;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length);
    return size;
}
} // namespace

// A connection gets a large receive buffer where the system allows one, and otherwise keeps
// the one the kernel tunes itself: never a smaller fixed one.
TEST(Session, ReceiveBufferIsLargeWhereAllowedAndElseLeftToTheKernel)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    const std::uint16_t port = LocalPort(listener);

    const int plain = ::socket(AF_INET, SOCK_STREAM, 0); // connected as it comes, for the default
    address.sin_port = htons(port);
    ASSERT_EQ(::connect(plain, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const TTcpTransport transport("127.0.0.1", port);
    int found = -1; // the transport's socket: the one connected to the listener that is not plain
    for (int fd = 0; fd < 1024 && found < 0; ++fd) {
        if (fd != plain && fd != listener && PeerPort(fd) == port)
            found = fd;
    }
    ASSERT_GE(found, 0);
    EXPECT_NE(LocalPort(found), LocalPort(plain));

    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    int wanted = 4 << 20;
    ::setsockopt(probe, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
    const bool allowed = ReceiveBuffer(probe) >= wanted;
    if (allowed)
        EXPECT_GE(ReceiveBuffer(found), wanted);
    else
        EXPECT_EQ(ReceiveBuffer(found), ReceiveBuffer(plain));
    for (const int fd : {probe, plain, listener})
        ::close(fd);
}

TEST(Session, CommandTextWithLineBreaksIsRejectedBeforeSending)
{
    TFakeServer server;
    TOstrumTS3 session("127.0.0.1", server.Port());
    EXPECT_THROW(session.SendCommand("version\n\rserverprocessstop"), std::invalid_argument);
    EXPECT_THROW(session.SendCommand("a\rb"), std::invalid_argument);
}

TEST(Session, TrafficLogHoldsEveryByteWithSecretsMasked)
{
    const std::string path = ::testing::TempDir() + "ostrumts3_traffic.log";
    TFakeServer server({.ipv6 = false, .greeting = false});
    server.ExpectLine("login client_login_name=admin client_login_password=s3cr\\set")
        .Send("error id=0 ms", 0)
        .Silence(std::chrono::milliseconds(20))
        .Send("g=ok\n\r");
    server.ExpectLine("clientsetserverquerylogin client_login_name=bot")
        .Send("client_login_pass")
        .Silence(std::chrono::milliseconds(20))
        .Send("word=NEWpw\n\rerror id=0 msg=ok\n\r");
    server.ExpectLine("channeledit cid=1 channel_password=x|cpw=y pw tcpw=");
    server.Send("error id=0 msg=ok\n\r");
    {
        TOstrumTS3 session(std::make_unique<TTcpTransport>("127.0.0.1", server.Port()), path);
        session.SendCommand("login client_login_name=admin client_login_password=s3cr\\set");
        session.SendCommand("clientsetserverquerylogin client_login_name=bot");
        EXPECT_EQ(session.GetDataString("client_login_password"), "NEWpw");
        session.SendCommand("channeledit cid=1 channel_password=x|cpw=y pw tcpw=");
    }
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_EQ(content.str(),
              "login client_login_name=admin client_login_password=********\n\r"
              "error id=0 msg=ok\n\r"
              "clientsetserverquerylogin client_login_name=bot\n\r"
              "client_login_password=********\n\rerror id=0 msg=ok\n\r"
              "channeledit cid=1 channel_password=********|cpw=******** pw tcpw=\n\r"
              "error id=0 msg=ok\n\r");
}

TEST(Session, LongDataLineBehindTheGreetingArrivesWhole)
{
    // A large list takes over the reply's buffer; the lines around it must stay as they were.
    std::string items;
    for (int i = 0; items.size() < 200 * 1024; ++i)
        items += (i ? "|" : "") + std::string("clid=") + std::to_string(i) + " client_nickname=Zoë\\s🎧";
    const std::string broken = "client_nickname=caf\xE9!x|" + items; // decoded leniently, copied whole
    TFakeServer server;
    server.Answer("clientlist", {items});
    server.Answer("clientlist", {broken});
    TOstrumTS3 session("127.0.0.1", server.Port());
    session.SendCommand("clientlist");
    auto expected = Greeting();
    expected.push_back(items);
    expected.emplace_back("error id=0 msg=ok");
    EXPECT_EQ(session.ReplyLines(), expected);
    session.SendCommand("clientlist");
    EXPECT_EQ(session.ReplyLines(), (std::vector<std::string> {DecodeUtf8(broken), "error id=0 msg=ok"}));
}
