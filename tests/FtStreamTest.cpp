// Moving the bytes of a file transfer (FtUpload, FtDownload): against the fake query server
// and a fake transfer port of this file on loopback, and end to end against the simulator.
#include "tests/support/Files.h"
#include "tests/support/Wire.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;
using namespace std::chrono_literals;

namespace {

// Runs whole transfers and checks the bytes, the files left behind, the progress calls and the
// errors. The fake query server answers an init line with the port of a TFakeTransferPort, which
// serves a single connection on a thread of its own; the session then connects there, sends the
// key and moves the data. Ports therefore exist before the replies are scripted, and a test with
// two transfers in one direction needs two ports. The second half repeats the main paths against
// the simulator process. The constant is 1048576 bytes, the number that also appears in expected
// messages and in the simulator's cut command.
constexpr std::size_t kMiB = 1024 * 1024;

// What call raises; a call that raises nothing fails the test where it was made, and yields empty.
// (__builtin_FILE/LINE: clang 14 has no std::source_location with this standard library.)
template <class TError, class TCall>
std::optional<TError> RaisedBy(TCall call, const char* file = __builtin_FILE(), int line = __builtin_LINE())
{
    // Only TError is caught. An exception of another type leaves this function and fails the whole
    // test, so a wrong error type isn't mistaken for the expected one.
    try {
        call();
    } catch (const TError& e) {
        // Returned by value, so the test can look at the fields after the handler has ended.
        return e;
    }
    // The failure isn't fatal, which is why callers test the result with "if" before reading
    // fields from it.
    ADD_FAILURE_AT(file, line) << "nothing raised";
    return std::nullopt;
}
// A key as servers send it: 32 characters, with a "/" escaped on the query connection only.
constexpr const char* kKey = "itRNdsIOvcBiBg/Xj4Ge51ZSrsShHuid";
// Escaping the "/" makes this 33 characters for a 32-character key; the transfer port must see the
// 32.
constexpr const char* kKeyOnQuery = R"(itRNdsIOvcBiBg\/Xj4Ge51ZSrsShHuid)";

// One connection of a transfer port: reads the key; a wrong one is answered by closing at once
// (as servers do), else it takes or sends bytes as planned and closes.
class TFakeTransferPort
{
public:
    // Run looks at hold first, then at a non-empty send, and otherwise takes bytes. The defaults
    // thus describe a port that accepts the key and closes at once.
    struct TPlan
    {
        std::string send;       // download: sent after the key
        std::size_t take = 0;   // upload: bytes read after the key before closing
        bool hold = false;      // silent after the key until the client closes
        std::string key = kKey; // the key it accepts
    };
    static TPlan Sending(std::string bytes, std::string key = kKey) { return {std::move(bytes), 0, false, std::move(key)}; }
    static TPlan Taking(std::size_t count, std::string key = kKey) { return {{}, count, false, std::move(key)}; }
    static TPlan Holding() { return {{}, 0, true, kKey}; }

    // The listener is ready when the constructor returns, so Port() can go straight into a
    // scripted reply, and a client may connect before the thread reaches accept.
    explicit TFakeTransferPort(TPlan plan)
        : FPlan(std::move(plan))
    {
        // Close-on-exec keeps the descriptor out of child processes started by the same test
        // program.
        FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0 from the zeroed struct, which lets the system choose a free one;
        // getsockname below reads back which.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(FListener, 1) != 0 || ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("fake transfer port: no listener");
        FPort = ntohs(address.sin_port);
        // Started last, because the thread uses the plan and the listener without a lock.
        FThread = std::thread([this] { Run(); });
    }
    ~TFakeTransferPort()
    {
        ::shutdown(FListener, SHUT_RDWR); // wakes a wait for a client that never came
        // The thread must be finished before the listener is closed, or it could still be waiting
        // on a descriptor number that is already in use for something else.
        if (FThread.joinable())
            FThread.join();
        ::close(FListener);
    }
    // The thread holds a pointer to this object, so it must stay at its address. Deleting the copy
    // operations also leaves the class without implicit moves.
    TFakeTransferPort(const TFakeTransferPort&) = delete;
    TFakeTransferPort& operator=(const TFakeTransferPort&) = delete;

    std::uint16_t Port() const noexcept { return FPort; }
    // Waits until the connection has ended.
    void Join()
    {
        // A second call finds nothing to join and returns, so Taken, KeySeen and the destructor
        // can follow one another in any order.
        if (FThread.joinable())
            FThread.join();
    }
    const std::string& Taken()
    {
        // Joining first makes the thread's writes visible here, so the returned text needs no lock
        // and no longer changes. It also means the call blocks until the connection is over.
        Join();
        return FTaken;
    }
    const std::string& KeySeen()
    {
        Join();
        return FKey;
    }

private:
    // Reads up to count bytes within 10 s; fewer when the client closes first.
    static std::string ReadUpTo(int fd, std::size_t count)
    {
        std::string bytes;
        std::vector<char> buffer(256 * 1024);
        while (bytes.size() < count) {
            // The 10 s apply to each wait for more bytes, so a slow but steady client isn't cut
            // off.
            pollfd p {fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0)
                break;
            // Asks for no more than is still missing. When the 32-byte key is read, file data that
            // arrived right behind it stays in the socket for the next read.
            const ssize_t got = ::recv(fd, buffer.data(), std::min(buffer.size(), count - bytes.size()), 0);
            // 0 means the client closed and a negative value is an error; either way the bytes
            // read so far are returned.
            if (got <= 0)
                break;
            bytes.append(buffer.data(), static_cast<std::size_t>(got));
        }
        return bytes;
    }

