// The simulator's file transfer seen from plain sockets: the file commands on the query and the
// bytes on the transfer port, against a scratch folder of the test's own.
#include "tests/tool/SimulatorQuery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace OstrumTS3::Testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Drops the backslash of each pair and maps the character after it; one without a mapping stands
// for itself, so an escaped slash becomes a plain slash.
std::string Unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has no partner and is kept as it is, which also keeps the
        // read below inside the text.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // Stepping over the second character here means an escaped backslash followed by "s" gives
        // a backslash and an "s", not a space.
        const char c = text[++i];
        out += c == 's' ? ' ' : c == 'p' ? '|' : c; // enough for keys and names here
    }
    return out;
}

// One connection to the transfer port.
class TTransferSocket
{
public:
    // The object owns the descriptor from here on and closes it in its destructor.
    explicit TTransferSocket(std::uint16_t port)
        : FFd(ConnectLoopback(port, "the transfer port"))
    {
    }
    ~TTransferSocket() { ::close(FFd); }
    // A copy would close the same descriptor twice, the second time perhaps hitting one opened
    // since.
    TTransferSocket(const TTransferSocket&) = delete;
    TTransferSocket& operator=(const TTransferSocket&) = delete;

    // The bytes the server took before it closed.
    std::size_t Send(std::string_view bytes) { return SendAll(FFd, bytes); }

    // Everything up to the server's close; empty optional when it does not close in time.
    std::optional<std::string> ReadToClose(std::chrono::milliseconds timeout = kWait)
    {
        // Fixed once for the whole read, so a server that trickles bytes cannot stretch the wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string data;
        std::vector<char> buffer(1 << 16);
        for (;;) {
            // Rounded up, so that a remaining fraction of a millisecond still gets a wait of 1
            // instead of counting as expired. The check for zero or less below also keeps a
            // negative value from poll, which would take it as no limit.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p {FFd, POLLIN, 0};
            // Giving up discards what was read so far. Callers can therefore tell "closed without
            // a byte" (an empty string) from "still open" (no value).
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            const ssize_t got = ::recv(FFd, buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) // an end or a reset: the server closed
                return data;
            data.append(buffer.data(), static_cast<std::size_t>(got));
        }
    }

private:
    int FFd = -1;
};

// Gives each test its own store, simulator and logged-in query connection. Tests start a transfer
// with a query command, carry the returned key to the transfer port on a separate socket, and then
// look at the result on disk or through the query.
class SimulatorFiles : public ::testing::Test
{
protected:
    // Each member is built from the one before it, and C++ initialises them in the order of their
    // declarations below, so that order must stay: scratch folder, root, simulator, query. The key
    // time-out of half a second keeps the expiry test short, but it also means a test must dial
    // soon after its init command.
    SimulatorFiles()
        : FRoot(fs::path(FScratch.Path()) / "store") // created by the simulator
        , FSimulator({"--files", FRoot.string(), "--ft-port", "0", "--ft-key-timeout", "0.5"})
        , FQuery(FSimulator.Port())
    {
    }
    // Done here and not in the constructor because a fatal assertion in SetUp keeps the test body
    // from running.
    void SetUp() override { ASSERT_TRUE(FQuery.LogIn()); }

    // The folder in the store that backs a channel, letting tests check the disk without going
    // through the server.
    fs::path Channel(int cid) const { return FRoot / "virtualserver_1" / ("channel_" + std::to_string(cid)); }

    // The data line of an init command, its keys unescaped.
    std::map<std::string, std::string> Init(const std::string& line)
    {
        const auto reply = FQuery.Command(line);
        EXPECT_EQ(reply.size(), 2u) << line;
        EXPECT_EQ(reply.back(), "error id=0 msg=ok") << line;
        std::map<std::string, std::string> fields;
        std::string item = reply.front();
        // Splitting comes before unescaping, since spaces inside values are still escaped at this
        // point and a plain space can only separate. For "ftkey=ab port=1" the first item ends at
        // 8 and the next starts at 9.
        for (std::size_t start = 0; start < item.size();) {
            std::size_t end = item.find(' ', start);
            if (end == std::string::npos)
                end = item.size();
            const std::string pair = item.substr(start, end - start);
            const std::size_t eq = pair.find('=');
            // Only the first equals sign splits, so a value may contain more of them. A key
            // without one is stored with an empty value.
            fields[pair.substr(0, eq)] = eq == std::string::npos ? "" : Unescape(pair.substr(eq + 1));
            start = end + 1;
        }
        return fields;
    }

