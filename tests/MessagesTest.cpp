// Text messages, the server log and snapshots against the fake server, for every session class.
#include "tests/support/Wire.h"

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;
using namespace std::chrono_literals;

namespace {

template <class TSession> class MessagesTest : public ::testing::Test
{
};
TYPED_TEST_SUITE(MessagesTest, TSessionTypes);

// A session whose short time limits take effect within milliseconds: the threaded session counts
// silence in read ticks, which are a second long by default.
template <class TSession> std::unique_ptr<TSession> ConnectWithShortTicks(const TFakeServer& server)
{
    auto session = Connect<TSession>(server);
    if constexpr (requires { session->SetReadTick(10); })
        session->SetReadTick(10);
    return session;
}

// Short enough to keep the tests quick, far enough apart to tell the limits apart.
constexpr std::int32_t kShortLimit = 100;
constexpr auto kSilence = 250ms;

} // namespace

TYPED_TEST(MessagesTest, EachOperationSendsItsExactLine)
{
    std::string snapshot;
    TLogViewResponse log;
    TLogView301Response lines;
    RunLineCases<TypeParam>({
        {"serversnapshotcreate", [&](TOstrumTS3& s) { s.ServerSnapshotCreate(false, snapshot); }, "serversnapshotcreate"},
        {"empty snapshot ends in the blank", [](TOstrumTS3& s) { s.ServerSnapshotDeploy("", false); }, "serversnapshotdeploy "},
        {"snapshot text is neither escaped nor keyed",
         [](TOstrumTS3& s) { s.ServerSnapshotDeploy(R"(version=2 data=KLUv\/QBY|x\sy)", false); },
         R"(serversnapshotdeploy version=2 data=KLUv\/QBY|x\sy)"},
        {"sendtextmessage", [](TOstrumTS3& s) { s.SendTextMessage(2, 1, "hi | there / 🎧"); },
         R"(sendtextmessage targetmode=2 target=1 msg=hi\s\p\sthere\s\/\s🎧)"},
        {"short logview", [&](TOstrumTS3& s) { s.LogView(100, log); }, "logview limitcount=100"},
        {"logview without a timestamp", [&](TOstrumTS3& s) { s.LogView(50, '<', -1, log); }, "logview limitcount=50"},
        {"logview with comparator and timestamp", [&](TOstrumTS3& s) { s.LogView(50, '<', 900, log); },
         "logview limitcount=50 comparator=< timestamp=900"},
        {"logview from timestamp 0", [&](TOstrumTS3& s) { s.LogView(65535, '>', 0, log); },
         "logview limitcount=65535 comparator=> timestamp=0"},
        {"logview lines", [&](TOstrumTS3& s) { s.LogView(100, true, false, 0, lines); },
         "logview lines=100 reverse=1 instance=0 begin_pos=0"},
        {"logview lines of the instance", [&](TOstrumTS3& s) { s.LogView(255, false, true, 403788, lines); },
         "logview lines=255 reverse=0 instance=1 begin_pos=403788"},
        {"logadd", [](TOstrumTS3& s) { s.LogAdd(4, "note / x"); }, R"(logadd loglevel=4 logmsg=note\s\/\sx)"},
        {"gm", [](TOstrumTS3& s) { s.Gm("a|b"); }, R"(gm msg=a\pb)"},
    });
}

TYPED_TEST(MessagesTest, LogViewRecordsReadEveryEntry)
{
    TLogViewResponse log;
    TLogView301Response lines;
    TLogView301Response reordered;
    TLogView301Response none {7, 8, {"old"}};
    RunLineCases<TypeParam>({
        {"limitcount form",
         [&](TOstrumTS3& s) { s.LogView(3, log); },
         "logview limitcount=3",
         {R"(timestamp=1286626023 level=4 channel=Query msg=query\sfrom\s127.0.0.1:4711|)"
          R"(timestamp=1286626100 level=2 channel=VirtualServer msg=client\s'Zoë\s🎧'(id:5)\sbanned\sa=b|)"
          R"(timestamp=1286626200 channel msg)"}},
        {"lines form",
         [&](TOstrumTS3& s) { s.LogView(3, true, false, 0, lines); },
         "logview lines=3 reverse=1 instance=0 begin_pos=0",
         {R"(last_pos=403788 file_size=411980 l=2024-01-01\s12:00:00.530211\pINFO\s\s\s\s\pServerMain\s\s\s\s\p\s\s\s\pServer\sstarting|)"
          R"(l=2024-01-01\s12:00:01.000000\pINFO\s\s\s\s\pQuery\s\s\s\s\s\s\s\s\s\p\s\s\s\plistening\son\s0.0.0.0:10011|)"
          R"(l=Zoë\s🎧\sa=b)"}},
        // Key order differs between servers: a value standing last in the first entry must
        // still end at the entry's "|".
        {"lines form, size last in the first entry",
         [&](TOstrumTS3& s) { s.LogView(2, false, true, 5, reordered); },
         "logview lines=2 reverse=0 instance=1 begin_pos=5",
         {R"(l=first last_pos=5 file_size=411980|l=second)"}},
        {"lines form, no entries", [&](TOstrumTS3& s) { s.LogView(1, false, false, 0, none); },
         "logview lines=1 reverse=0 instance=0 begin_pos=0"},
    });
    EXPECT_EQ(log.timestamp, (std::vector<std::int64_t> {1286626023, 1286626100, 1286626200}));
    // A missing level reads as 255: the low 8 bits of the not-found value -1.
    EXPECT_EQ(log.level, (std::vector<std::uint8_t> {4, 2, 255}));
    EXPECT_EQ(log.channel, (std::vector<std::string> {"Query", "VirtualServer", ""}));
    EXPECT_EQ(log.msg, (std::vector<std::string> {"query from 127.0.0.1:4711", "client 'Zoë 🎧'(id:5) banned a=b", ""}));

    EXPECT_EQ(lines.last_pos, 403788);
    EXPECT_EQ(lines.file_size, 411980);
    EXPECT_EQ(lines.l,
              (std::vector<std::string> {"2024-01-01 12:00:00.530211|INFO    |ServerMain    |   |Server starting",
                                         "2024-01-01 12:00:01.000000|INFO    |Query         |   |listening on 0.0.0.0:10011",
                                         "Zoë 🎧 a=b"}));

    EXPECT_EQ(reordered.last_pos, 5);
    EXPECT_EQ(reordered.file_size, 411980);
    EXPECT_EQ(reordered.l, (std::vector<std::string> {"first", "second"}));

    EXPECT_EQ(none.last_pos, -1);
    EXPECT_EQ(none.file_size, -1);
    EXPECT_TRUE(none.l.empty());
}