    // Serves one connection and ends. A client that doesn't come within 10 s, or a failed accept,
    // leaves the key and the taken bytes empty.
    void Run()
    {
        pollfd p {FListener, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0 || (p.revents & POLLIN) == 0)
            return;
        const int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        FKey = ReadUpTo(fd, 32);
        // With any other key none of the branches runs and the connection is closed without a byte
        // sent.
        if (FKey == FPlan.key) {
            if (FPlan.hold) {
                // The largest possible count, so the read ends only when the client closes, on an
                // error, or after 10 s without data. Silence limits tested against a holding port
                // must stay below that.
                ReadUpTo(fd, std::string::npos);
            } else if (!FPlan.send.empty()) {
                std::string_view rest = FPlan.send;
                while (!rest.empty()) {
                    // Without MSG_NOSIGNAL, writing to a connection the client has closed would
                    // raise SIGPIPE and end the test program. Here it only ends the loop.
                    const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
                    if (sent <= 0)
                        break; // the client went away
                    // send may accept only a part, so the view moves forward by what was really
                    // sent.
                    rest.remove_prefix(static_cast<std::size_t>(sent));
                }
            } else {
                // Returns after the planned count even if the client has more to send. A plan
                // smaller than the upload is how the tests cut a transfer midway.
                FTaken = ReadUpTo(fd, FPlan.take);
            }
        }
        ::close(fd);
    }

    TPlan FPlan;
    int FListener = -1;
    std::uint16_t FPort = 0;
    // Written by the thread, and read through Taken() once it has ended.
    std::string FTaken;
    std::string FKey;
    std::thread FThread;
};

// The line is fixed to transfer id 7, channel 5, no password and "/big.bin", so a test has to call
// with exactly these. UploadLine(1000, true) ends in "size=1000 overwrite=1 resume=0".
std::string UploadLine(std::uint64_t size, bool overwrite = false, bool resume = false)
{
    return R"(ftinitupload clientftfid=7 name=\/big.bin cid=5 cpw= size=)" + std::to_string(size)
        + " overwrite=" + (overwrite ? "1" : "0") + " resume=" + (resume ? "1" : "0");
}

// seekpos is the position from which the server wants the file, non-zero only when an upload
// resumes.
std::string UploadReply(std::uint16_t port, std::uint64_t seekpos = 0)
{
    return std::string("clientftfid=7 serverftfid=6 ftkey=") + kKeyOnQuery + " port=" + std::to_string(port)
        + " seekpos=" + std::to_string(seekpos) + " proto=0";
}

std::string DownloadLine(std::uint64_t seekpos = 0)
{
    return R"(ftinitdownload clientftfid=7 name=\/big.bin cid=5 cpw= seekpos=)" + std::to_string(seekpos);
}

// size is that of the whole file, also when the download resumes: with 3 MiB in total and 1 MiB
// already there, the reply still says 3145728 and the port sends the remaining 2097152 bytes.
std::string DownloadReply(std::uint16_t port, std::uint64_t size)
{
    return std::string("clientftfid=7 serverftfid=7 ftkey=") + kKeyOnQuery + " port=" + std::to_string(port)
        + " size=" + std::to_string(size) + " proto=0";
}

// A transfer port each way for data, offered by the fake query server for an upload of it and
// then a download.
struct TBothWays
{
    // Both ports start waiting for their client here and give up after 10 s, so the download has
    // to begin within that time even though the upload comes first.
    explicit TBothWays(const std::string& data)
        : up(TFakeTransferPort::Taking(data.size()))
        , down(TFakeTransferPort::Sending(data))
    {
        server.Answer(UploadLine(data.size()), {UploadReply(up.Port())});
        server.Answer(DownloadLine(), {DownloadReply(down.Port(), data.size())});
    }