    // Uploads bytes as name to channel 2 with the given flags; the server's close ends it.
    void Upload(const std::string& name, const std::string& bytes, const std::string& flags = "overwrite=0 resume=0")
    {
        // The size is that of the whole file, also when resuming.
        auto offer
            = Init("ftinitupload clientftfid=1 name=" + name + " cid=2 cpw= size=" + std::to_string(bytes.size()) + " " + flags);
        ASSERT_EQ(offer["port"], std::to_string(FSimulator.FtPort()));
        // A failed ASSERT leaves only Upload; the calling test goes on.
        ASSERT_EQ(offer["ftkey"].size(), 32u);
        // Zero for a fresh upload, the size of the kept part for a resumed one. With 600000 bytes
        // and a position of 100000, the 500000 bytes from there on are sent.
        const std::size_t seek = std::stoul(offer["seekpos"]);
        TTransferSocket transfer(FSimulator.FtPort());
        // The key opens the connection, and the file's bytes follow it directly with no separator.
        transfer.Send(offer["ftkey"]);
        EXPECT_EQ(transfer.Send(std::string_view(bytes).substr(seek)), bytes.size() - seek);
        // Waiting for the close lets callers look at the finished file straight away. The empty
        // string also shows that the server sent nothing back.
        EXPECT_EQ(transfer.ReadToClose(), "");
    }

    // The size argument is what the offer must state: the whole file's size, even when seek skips
    // part of it. The result holds only the bytes from seek on, or no value if the server did not
    // close in time.
    std::optional<std::string> Download(const std::string& name, std::size_t seek, const std::string& size)
    {
        auto offer = Init("ftinitdownload clientftfid=2 name=" + name + " cid=2 cpw= seekpos=" + std::to_string(seek));
        EXPECT_EQ(offer["size"], size);
        TTransferSocket transfer(FSimulator.FtPort());
        transfer.Send(offer["ftkey"]);
        return transfer.ReadToClose();
    }

    TTemporaryDirectory FScratch {"tsq-sim-files"}; // outlives the simulator that serves from it
    fs::path FRoot;
    TOptionedSimulator FSimulator;
    TQuery FQuery;
};

TEST_F(SimulatorFiles, UploadAndDownloadAreByteExactAndTheFileIsListed)
{
    // 3 << 20 is 3145728, the size spelled out in the expected lines below. It is far more than
    // one read of the 64 KiB buffer, so the data crosses in many pieces.
    const std::string data = RandomBytes(3 << 20, 1);
    // The maps folder does not exist yet; the upload creates it.
    Upload("\\/maps\\/big.bin", data);
    EXPECT_EQ(FileContent(Channel(2) / "maps" / "big.bin"), data);

    const auto list = FQuery.Command("ftgetfilelist cid=2 cpw= path=\\/");
    ASSERT_EQ(list.size(), 2u);
    // A pattern because the time varies. Folders are listed with type=0 and size=0, files with
    // type=1.
    EXPECT_TRUE(std::regex_match(list.front(), std::regex(R"(cid=2 path=\\/ name=maps size=0 datetime=\d+ type=0)")))
        << list.front();
    const auto inner = FQuery.Command("ftgetfilelist cid=2 cpw= path=\\/maps");
    EXPECT_TRUE(
        std::regex_match(inner.front(), std::regex(R"(cid=2 path=\\/maps name=big.bin size=3145728 datetime=\d+ type=1)")))
        << inner.front();
    // Two names in one command, joined by a pipe; the answer has one entry for each, in the same
    // order and joined the same way.
    const auto info = FQuery.Command("ftgetfileinfo cid=2 cpw= name=\\/maps\\/big.bin|cid=2 cpw= name=\\/maps");
    EXPECT_TRUE(std::regex_match(info.front(),
                                 std::regex(R"(cid=2 name=\\/maps\\/big.bin size=3145728 datetime=\d+\|)"
                                            R"(cid=2 name=\\/maps size=0 datetime=\d+)")))
        << info.front();

    EXPECT_EQ(Download("\\/maps\\/big.bin", 0, "3145728"), data);
    EXPECT_EQ(Download("\\/maps\\/big.bin", 1000000, "3145728"), data.substr(1000000));
}