TYPED_TEST(MessagesTest, SnapshotTextTravelsUnchangedBothWays)
{
    // Escapes, bars and equals signs stay as the server wrote them; the text is long enough to
    // arrive in several reads.
    std::string data = R"(version=2 salt=c2FsdA== data=KLUv\/QBYrEAA|x\sy=\\z)";
    while (data.size() < 300 * 1024)
        data += R"(AbCdEfGh\/IjKl+MnOp=)";
    TFakeServer server;
    server.Answer("serversnapshotcreate", {data});
    server.Answer("serversnapshotdeploy " + data);
    auto session = Connect<TypeParam>(server);
    std::string snapshot;
    session->ServerSnapshotCreate(false, snapshot);
    EXPECT_TRUE(snapshot == data) << "the snapshot text changed (" << snapshot.size() << " of " << data.size() << " bytes)";
    session->ServerSnapshotDeploy(snapshot, false);
    EXPECT_TRUE(server.WaitDone());
}

TYPED_TEST(MessagesTest, SnapshotWithRawLineBreaksIsRejectedBeforeSending)
{
    TFakeServer server;
    // Had any rejected text gone out, it would arrive here instead of the gm line.
    server.Answer("gm msg=after");
    auto session = Connect<TypeParam>(server);
    for (const std::string text : {"version=2\ndata=x", "version=2 data=x\r", "\n\rserverprocessstop"})
        EXPECT_THROW(session->ServerSnapshotDeploy(text, true), std::invalid_argument) << Visible(text);
    session->Gm("after");
    EXPECT_TRUE(server.WaitDone());
}

TYPED_TEST(MessagesTest, SnapshotCommandsSetTheLimitBackTo5000HoweverTheyEnd)
{
    // After each snapshot command a gm is answered only after a silence longer than the short
    // limit: it passes only if the limit went back to 5000 ms.
    TFakeServer server({.ipv6 = false, .greeting = false});
    // The snapshot comes only after the long wait timed out and the gm went out: it is dropped,
    // and the gm gets its own reply.
    server.ExpectLine("serversnapshotcreate");
    server.ExpectLine("gm msg=1").Reply({"version=2 data=TGF0ZQ==", "error id=0 msg=ok"}).Silence(kSilence).Ok();
    server.ExpectLine("serversnapshotdeploy version=2").Send("error id=1538 msg=invalid\\sparameter\n\r");
    server.ExpectLine("gm msg=2").Silence(kSilence).Ok();
    server.Answer("serversnapshotcreate", {"version=2 data=QQ=="});
    server.ExpectLine("gm msg=3").Silence(kSilence).Ok();
    auto session = ConnectWithShortTicks<TypeParam>(server);
    session->FLongTimeout = kShortLimit;
    std::string snapshot = "kept";

    EXPECT_THROW(session->ServerSnapshotCreate(true, snapshot), TTimeoutError);
    EXPECT_EQ(snapshot, "kept");
    EXPECT_NO_THROW(session->Gm("1"));
    EXPECT_EQ(session->ReplyLines(), (std::vector<std::string> {"error id=0 msg=ok"}));
    EXPECT_EQ(snapshot, "kept");

    EXPECT_THROW(session->ServerSnapshotDeploy("version=2", true), TTS3Error);
    EXPECT_NO_THROW(session->Gm("2"));

    session->ServerSnapshotCreate(true, snapshot);
    EXPECT_EQ(snapshot, "version=2 data=QQ==");
    EXPECT_NO_THROW(session->Gm("3"));
    EXPECT_TRUE(server.WaitDone());
}

TYPED_TEST(MessagesTest, LongWaitLetsASlowSnapshotReplyIn)
{
    TFakeServer server({.ipv6 = false, .greeting = false});
    server.ExpectLine("serversnapshotcreate").Silence(kSilence).Reply({"version=2 data=QQ=="}).Ok();
    server.ExpectLine("serversnapshotdeploy version=2 data=QQ==").Silence(kSilence).Ok();
    auto session = ConnectWithShortTicks<TypeParam>(server);
    session->FLongTimeout = 5 * kShortLimit;
    std::string snapshot;
    session->SetTimeout(kShortLimit);
    EXPECT_NO_THROW(session->ServerSnapshotCreate(true, snapshot));
    EXPECT_EQ(snapshot, "version=2 data=QQ==");
    session->SetTimeout(kShortLimit);
    EXPECT_NO_THROW(session->ServerSnapshotDeploy(snapshot, true));
    EXPECT_TRUE(server.WaitDone());
}