    TFakeTransferPort up, down;
    TFakeServer server;
};

// The fixed id makes the init line predictable. The 5 s limit lies below the 10 s waits of the
// transfer port, so in a stalled transfer the client's limit is reached first.
TFtTransferOptions Options()
{
    TFtTransferOptions options;
    options.clientftfid = 7;
    options.silenceLimit = 5s;
    return options;
}

// Every call of a progress callback; it answers false from the call whose done reaches stopAt.
struct TProgressLog
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    // The default is above any position in these tests, so the callback keeps answering true
    // unless a test lowers it.
    std::uint64_t stopAt = UINT64_MAX;
    // The callback writes into this object, which must therefore outlive the transfer.
    TFtProgress Callback()
    {
        return [this](std::uint64_t done, std::uint64_t total) {
            calls.emplace_back(done, total);
            // With stopAt at 1048576, a call with 1048575 still goes on and the first one at or
            // above 1048576 stops.
            return done < stopAt;
        };
    }
    // From first to last position, rising, never more than step apart.
    void ExpectSteps(std::uint64_t first, std::uint64_t last, std::uint64_t step) const
    {
        // A fatal check returns from this method, so front() and back() aren't reached on an empty
        // list.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front().first, first);
        EXPECT_EQ(calls.back().first, last);
        for (std::size_t i = 1; i < calls.size(); ++i) {
            // Equal positions are allowed, since a transfer may report again without having moved.
            EXPECT_GE(calls[i].first, calls[i - 1].first) << "call " << i;
            EXPECT_LE(calls[i].first - calls[i - 1].first, step) << "call " << i;
        }
    }
};

template <class TSession> class FtStream : public ::testing::Test
{
};
TYPED_TEST_SUITE(FtStream, TSessionTypes);

} // namespace

// Uploads and downloads the same bytes over one session, then sends an ordinary query command to
// show that the transfers left the query connection in order.
TYPED_TEST(FtStream, RoundTripOfThreeMegabytesIsByteExactAndTheQueryConnectionGoesOn)
{
    // The odd 17 bytes make the size no multiple of a block, so a lost or padded last piece would
    // show.
    const std::string data = RandomBytes(3 * kMiB + 17, 1);
    const TTemporaryDirectory dir("ostrumts3-ft");
    dir.WriteFile("source.bin", data);
    TBothWays ports(data);
    ports.server.Answer("whoami", {"virtualserver_id=1 client_id=9"});
    auto session = Connect<TypeParam>(ports.server);

    EXPECT_EQ(session->FtUpload(5, "", "/big.bin", dir / "source.bin", Options()), data.size());
    EXPECT_EQ(ports.up.KeySeen(), kKey); // unescaped, and without a line end
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of binary data on a
    // mismatch; the size is given instead.
    EXPECT_TRUE(ports.up.Taken() == data) << "taken " << ports.up.Taken().size() << " bytes";

    TProgressLog progress;
    auto options = Options();
    options.progress = progress.Callback();
    EXPECT_EQ(session->FtDownload(5, "", "/big.bin", dir / "copy.bin", options), data.size());
    EXPECT_TRUE(FileContent(dir / "copy.bin") == data);
    // The whole directory is listed, so a leftover ".part" file would fail the test as well.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string> {"copy.bin", "source.bin"}));
    // The first report comes at 0, before any data, and the last at the full size, with steps of
    // at most 64 KiB.
    progress.ExpectSteps(0, data.size(), 64 * 1024);
    EXPECT_EQ(progress.calls.back().second, data.size());

    TWhoAmIResponse who;
    session->WhoAmI(who);
    EXPECT_EQ(who.client_id, 9);
}

TYPED_TEST(FtStream, StreamsRoundTripAndAnUnseekableSourceIsRefusedBeforeAsking)
{
    const std::string data = RandomBytes(kMiB + 3, 2);
    TBothWays ports(data);
    auto session = Connect<TypeParam>(ports.server);

    // The prefix is seven characters long, the offset that seekg skips. The scripted line expects
    // size=data.size(), so the announced size must also count from the read position and not from
    // the start of the stream.
    std::istringstream source("skipped" + data);
    source.seekg(7); // from the read position on
    EXPECT_EQ(session->FtUpload(5, "", "/big.bin", source, Options()), data.size());
    EXPECT_TRUE(ports.up.Taken() == data);
    std::ostringstream target;
    EXPECT_EQ(session->FtDownload(5, "", "/big.bin", target, Options()), data.size());
    EXPECT_TRUE(target.str() == data);

    // The base class streambuf answers every seek with failure, so the size that the init line
    // needs can't be found out.
    struct TNoSeek : std::streambuf
    {
    } noSeek;
    std::istream pipe(&noSeek);
    EXPECT_THROW(session->FtUpload(5, "", "/big.bin", pipe, Options()), TFileError); // the server saw no line
}