TEST_F(SimulatorFiles, OverwriteIsRefusedUnlessAskedAndExcludesResume)
{
    Upload("\\/a.txt", "first");
    struct TCase
    {
        const char* FFlags;
        std::string FStatus; // empty: accepted
    };
    // The last case shows that resume does not get round the check: the file is complete, so it
    // counts as existing.
    for (const TCase& c : {TCase {"overwrite=0 resume=0", "status=2050 msg=file\\salready\\sexists"},
                           TCase {"overwrite=1 resume=1", "status=2056 msg=overwrite\\sexcludes\\sresume"},
                           TCase {"overwrite=0 resume=1", "status=2050 msg=file\\salready\\sexists"}}) {
        // A refused transfer still ends in "error id=0". The reason is in the status of the data
        // line, next to the client's own transfer id.
        const auto reply = FQuery.Command("ftinitupload clientftfid=7 name=\\/a.txt cid=2 cpw= size=6 " + std::string(c.FFlags));
        EXPECT_EQ(reply, (std::vector<std::string> {"clientftfid=7 " + c.FStatus, "error id=0 msg=ok"})) << c.FFlags;
    }
    Upload("\\/a.txt", "second", "overwrite=1 resume=0");
    EXPECT_EQ(FileContent(Channel(2) / "a.txt"), "second");

    EXPECT_EQ(FQuery.Command("ftinitdownload clientftfid=9 name=\\/missing cid=2 cpw= seekpos=0"),
              (std::vector<std::string> {"clientftfid=9 status=2051 msg=file\\snot\\sfound", "error id=0 msg=ok"}));
}

TEST_F(SimulatorFiles, CutUploadLeavesNoFileAndResumesAtThePartialSize)
{
    const std::string data = RandomBytes(600000, 2);
    // Arms a cut after 100000 bytes for the next transfer only.
    ASSERT_EQ(FSimulator.Control("ftcut 100000"), "ok");
    {
        auto offer = Init("ftinitupload clientftfid=1 name=\\/cut.bin cid=2 cpw= size=600000 overwrite=0 resume=0");
        TTransferSocket transfer(FSimulator.FtPort());
        transfer.Send(offer["ftkey"]);
        // The count is ignored because how much the socket accepts before the server closes is not
        // fixed.
        transfer.Send(data); // the server stops taking after the cut
        // Only the close matters here. It has to be seen before the disk and the list are checked.
        ASSERT_TRUE(transfer.ReadToClose());
    }
    // Not in place yet, and not listed.
    EXPECT_FALSE(fs::exists(Channel(2) / "cut.bin"));
    // 1281 is the reply when there is nothing to list, so the part already received does not show.
    EXPECT_EQ(ErrorId(FQuery.Command("ftgetfilelist cid=2 cpw= path=\\/")), 1281);

    const auto offer = Init("ftinitupload clientftfid=1 name=\\/cut.bin cid=2 cpw= size=600000 overwrite=0 resume=1");
    EXPECT_EQ(offer.at("seekpos"), "100000");
    // Ends this offer, which was made only to read its position, before Upload asks for one of its
    // own. With delete=0 the part is to be kept.
    FQuery.Command("ftstop serverftfid=" + offer.at("serverftfid") + " delete=0");
    Upload("\\/cut.bin", data, "overwrite=0 resume=1");
    EXPECT_EQ(FileContent(Channel(2) / "cut.bin"), data);

    // A cut download ends early too.
    ASSERT_EQ(FSimulator.Control("ftcut 5000"), "ok");
    // The offer still states the full 600000, so only counting the bytes reveals the cut.
    EXPECT_EQ(Download("\\/cut.bin", 0, "600000"), data.substr(0, 5000));
    EXPECT_EQ(Download("\\/cut.bin", 0, "600000"), data); // only the next one
}