// The first port closes after 1 MiB of 8. The second call asks with resume=1, gets 1048576 as the
// server's position, and has to continue the source from there.
TYPED_TEST(FtStream, UploadCutByTheServerResumesAtTheServersPosition)
{
    const std::string data = RandomBytes(8 * kMiB, 3);
    const TTemporaryDirectory dir("ostrumts3-ft");
    dir.WriteFile("source.bin", data);
    TFakeTransferPort first(TFakeTransferPort::Taking(kMiB));
    TFakeTransferPort second(TFakeTransferPort::Taking(data.size() - kMiB));
    TFakeServer server;
    server.Answer(UploadLine(data.size()), {UploadReply(first.Port())});
    server.Answer(UploadLine(data.size(), false, true), {UploadReply(second.Port(), kMiB)});
    auto session = Connect<TypeParam>(server);

    if (const auto e = RaisedBy<TFtTransferError>([&] { session->FtUpload(5, "", "/big.bin", dir / "source.bin", Options()); })) {
        EXPECT_EQ(e->Name(), "TFtTransferError");
        EXPECT_EQ(e->File, "/big.bin");
        // Only a range can be checked: bytes handed to the socket count as done for the client,
        // although the server may not have read them all when it closes.
        EXPECT_GE(e->Done, kMiB);
        EXPECT_LE(e->Done, data.size());
        EXPECT_EQ(e->Total, data.size());
        // The file name stands between German quotation marks, given here by their code points.
        EXPECT_NE(std::string(e->what()).find("\u201E/big.bin\u201C"), std::string::npos) << e->what();
    }
    EXPECT_EQ(first.Taken().size(), kMiB);

    auto options = Options();
    options.resume = true;
    TProgressLog progress;
    options.progress = progress.Callback();
    // Returns what this call moved, 7 MiB, and not the size of the file.
    EXPECT_EQ(session->FtUpload(5, "", "/big.bin", dir / "source.bin", options), data.size() - kMiB);
    // Joined, the two parts must give the source exactly; an overlap or a gap at the cut would
    // both show.
    EXPECT_TRUE(first.Taken() + second.Taken() == data);
    // Progress counts positions in the whole file, so a resumed upload begins at 1 MiB instead of
    // 0.
    progress.ExpectSteps(kMiB, data.size(), 64 * 1024);
}

// A download collects its data in "copy.bin.part" and replaces the target only when complete. With
// resume set, the part survives a failure, and its length becomes the seekpos of the next request.
TYPED_TEST(FtStream, DownloadCutByTheServerKeepsItsPartAndResumesFromIt)
{
    const std::string data = RandomBytes(3 * kMiB, 4);
    const TTemporaryDirectory dir("ostrumts3-ft");
    // An existing target must not be taken for a partial download; the first request is still
    // expected with seekpos=0.
    dir.WriteFile("copy.bin", "the old version");
    TFakeTransferPort first(TFakeTransferPort::Sending(data.substr(0, kMiB)));
    TFakeTransferPort second(TFakeTransferPort::Sending(data.substr(kMiB)));
    TFakeServer server;
    server.Answer(DownloadLine(), {DownloadReply(first.Port(), data.size())});
    server.Answer(DownloadLine(kMiB), {DownloadReply(second.Port(), data.size())});
    auto session = Connect<TypeParam>(server);

    auto options = Options();
    // Set for the first call too, since it also decides whether the part is kept when the transfer
    // breaks off.
    options.resume = true;
    if (const auto e = RaisedBy<TFtTransferError>([&] { session->FtDownload(5, "", "/big.bin", dir / "copy.bin", options); })) {
        EXPECT_EQ(e->Done, kMiB);
        EXPECT_EQ(e->Total, data.size());
    }
    EXPECT_EQ(FileContent(dir / "copy.bin"), "the old version");
    EXPECT_TRUE(FileContent(dir / "copy.bin.part") == data.substr(0, kMiB));

    // 2 MiB move in this call: 3145728 in total less the 1048576 already in the part file.
    EXPECT_EQ(session->FtDownload(5, "", "/big.bin", dir / "copy.bin", options), data.size() - kMiB);
    EXPECT_TRUE(FileContent(dir / "copy.bin") == data);
    // Once the target is in place, the part is gone.
    EXPECT_EQ(dir.Entries(), std::vector<std::string> {"copy.bin"});
}

TYPED_TEST(FtStream, OverwriteIsAskedForAndTheServersRefusalRaisesFtInitError)
{
    const std::string data = RandomBytes(1000, 5);
    const TTemporaryDirectory dir("ostrumts3-ft");
    dir.WriteFile("source.bin", data);
    TFakeTransferPort up(TFakeTransferPort::Taking(data.size()));
    TFakeServer server;
    // The first upload goes out with overwrite=0 and is refused by a status in the reply, so no
    // transfer connection is made; the only port is left for the second call.
    server.Answer(UploadLine(data.size()), {R"(clientftfid=7 status=2050 msg=file\salready\sexists)"});
    server.Answer(UploadLine(data.size(), true), {UploadReply(up.Port())});
    auto session = Connect<TypeParam>(server);

    if (const auto e = RaisedBy<TTS3FtInitError>([&] { session->FtUpload(5, "", "/big.bin", dir / "source.bin", Options()); })) {
        EXPECT_EQ(e->Error.status, 2050);
    }
    auto options = Options();
    options.overwrite = true;
    EXPECT_EQ(session->FtUpload(5, "", "/big.bin", dir / "source.bin", options), data.size());
    EXPECT_EQ(up.Taken(), data);
}

TYPED_TEST(FtStream, WrongKeyClosedByTheServerFailsAndLeavesTheTarget)
{
    // The upload is large so that it can't simply vanish into the socket buffers before the client
    // notices the closed connection.
    const std::string data = RandomBytes(8 * kMiB, 6);
    const TTemporaryDirectory dir("ostrumts3-ft");
    dir.WriteFile("source.bin", data);
    dir.WriteFile("copy.bin", "the old version");
    // Also 32 characters long, so the port reads a complete key and rejects it for its content,
    // not for its length.
    TFakeTransferPort up(TFakeTransferPort::Taking(data.size(), "another key of thirty-two bytes."));
    TFakeTransferPort down(TFakeTransferPort::Sending(data, "another key of thirty-two bytes."));
    TFakeServer server;
    server.Answer(UploadLine(data.size()), {UploadReply(up.Port())});
    server.Answer(DownloadLine(), {DownloadReply(down.Port(), data.size())});
    auto session = Connect<TypeParam>(server);

    EXPECT_THROW(session->FtUpload(5, "", "/big.bin", dir / "source.bin", Options()), TFtTransferError);
    if (const auto e = RaisedBy<TFtTransferError>([&] { session->FtDownload(5, "", "/big.bin", dir / "copy.bin", Options()); })) {
        // The port closed without sending anything, so no byte may be counted.
        EXPECT_EQ(e->Done, 0u);
    }
    EXPECT_EQ(FileContent(dir / "copy.bin"), "the old version");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string> {"copy.bin", "source.bin"}));
}

// The announced size is binding in both directions: too few bytes fail when the server closes, too
// many fail as soon as there is more than announced. Either way the old target stays.
TYPED_TEST(FtStream, DownloadOfAnotherSizeThanAnnouncedFailsAndLeavesTheTarget)
{
    struct TCase
    {
        std::string what;
        std::uint64_t announced;
        std::size_t sent;
        // Capped at the announced size. In the second case 1048676 bytes are sent but 1048576
        // count as done; in the third, 10 are sent and 0 count.
        std::uint64_t done;
        std::string reason;
    };
    // The last case shows that an announced size of 0 doesn't end the download unseen: the
    // connection is still read, and the bytes on it are an error.
    const std::vector<TCase> cases = {
        {"the server closes mid-transfer", 3 * kMiB, kMiB, kMiB, "vorzeitig geschlossen"},
        {"the server sends more than announced", kMiB, kMiB + 100, kMiB, "mehr als die angekündigten 1048576 Bytes"},
        {"an empty file announced, bytes sent", 0, 10, 0, "mehr als die angekündigten 0 Bytes"},
    };
    const std::string data = RandomBytes(3 * kMiB, 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TTemporaryDirectory dir("ostrumts3-ft");
        dir.WriteFile("copy.bin", "the old version");
        TFakeTransferPort down(TFakeTransferPort::Sending(data.substr(0, c.sent)));
        TFakeServer server;
        server.Answer(DownloadLine(), {DownloadReply(down.Port(), c.announced)});
        auto session = Connect<TypeParam>(server);
        if (const auto e
            = RaisedBy<TFtTransferError>([&] { session->FtDownload(5, "", "/big.bin", dir / "copy.bin", Options()); })) {
            EXPECT_EQ(e->File, "/big.bin");
            EXPECT_EQ(e->Done, c.done);
            EXPECT_EQ(e->Total, c.announced);
            const std::string text = e->what();
            // For the first case this gives "brach nach 1048576 von 3145728 Bytes ab."
            EXPECT_NE(text.find("\u201E/big.bin\u201C brach nach " + std::to_string(c.done) + " von "
                                + std::to_string(c.announced) + " Bytes ab."),
                      std::string::npos)
                << text;
            EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        }
        EXPECT_EQ(FileContent(dir / "copy.bin"), "the old version");
        // No part file here, unlike in the resume test: without the resume option a failed
        // download removes what it had collected.
        EXPECT_EQ(dir.Entries(), std::vector<std::string> {"copy.bin"});
    }
}