TEST_F(SimulatorFiles, WrongAndExpiredKeysAreClosedAtOnce)
{
    Upload("\\/a.txt", "content");
    {
        TTransferSocket wrong(FSimulator.FtPort());
        // As long as a real key, but never handed out.
        wrong.Send(std::string(32, 'x'));
        EXPECT_EQ(wrong.ReadToClose(), "");
    }

    auto offer = Init("ftinitdownload clientftfid=3 name=\\/a.txt cid=2 cpw= seekpos=0");
    // Has to run within the half second before the key expires, or the transfer is gone from the
    // list.
    const auto listed = FQuery.Command("ftlist");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_TRUE(listed.front().starts_with("clid=")) << listed.front();
    // Size 7 is the length of "content", and sizedone is 0 because nobody has dialled. Only this
    // middle part is compared; the client id before it and the fields after the status are left
    // open.
    EXPECT_NE(listed.front().find(" path=\\/ name=a.txt size=7 sizedone=0 clientftfid=3 serverftfid=" + offer["serverftfid"]
                                  + " sender=0 status=0 "),
              std::string::npos)
        << listed.front();
    // Never dialled, the key expires (after half a second here).
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (ErrorId(FQuery.Command("ftlist")) != 1281 && std::chrono::steady_clock::now() < deadline)
        FQuery.Command("version");
    // Asked again because the loop also ends when the deadline passes.
    EXPECT_EQ(ErrorId(FQuery.Command("ftlist")), 1281);
    TTransferSocket late(FSimulator.FtPort());
    late.Send(offer["ftkey"]);
    EXPECT_EQ(late.ReadToClose(), "");

    // Expiry removes the transfer itself, so its id is no longer known either.
    EXPECT_EQ(ErrorId(FQuery.Command("ftstop serverftfid=" + offer["serverftfid"] + " delete=0")), 2053);
}

TEST_F(SimulatorFiles, NamesThatCouldLeaveTheChannelFolderAreRefused)
{
    // Needed by the cases below: one path climbs out through this folder, and the rename uses it
    // as its source.
    ASSERT_EQ(ErrorId(FQuery.Command("ftcreatedir cid=2 cpw= dirname=\\/sub")), 0);
    // The last name contains a zero byte, so its length of 9 is given explicitly; built from the
    // bare literal, the string would stop after "esc" and be an ordinary name.
    for (const std::string& name : std::vector<std::string> {"\\/..\\/escape", "..", "\\/sub\\/..\\/..\\/escape", "\\/.\\/escape",
                                                             "\\/.tsq-part.escape", "\\/", std::string("\\/esc\0ape", 9)}) {
        EXPECT_EQ(FQuery.Command("ftinitupload clientftfid=4 name=" + name + " cid=2 cpw= size=1 overwrite=1 resume=0"),
                  (std::vector<std::string> {"clientftfid=4 status=2054 msg=invalid\\sfile\\spath", "error id=0 msg=ok"}))
            << name;
        EXPECT_EQ(FQuery.Command("ftinitdownload clientftfid=4 name=" + name + " cid=2 cpw= seekpos=0").front(),
                  "clientftfid=4 status=2054 msg=invalid\\sfile\\spath")
            << name;
        // Unlike the transfer commands above, these report the refusal in the error line itself.
        for (const std::string command : {"ftcreatedir cid=2 cpw= dirname=", "ftdeletefile cid=2 cpw= name=",
                                          "ftrenamefile cid=2 cpw= oldname=\\/sub newname="})
            EXPECT_EQ(ErrorId(FQuery.Command(command + name)), 2054) << command << name;
    }
    // Still there, so none of the refused deletes and renames touched it.
    EXPECT_TRUE(fs::is_directory(Channel(2) / "sub"));
    // Where the climbing paths would have landed: from channel_2 one level up is virtualserver_1,
    // and one more is the store's root.
    EXPECT_FALSE(fs::exists(FRoot / "virtualserver_1" / "escape"));
    EXPECT_FALSE(fs::exists(FRoot / "escape"));
}