// Both directions run over one session, so the download also shows that a cancelled upload doesn't
// disturb the next request.
TYPED_TEST(FtStream, CancellingFromTheProgressCallbackStopsEitherDirection)
{
    const std::string data = RandomBytes(8 * kMiB, 8);
    const TTemporaryDirectory dir("ostrumts3-ft");
    dir.WriteFile("source.bin", data);
    TBothWays ports(data);
    auto session = Connect<TypeParam>(ports.server);

    for (const bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        TProgressLog progress;
        // The callback first answers false at 1 MiB or just above, well before the 8 MiB are
        // through.
        progress.stopAt = kMiB;
        auto options = Options();
        options.progress = progress.Callback();
        if (const auto e = RaisedBy<TFtCancelledError>([&] {
                if (upload)
                    session->FtUpload(5, "", "/big.bin", dir / "source.bin", options);
                else
                    session->FtDownload(5, "", "/big.bin", dir / "copy.bin", options);
            })) {
            EXPECT_EQ(e->Name(), "TFtCancelledError");
            EXPECT_EQ(e->File, "/big.bin");
            EXPECT_GE(e->Done, kMiB);
            // The stop must take effect at once, so the position may exceed the mark by less than
            // one 64 KiB step.
            EXPECT_LT(e->Done, kMiB + 64 * 1024);
            EXPECT_EQ(e->Total, data.size());
            EXPECT_EQ(progress.calls.back().first, e->Done); // the call that said stop was the last
        }
    }
    // The port was planned for all 8 MiB and comes back with less, because the client closed the
    // connection.
    EXPECT_LT(ports.up.Taken().size(), data.size());
    // Returns only once the sending thread has noticed that the client is gone.
    ports.down.Join();
    EXPECT_EQ(dir.Entries(), std::vector<std::string> {"source.bin"});
}

// Two requests with the same line, each sent to a port that accepts the key and then says nothing.
// The first has to run into the silence limit, the second has to be stopped by its callback.
TYPED_TEST(FtStream, SilentServerFailsAfterTheLimitAndCanBeCancelledWhileSilent)
{
    TFakeTransferPort quiet(TFakeTransferPort::Holding());
    TFakeTransferPort watched(TFakeTransferPort::Holding());
    TFakeServer server;
    server.Answer(DownloadLine(), {DownloadReply(quiet.Port(), 100)});
    server.Answer(DownloadLine(), {DownloadReply(watched.Port(), 100)});
    auto session = Connect<TypeParam>(server);

    auto options = Options();
    // Short enough for a quick test and far below the 10 s after which the port itself would
    // close.
    options.silenceLimit = 300ms;
    std::ostringstream target;
    const auto start = std::chrono::steady_clock::now();
    if (const auto e = RaisedBy<TFtTransferError>([&] { session->FtDownload(5, "", "/big.bin", target, options); })) {
        EXPECT_NE(std::string(e->what()).find("300 ms"), std::string::npos) << e->what();
    }
    // Guards against giving up early; there is no upper bound, which could fail on a busy machine.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

    // Watched, a silent transfer still reports (every 100 ms), and a stop is heard.
    TProgressLog progress;
    // Raised out of reach, so that only the callback can end this transfer.
    options.silenceLimit = 60s;
    // The position doesn't move during silence, so a stop by position wouldn't trigger. This
    // callback counts calls instead: two answer true, the third answers false.
    options.progress = [&progress](std::uint64_t done, std::uint64_t total) {
        progress.calls.emplace_back(done, total);
        return progress.calls.size() < 3;
    };
    EXPECT_THROW(session->FtDownload(5, "", "/big.bin", target, options), TFtCancelledError);
    // Exactly three, so no further report follows the one that said stop.
    EXPECT_EQ(progress.calls.size(), 3u);
}

TYPED_TEST(FtStream, TransferKeyIsMaskedInTheRawLog)
{
    // The value is replaced up to the next blank, so the keys around it stay readable.
    EXPECT_EQ(TTrafficLog::Mask(std::string("clientftfid=7 ftkey=") + kKeyOnQuery + " port=30033"),
              "clientftfid=7 ftkey=******** port=30033");
    const TTemporaryDirectory dir("ostrumts3-ft");
    const std::string data = RandomBytes(1000, 9);
    TFakeTransferPort down(TFakeTransferPort::Sending(data));
    TFakeServer server;
    server.Answer(DownloadLine(), {DownloadReply(down.Port(), data.size())});
    {
        // The scope ends the session before its log is read. The session is built by hand here
        // because it needs a log path.
        TypeParam session(std::make_unique<TTcpTransport>("127.0.0.1", server.Port()), dir / "traffic.log");
        std::ostringstream target;
        session.FtDownload(5, "", "/big.bin", target, Options());
        EXPECT_EQ(target.str(), data);
    }
    const std::string log = FileContent(dir / "traffic.log");
    EXPECT_NE(log.find("ftkey=******** port="), std::string::npos) << log;
    // Searches for the part of the key before its "/", which is the same in the escaped and the
    // unescaped form, so either one in the log would be found.
    EXPECT_EQ(log.find("itRNdsIOvcBiBg"), std::string::npos) << log;
}