TEST_F(SimulatorFiles, FolderCommandsCheckChannelsAndPasswords)
{
    // Four different refusals: 768 for an unknown channel, 781 for a wrong password, 1281 for an
    // existing but empty folder and 2051 for a path that does not exist. Channel 3 has the
    // password "raid".
    EXPECT_EQ(ErrorId(FQuery.Command("ftgetfilelist cid=99 cpw= path=\\/")), 768);
    EXPECT_EQ(ErrorId(FQuery.Command("ftgetfilelist cid=3 cpw=wrong path=\\/")), 781);
    EXPECT_EQ(ErrorId(FQuery.Command("ftgetfilelist cid=3 cpw=raid path=\\/")), 1281);
    EXPECT_EQ(ErrorId(FQuery.Command("ftgetfilelist cid=2 cpw= path=\\/nowhere")), 2051);

    Upload("\\/one", "1");
    Upload("\\/two", "22");
    ASSERT_EQ(ErrorId(FQuery.Command("ftcreatedir cid=3 cpw=raid dirname=\\/in")), 0);
    EXPECT_EQ(ErrorId(FQuery.Command("ftcreatedir cid=3 cpw=raid dirname=\\/in")), 2050);
    // With tcid a rename moves the file to another channel, whose password is checked as well. The
    // refused try leaves the file in place, or the next line could not move it.
    EXPECT_EQ(ErrorId(FQuery.Command("ftrenamefile cid=2 cpw= tcid=3 tcpw=wrong oldname=\\/one newname=\\/in\\/1")), 781);
    EXPECT_EQ(ErrorId(FQuery.Command("ftrenamefile cid=2 cpw= tcid=3 tcpw=raid oldname=\\/one newname=\\/in\\/1")), 0);
    EXPECT_EQ(ErrorId(FQuery.Command("ftrenamefile cid=2 cpw= oldname=\\/one newname=\\/uno")), 2051);
    // A name that is taken is refused even when it is the file's own.
    EXPECT_EQ(ErrorId(FQuery.Command("ftrenamefile cid=2 cpw= oldname=\\/two newname=\\/two")), 2050);
    EXPECT_EQ(FileContent(Channel(3) / "in" / "1"), "1");

    // Several names: all or nothing.
    EXPECT_EQ(ErrorId(FQuery.Command("ftdeletefile cid=2 cpw= name=\\/two|name=\\/gone")), 2051);
    EXPECT_TRUE(fs::exists(Channel(2) / "two"));
    // The folder still holds the file moved into it, and both go: the channel lists as empty
    // below.
    EXPECT_EQ(ErrorId(FQuery.Command("ftdeletefile cid=3 cpw=raid name=\\/in")), 0);
    EXPECT_EQ(ErrorId(FQuery.Command("ftdeletefile cid=2 cpw= name=\\/two")), 0);
    EXPECT_EQ(ErrorId(FQuery.Command("ftgetfilelist cid=2 cpw= path=\\/")), 1281);
    EXPECT_EQ(ErrorId(FQuery.Command("ftgetfilelist cid=3 cpw=raid path=\\/")), 1281);
}

TEST(SimulatorNoFiles, FileCommandsAreUnknownWithoutAStore)
{
    TOptionedSimulator simulator({});
    TQuery query(simulator.Port());
    ASSERT_TRUE(query.LogIn());
    // Without --files the query rejects the command itself, and the control line answers with the
    // option that is needed.
    EXPECT_EQ(ErrorId(query.Command("ftlist")), 256);
    EXPECT_EQ(simulator.Control("ftcut 10"), "error no file transfer (start with --files DIR)");
}

} // namespace