// The transfer connection needs a host without the query port. Only a colon outside of brackets
// separates a port: "[::1]:10011" gives "[::1]", while "[::1]" stays whole although it contains
// colons.
TEST(FtStreamHost, TransportHostIsItsDescriptionWithoutThePort)
{
    // Host() is derived from Describe(), so the other methods only need to exist.
    struct TNamed final : ITransport
    {
        explicit TNamed(std::string peer)
            : FPeer(std::move(peer))
        {
        }
        void Write(std::string_view) override { }
        std::size_t Read(char*, std::size_t, int) override { return 0; }
        bool Connected() override { return true; }
        void Shutdown() noexcept override { }
        std::string Describe() const override { return FPeer; }
        std::string FPeer;
    };
    for (const auto& [peer, host] : std::vector<std::pair<std::string, std::string>> {{"ts.example.org:10011", "ts.example.org"},
                                                                                      {"127.0.0.1:10022", "127.0.0.1"},
                                                                                      {"[::1]:10011", "[::1]"},
                                                                                      {"[fe80::1%eth0]:1", "[fe80::1%eth0]"},
                                                                                      {"[::1]", "[::1]"},
                                                                                      {"plainhost", "plainhost"},
                                                                                      {"", ""}})
        EXPECT_EQ(TNamed(peer).Host(), host) << peer;

    // The same check on a real connected transport instead of a made-up description.
    TFakeServer server;
    EXPECT_EQ(TTcpTransport("127.0.0.1", server.Port()).Host(), "127.0.0.1");
}

#ifdef TSQ_SIM_PATH

#include "tests/tool/Process.h"

#include "OstrumTS3/SshTransport.h"

namespace {

// tsq-sim with the sample data, serving files from a directory of its own, on free ports for
// the query (raw and SSH) and the transfers.
class TFileSimulator
{
public:
    // Port 0 makes the simulator choose free ports, so it has to report them on its output; the
    // constructor returns only when all three are known.
    TFileSimulator()
        : FProcess(
            TSQ_SIM_PATH,
            {"--port", "0", "--ssh-port", "0", "--sample", "--password", "secret", "--files", FDir / "files", "--ft-port", "0"},
            TChildProcess::TInput::Pipe)
    {
        // The three lines may come in any order, since each is tried against every prefix.
        // Matching at the start of the line keeps "ft listening on" from being taken for
        // "listening on".
        for (int i = 0; i < 3; ++i) {
            const auto line = FProcess.ReadLine(10s);
            if (!line)
                break;
            for (auto [prefix, port] :
                 {std::pair {"listening on 127.0.0.1:", &FPort}, std::pair {"ft listening on 127.0.0.1:", &FFtPort},
                  std::pair {"ssh listening on 127.0.0.1:", &FSshPort}})
                if (line->starts_with(prefix))
                    *port = static_cast<std::uint16_t>(std::stoi(line->substr(std::string_view(prefix).size())));
        }
        // A port still at 0 was not reported. The collected output goes into the message, as it
        // may say why.
        if (FPort == 0 || FFtPort == 0 || FSshPort == 0)
            throw std::runtime_error("tsq-sim did not start: \"" + FProcess.Output() + "\"");
    }
    ~TFileSimulator() { FProcess.Terminate(10s); }
    TFileSimulator(const TFileSimulator&) = delete;
    TFileSimulator& operator=(const TFileSimulator&) = delete;

    std::uint16_t Port() const noexcept { return FPort; }
    const TTemporaryDirectory& Dir() const noexcept { return FDir; }
    // Sends one control line and takes the next output line as its answer. If none comes within 10
    // s, the substitute text makes the caller's comparison with "ok" fail readably.
    std::string Control(const std::string& line)
    {
        FProcess.WriteInput(line + "\n");
        return FProcess.ReadLine(10s).value_or("(no report)");
    }
    TSshOptions Ssh() const
    {
        TSshOptions options;
        options.host = "127.0.0.1";
        options.port = FSshPort;
        options.password = "secret";
        // The simulator's host key is new to the client, so it is accepted and stored in the
        // temporary directory, leaving the user's own file alone.
        options.knownHostsFile = FDir / "known_hosts";
        options.acceptNewHostKey = true;
        return options;
    }

private:
    TTemporaryDirectory FDir {"ostrumts3-ft"}; // before the process, which serves from it
    TChildProcess FProcess;
    std::uint16_t FPort = 0;
    std::uint16_t FFtPort = 0;
    std::uint16_t FSshPort = 0;
};

// Login comes first, then the virtual server is selected; the file commands that follow refer to
// its channels.
template <class TSession> std::unique_ptr<TSession> LoggedIn(const TFileSimulator& sim)
{
    auto session = std::make_unique<TSession>("127.0.0.1", sim.Port());
    session->Login("serveradmin", "secret");
    session->Use(1, false);
    return session;
}

template <class TSession> class FtStreamSimulator : public ::testing::Test
{
protected:
    // A member, so each test gets a new process with an empty file store, and neither uploads nor
    // a pending cut carry over.
    TFileSimulator FSim;
};
TYPED_TEST_SUITE(FtStreamSimulator, TSessionTypes);

} // namespace

TYPED_TEST(FtStreamSimulator, RoundTripIsByteExactAndOverwriteMustBeAskedFor)
{
    // "this->" is needed because the fixture depends on the type parameter, and the compiler
    // wouldn't look there for a plain name.
    const TTemporaryDirectory& dir = this->FSim.Dir();
    const std::string data = RandomBytes(3 * kMiB + 5, 11);
    dir.WriteFile("source.bin", data);
    auto session = LoggedIn<TypeParam>(this->FSim);

    EXPECT_EQ(session->FtUpload(1, "", "/big.bin", dir / "source.bin"), data.size());
    TFtGetFileInfoResponse info;
    session->FtGetFileInfo(1, "/big.bin", info);
    // Fatal, because the next line reads the first row.
    ASSERT_EQ(info.size.size(), 1u);
    EXPECT_EQ(info.size[0], static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(session->FtDownload(1, "", "/big.bin", dir / "copy.bin"), data.size());
    EXPECT_TRUE(FileContent(dir / "copy.bin") == data);

    // The file from the first upload is still there and the default options don't ask to
    // overwrite, so the simulator refuses with 2050.
    if (const auto e = RaisedBy<TTS3FtInitError>([&] { session->FtUpload(1, "", "/big.bin", dir / "source.bin"); })) {
        EXPECT_EQ(e->Error.status, 2050);
    }
    // Smaller than the file it replaces, so bytes left over from the old 3 MiB would show in the
    // download below.
    const std::string replacement = RandomBytes(kMiB, 12);
    std::istringstream source(replacement);
    TFtTransferOptions overwrite;
    overwrite.overwrite = true;
    EXPECT_EQ(session->FtUpload(1, "", "/big.bin", source, overwrite), replacement.size());
    std::ostringstream copy;
    EXPECT_EQ(session->FtDownload(1, "", "/big.bin", copy), replacement.size());
    EXPECT_TRUE(copy.str() == replacement);

    if (const auto e = RaisedBy<TTS3FtInitError>([&] { session->FtDownload(1, "", "/missing.bin", dir / "missing.bin"); })) {
        EXPECT_EQ(e->Error.status, 2051);
    }
    // A refused download must not leave an empty target behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.bin"));
}

// Runs both resume paths against a server that keeps its own partial file, so the position for the
// upload comes from what it really stored and not from a scripted reply.
TYPED_TEST(FtStreamSimulator, TransfersCutByTheServerResumeWhereTheyStopped)
{
    const TTemporaryDirectory& dir = this->FSim.Dir();
    const std::string data = RandomBytes(8 * kMiB, 13);
    dir.WriteFile("source.bin", data);
    auto session = LoggedIn<TypeParam>(this->FSim);
    TFtTransferOptions resume;
    resume.resume = true;

    // Cuts the next transfer after 1048576 bytes. It applies once: the resumed upload then moves
    // its 7 MiB without a break.
    ASSERT_EQ(this->FSim.Control("ftcut 1048576"), "ok");
    EXPECT_THROW(session->FtUpload(1, "", "/big.bin", dir / "source.bin"), TFtTransferError);
    EXPECT_EQ(session->FtUpload(1, "", "/big.bin", dir / "source.bin", resume), data.size() - kMiB);

    // Asked for again, since the first cut was used up by the upload.
    ASSERT_EQ(this->FSim.Control("ftcut 1048576"), "ok");
    dir.WriteFile("copy.bin", "the old version");
    if (const auto e = RaisedBy<TFtTransferError>([&] { session->FtDownload(1, "", "/big.bin", dir / "copy.bin", resume); })) {
        EXPECT_EQ(e->Done, kMiB);
        EXPECT_EQ(e->Total, data.size());
    }
    EXPECT_EQ(FileContent(dir / "copy.bin"), "the old version");
    EXPECT_EQ(std::filesystem::file_size(dir / "copy.bin.part"), kMiB);
    // The remaining 7 MiB are appended to the part, which then becomes the target.
    EXPECT_EQ(session->FtDownload(1, "", "/big.bin", dir / "copy.bin", resume), data.size() - kMiB);
    EXPECT_TRUE(FileContent(dir / "copy.bin") == data);
    EXPECT_FALSE(std::filesystem::exists(dir / "copy.bin.part"));
}

// Only the commands go through SSH. The data connection is an ordinary TCP one to the host taken
// from the SSH transport, so this fails if that host isn't worked out correctly.
TEST(FtStreamSimulatorSsh, OverSshTheBytesGoByTcpToTheSameHost)
{
    TFileSimulator sim;
    const std::string data = RandomBytes(kMiB, 14);
    // The password travels with the SSH options, so no separate Login follows, unlike in the
    // sessions from LoggedIn.
    auto session = MakeSshSession<TThreadedOstrumTS3>(sim.Ssh());
    session->Use(1, false);
    std::istringstream source(data);
    EXPECT_EQ(session->FtUpload(1, "", "/ssh.bin", source), data.size());
    std::ostringstream copy;
    EXPECT_EQ(session->FtDownload(1, "", "/ssh.bin", copy), data.size());
    EXPECT_TRUE(copy.str() == data);
}

#endif // TSQ_SIM_PATH
