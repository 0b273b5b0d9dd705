// File-transfer negotiation: the command lines, the replies read into records, and the
// refusals that arrive as a status in a successful reply.
#include "tests/support/Wire.h"

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;

namespace {

// Pins down the file-transfer commands on the wire: what each call sends, how a reply becomes a
// record, and how refusals surface. The fixture holds nothing. The tests that read replies build a
// fake server of their own, script the expected lines with their answers, and only then connect a
// session, so no state passes between tests. Records are often filled with stale values before a
// call, which makes it visible whether the call wrote to them or left them alone. Each body runs
// once for every session type in the list.
template <class TSession> class FileTransfer : public ::testing::Test
{
};
TYPED_TEST_SUITE(FileTransfer, TSessionTypes);

using TNames = std::vector<std::string>;
using TIds = std::vector<std::int64_t>;

} // namespace

// Each case pairs a call with the whole line it must send, so parameter order, escaping and
// defaults are fixed together. Inside a value "/" goes out as "\/", a blank as "\s" and "|" as
// "\p", while UTF-8 letters pass unchanged; a bare "|" in an expected line separates two items.
TYPED_TEST(FileTransfer, SendsTheExactCommandLines)
{
    RunLineCases<TypeParam>({
        {"upload with password",
         [](TOstrumTS3& s) {
             // The record is only there because the call needs somewhere to put its reply; these
             // cases check the sent line alone.
             TFtInitResponse r;
             s.FtInitUpload(1, "/Zoë notes.txt", 5, "se|cret", 1024, true, false, r);
         },
         R"(ftinitupload clientftfid=1 name=\/Zoë\snotes.txt cid=5 cpw=se\pcret size=1024 overwrite=1 resume=0)"},
        {"upload without password",
         [](TOstrumTS3& s) {
             TFtInitResponse r;
             // This overload has one argument fewer, so the literal 0 is the size. The missing
             // password still goes out as an empty cpw.
             s.FtInitUpload(65535, "/a.txt", 5, 0, false, true, r);
         },
         R"(ftinitupload clientftfid=65535 name=\/a.txt cid=5 cpw= size=0 overwrite=0 resume=1)"},
        {"download with password",
         [](TOstrumTS3& s) {
             TFtInitResponse r;
             s.FtInitDownload(2, "/a.txt", 5, "pw", 100, r);
         },
         R"(ftinitdownload clientftfid=2 name=\/a.txt cid=5 cpw=pw seekpos=100)"},
        {"download without password",
         [](TOstrumTS3& s) {
             TFtInitResponse r;
             // As with the upload, the argument count picks the overload, and the 0 is the seek
             // position.
             s.FtInitDownload(3, "/a.txt", 5, 0, r);
         },
         R"(ftinitdownload clientftfid=3 name=\/a.txt cid=5 cpw= seekpos=0)"},
        {"list",
         [](TOstrumTS3& s) {
             TFtListResponse r;
             s.FtList(r);
         },
         "ftlist"},
        {"file list with password",
         [](TOstrumTS3& s) {
             TFtGetFileListResponse r;
             s.FtGetFileList(5, "pw", "/", r);
         },
         R"(ftgetfilelist cid=5 cpw=pw path=\/)"},
        {"file list without password",
         [](TOstrumTS3& s) {
             TFtGetFileListResponse r;
             s.FtGetFileList(5, "/my docs", r);
         },
         R"(ftgetfilelist cid=5 cpw= path=\/my\sdocs)"},
        {"file info of two channels",
         [](TOstrumTS3& s) {
             TFtGetFileInfoResponse r;
             // The lists are joined by index: 5, "a" and "/x" make the first item, 6, "" and "/y
             // y" the second. An empty password keeps its key, so both items have the same shape.
             s.FtGetFileInfo(TIds {5, 6}, TNames {"a", ""}, TNames {"/x", "/y y"}, r);
         },
         R"(ftgetfileinfo cid=5 cpw=a name=\/x|cid=6 cpw= name=\/y\sy)"},
        {"file info of two channels without passwords",
         [](TOstrumTS3& s) {
             TFtGetFileInfoResponse r;
             // With two lists the second one holds names, and each item gets an empty cpw.
             s.FtGetFileInfo(TIds {5, 6}, TNames {"/x", "/y"}, r);
         },
         R"(ftgetfileinfo cid=5 cpw= name=\/x|cid=6 cpw= name=\/y)"},
        {"file info of no channel keeps the separating blank",
         [](TOstrumTS3& s) {
             TFtGetFileInfoResponse r;
             // Three parameters per item times zero items leaves only the command name and the
             // blank behind it.
             s.FtGetFileInfo(TIds {}, TNames {}, r);
         },
         "ftgetfileinfo "},
        {"file info of names in one channel",
         [](TOstrumTS3& s) {
             TFtGetFileInfoResponse r;
             // With a single channel, cid and cpw stand in the first item only; later items carry
             // nothing but their name. The list overload above repeats them in each item instead.
             s.FtGetFileInfo(5, "pw", TNames {"/x", "/y"}, r);
         },
         R"(ftgetfileinfo cid=5 cpw=pw name=\/x|name=\/y)"},
        {"file info of names without password",
         [](TOstrumTS3& s) {
             TFtGetFileInfoResponse r;
             // A list of one gives one item, hence no "|" in the line.
             s.FtGetFileInfo(5, TNames {"/x"}, r);
         },
         R"(ftgetfileinfo cid=5 cpw= name=\/x)"},
        {"file info of one name",
         [](TOstrumTS3& s) {
             TFtGetFileInfoResponse r;
             s.FtGetFileInfo(5, "pw", "/x", r);
         },
         R"(ftgetfileinfo cid=5 cpw=pw name=\/x)"},
        {"file info of one name without password",
         [](TOstrumTS3& s) {
             TFtGetFileInfoResponse r;
             s.FtGetFileInfo(5, "/x", r);
         },
         R"(ftgetfileinfo cid=5 cpw= name=\/x)"},
        {"stop and delete", [](TOstrumTS3& s) { s.FtStop(7, true); }, "ftstop serverftfid=7 delete=1"},
        {"stop and keep", [](TOstrumTS3& s) { s.FtStop(7, false); }, "ftstop serverftfid=7 delete=0"},
        {"delete two names",
         [](TOstrumTS3& s) {
             // Deleting follows the one-channel form: the channel and password once, then one item
             // per name.
             s.FtDeleteFile(5, "pw", TNames {"/a b", "/dir/c"});
         },
         R"(ftdeletefile cid=5 cpw=pw name=\/a\sb|name=\/dir\/c)"},
        {"delete one name", [](TOstrumTS3& s) { s.FtDeleteFile(5, "pw", "/a"); }, R"(ftdeletefile cid=5 cpw=pw name=\/a)"},
        {"delete names without password",
         [](TOstrumTS3& s) {
             s.FtDeleteFile(5, TNames {"/a", "/b"});
         },
         R"(ftdeletefile cid=5 cpw= name=\/a|name=\/b)"},
        {"delete one name without password", [](TOstrumTS3& s) { s.FtDeleteFile(5, "/a"); },
         R"(ftdeletefile cid=5 cpw= name=\/a)"},
        {"create directory", [](TOstrumTS3& s) { s.FtCreateDir(5, "", "/new dir"); },
         R"(ftcreatedir cid=5 cpw= dirname=\/new\sdir)"},
        {"rename", [](TOstrumTS3& s) { s.FtRenameFile(5, "pw", "/a", "/b"); },
         R"(ftrenamefile cid=5 cpw=pw oldname=\/a newname=\/b)"},
        {"move into another channel", [](TOstrumTS3& s) { s.FtRenameFile(5, "pw", 6, "tpw", "/a", "/b"); },
         R"(ftrenamefile cid=5 cpw=pw tcid=6 tcpw=tpw oldname=\/a newname=\/b)"},
        {"rename without password", [](TOstrumTS3& s) { s.FtRenameFile(5, "/a", "/b"); },
         R"(ftrenamefile cid=5 cpw= oldname=\/a newname=\/b)"},
        {"move without passwords", [](TOstrumTS3& s) { s.FtRenameFile(5, 6, "/a", "/b"); },
         R"(ftrenamefile cid=5 cpw= tcid=6 tcpw= oldname=\/a newname=\/b)"},
        // A literal 0 could also be read as a null password; it must stay the target channel.
        {"move into channel 0 stays a channel id", [](TOstrumTS3& s) { s.FtRenameFile(5, 0, "/a", "/b"); },
         R"(ftrenamefile cid=5 cpw= tcid=0 tcpw= oldname=\/a newname=\/b)"},
    });
}

// An upload reply carries seekpos and a download reply carries size, yet both end up in the
// record's seekpos field: 512 from the first reply, 2048 from the second.
TYPED_TEST(FileTransfer, InitRepliesFillTheRecordWithSeekposFromSeekposOrSize)
{
    TFakeServer server;
    server.Answer(R"(ftinitupload clientftfid=1 name=\/up.bin cid=5 cpw= size=4096 overwrite=0 resume=1)",
                  {R"(clientftfid=1 serverftfid=6 ftkey=Hc6N\/4Rnl1MC+QbQd port=30033 seekpos=512 proto=1)"});
    // The key ends in "=", so a value has to run from the first "=" of its pair to the next blank;
    // cutting at a later "=" would break it.
    server.Answer(R"(ftinitdownload clientftfid=2 name=\/down.bin cid=5 cpw= seekpos=0)",
                  {R"(clientftfid=2 serverftfid=7 ftkey=kY3x9PZ2uA0= port=30033 ip=127.0.0.1 size=2048 proto=1)"});
    auto session = Connect<TypeParam>(server);

    TFtInitResponse up;
    // The upload reply has no ip. The stale text shows that a missing key resets the field instead
    // of leaving what an earlier call wrote.
    up.ip = "stale";
    session->FtInitUpload(1, "/up.bin", 5, 4096, false, true, up);
    EXPECT_EQ(up.clientftfid, 1);
    EXPECT_EQ(up.serverftfid, 6);
    // The reply had "\/" here; the record holds the unescaped key, which is the form the transfer
    // connection needs.
    EXPECT_EQ(up.ftkey, "Hc6N/4Rnl1MC+QbQd");
    EXPECT_EQ(up.port, 30033);
    EXPECT_EQ(up.ip, "");
    EXPECT_EQ(up.seekpos, 512);

    TFtInitResponse down;
    session->FtInitDownload(2, "/down.bin", 5, 0, down);
    EXPECT_EQ(down.clientftfid, 2);
    EXPECT_EQ(down.serverftfid, 7);
    EXPECT_EQ(down.ftkey, "kY3x9PZ2uA0=");
    EXPECT_EQ(down.port, 30033);
    EXPECT_EQ(down.ip, "127.0.0.1");
    // The request asked for position 0, so 2048 can only come from the size in the reply.
    EXPECT_EQ(down.seekpos, 2048);
}

// What marks a refusal is that a status key is there, not its value: even status 0 with "ok"
// raises. The exception carries status, msg and size, and the caller's record stays as it was.
TYPED_TEST(FileTransfer, StatusInASuccessfulInitReplyRaisesFtInitErrorAndLeavesTheRecord)
{
    struct TCase
    {
        std::string what;
        // Selects both the scripted line and the call below; the two must describe the same
        // request or the fake server sees a line it doesn't expect.
        bool upload;
        std::string data;
        // The size is -1 when the reply names none, as in the first case.
        TFtInitError error;
        // The complete text of what(), CR LF line breaks included. A missing size shows up in it
        // as -1.
        std::string message;
    };
    const std::vector<TCase> cases = {
        {"refused upload",
         true,
         R"(clientftfid=902 status=2051 msg=file\snot\sfound)",
         {2051, "file not found", -1},
         "Es konnte kein Dateiübertragungs-Schlüssel angefordert werden.\r\nStatus: 2051\r\nFehlertext: file not found\r\n"
         "Dateigröße: -1 Bytes"},
        {"status 0 on a download",
         false,
         "clientftfid=3 status=0 msg=ok size=4096",
         {0, "ok", 4096},
         "Es konnte kein Dateiübertragungs-Schlüssel angefordert werden.\r\nStatus: 0\r\nFehlertext: ok\r\n"
         "Dateigröße: 4096 Bytes"},
    };
    TFakeServer server;
    // Scripts the lines in the order in which the second loop sends them: a refused request, then
    // one ftstop, for each case.
    for (const auto& c : cases) {
        server.Answer(c.upload ? R"(ftinitupload clientftfid=902 name=\/a cid=1 cpw= size=10 overwrite=1 resume=0)"
                               : R"(ftinitdownload clientftfid=3 name=\/a cid=1 cpw= seekpos=0)",
                      {c.data});
        server.Answer("ftstop serverftfid=1 delete=0"); // the session goes on after the refusal
    }
    // One session runs through both cases, so the second also shows that the first refusal left
    // the connection usable.
    auto session = Connect<TypeParam>(server);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFtInitResponse response;
        // Neither value occurs in the replies, so any write to the record would be noticed.
        response.ftkey = "untouched";
        response.seekpos = 42;
        try {
            if (c.upload)
                session->FtInitUpload(902, "/a", 1, 10, true, false, response);
            else
                session->FtInitDownload(3, "/a", 1, 0, response);
            // Reached only when the call returns normally. It records a failure without throwing,
            // so the checks after the try block still run.
            ADD_FAILURE() << "nothing raised";
        } catch (const TTS3FtInitError& e) {
            EXPECT_EQ(e.Name(), "TTS3FtInitError");
            EXPECT_EQ(e.Error.status, c.error.status);
            EXPECT_EQ(e.Error.msg, c.error.msg);
            EXPECT_EQ(e.Error.size, c.error.size);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(response.ftkey, "untouched");
        EXPECT_EQ(response.seekpos, 42);
        // Nothing set this field, so 0 is its default, although both replies do contain a
        // clientftfid.
        EXPECT_EQ(response.clientftfid, 0);
        // Shows that the refused reply was read to its end and the next command gets its own
        // answer.
        EXPECT_NO_THROW(session->FtStop(1, false));
    }
}

// The reply holds both a data line with a status and an error line with a non-zero id. The error
// line must win, so the caller gets TTS3Error with the id and the command rather than the init
// error built from the status.
TYPED_TEST(FileTransfer, ErrorReplyRaisesServerErrorBeforeTheStatusIsLookedAt)
{
    TFakeServer server;
    // Reply is given the whole reply, error line included, where the other tests pass only data
    // lines to Answer.
    server.ExpectLine(R"(ftinitupload clientftfid=1 name=\/a cid=1 cpw= size=10 overwrite=0 resume=0)")
        .Reply({R"(clientftfid=1 status=2050 msg=file\salready\sexists)", R"(error id=2050 msg=file\salready\sexists)"});
    auto session = Connect<TypeParam>(server);
    TFtInitResponse response;
    try {
        session->FtInitUpload(1, "/a", 1, 10, false, false, response);
        ADD_FAILURE() << "nothing raised";
    } catch (const TTS3Error& e) {
        EXPECT_EQ(e.Error.id, 2050);
        // Only the command's name is kept, without its parameters.
        EXPECT_EQ(e.Error.command, "ftinitupload");
    }
    // As with a refusal, a failed call writes nothing into the record.
    EXPECT_EQ(response.clientftfid, 0);
}

// The record is a set of parallel lists, one per key, where index i belongs to item i. A key
// missing from an item must still add a placeholder, or the later rows would shift against the
// other columns.
TYPED_TEST(FileTransfer, ListFillsAllColumns)
{
    TFakeServer server;
    // The pieces join into one reply line, so the blank at the end of a piece is what separates
    // two keys. The second item is uneven on purpose: path has no value and current_speed is
    // absent.
    server.Answer("ftlist",
                  {R"(clid=5 cldbid=2 path=files\/virtualserver_1\/channel_5 name=Zoë\s🎧\smix=1.mp3 size=3145728 )"
                   R"(sizedone=1048576 clientftfid=4 serverftfid=9 sender=1 status=1 current_speed=60872.8 )"
                   R"(average_speed=5120.0000 runtime=1200|)"
                   R"(clid=7 cldbid=3 path name=b.txt size=10 sizedone=0 clientftfid=5 serverftfid=10 sender=2 status=0 )"
                   R"(average_speed=0.0000 runtime=0)"});
    auto session = Connect<TypeParam>(server);
    TFtListResponse r;
    session->FtList(r);
    EXPECT_EQ(r.clid, (TIds {5, 7}));
    EXPECT_EQ(r.cldbid, (TIds {2, 3}));
    // A key without "=" reads as an empty text.
    EXPECT_EQ(r.path, (TNames {"files/virtualserver_1/channel_5", ""}));
    // The "=" inside the file name belongs to the value; only the first one separates key and
    // value.
    EXPECT_EQ(r.name, (TNames {"Zoë 🎧 mix=1.mp3", "b.txt"}));
    EXPECT_EQ(r.size, (TIds {3145728, 10}));
    EXPECT_EQ(r.sizedone, (TIds {1048576, 0}));
    EXPECT_EQ(r.clientftfid, (TIds {4, 5}));
    EXPECT_EQ(r.serverftfid, (TIds {9, 10}));
    // The second item has sender=2, which reads as false, so the test for true is not simply
    // "non-zero".
    EXPECT_EQ(r.sender, (std::vector<bool> {true, false}));
    EXPECT_EQ(r.status, (std::vector<std::uint8_t> {1, 0}));
    // The absent current_speed becomes -1.0, which can't be confused with a real speed of 0.
    EXPECT_EQ(r.current_speed, (std::vector<double> {60872.8, -1.0}));
    EXPECT_EQ(r.average_speed, (std::vector<double> {5120.0, 0.0}));
    EXPECT_EQ(r.runtime, (TIds {1200, 0}));
}

TYPED_TEST(FileTransfer, FileListReadsChannelAndPathFromTheFirstItemOnly)
{
    // Key order is not fixed: here path ends the first item, right before the "|".
    TFakeServer server;
    // The third item has a cid and path of its own that differ from the first item's. They must
    // not replace the values already read, nor add anything to the lists.
    server.Answer(R"(ftgetfilelist cid=5 cpw= path=\/music)",
                  {R"(name=Zoë\s🎧.mp3 size=3145728 datetime=1700000000 type=1 cid=5 path=\/music|)"
                   R"(name=old size=0 datetime=1690000000 type=0|)"
                   R"(name=half.bin size=100 datetime=1 type=2 incompletesize=40 cid=9 path=\/other)"});
    auto session = Connect<TypeParam>(server);
    TFtGetFileListResponse r;
    session->FtGetFileList(5, "/music", r);
    EXPECT_EQ(r.cid, 5);
    EXPECT_EQ(r.path, "/music");
    EXPECT_EQ(r.name, (TNames {"Zoë 🎧.mp3", "old", "half.bin"}));
    EXPECT_EQ(r.size, (TIds {3145728, 0, 100}));
    EXPECT_EQ(r.datetime, (TIds {1700000000, 1690000000, 1}));
    // Only type 1 reads as true; 0 and 2 both give false.
    EXPECT_EQ(r.type, (std::vector<bool> {true, false, false}));
    // Items without the key get -1, so the 40 stays in the row of half.bin.
    EXPECT_EQ(r.incompletesize, (TIds {-1, -1, 40}));
}

TYPED_TEST(FileTransfer, EmptyResultRaisesUnlessIgnoredThenGivesNotFoundValues)
{
    TFakeServer server;
    // Queues the same empty result twice: once for the call that raises and once for the call that
    // ignores it.
    for (int i = 0; i < 2; ++i)
        server.ExpectLine(R"(ftgetfilelist cid=5 cpw= path=\/)").Send("error id=1281 msg=database\\sempty\\sresult\\sset\n\r");
    auto session = Connect<TypeParam>(server);

    TFtGetFileListResponse r;
    // Old content in all three fields makes the two outcomes distinguishable: kept when the call
    // raises, replaced when the empty result is ignored.
    r.cid = 9;
    r.path = "/old";
    r.name = {"kept"};
    try {
        session->FtGetFileList(5, "/", r);
        ADD_FAILURE() << "nothing raised";
    } catch (const TTS3Error& e) {
        EXPECT_EQ(e.Error.id, 1281);
    }
    EXPECT_EQ(r.cid, 9);
    EXPECT_EQ(r.path, "/old");
    EXPECT_EQ(r.name, TNames {"kept"});

    // From here on error 1281 counts as a successful reply without items. The record is then
    // written with not-found values: -1, an empty text and empty lists, so the old name disappears
    // too.
    session->FIgnoreEmptyResult = true;
    session->FtGetFileList(5, "/", r);
    EXPECT_EQ(r.cid, -1);
    EXPECT_EQ(r.path, "");
    EXPECT_TRUE(r.name.empty());
    EXPECT_TRUE(r.type.empty());
}

// Two items give two rows, in the order of the reply, with the names unescaped.
TYPED_TEST(FileTransfer, FileInfoFillsOneRowPerItem)
{
    TFakeServer server;
    server.Answer(R"(ftgetfileinfo cid=5 cpw= name=\/a.txt|cid=6 cpw= name=\/b\sb.txt)",
                  {R"(cid=5 name=\/a.txt size=10 datetime=1700000000|cid=6 name=\/b\sb.txt size=20 datetime=1700000001)"});
    auto session = Connect<TypeParam>(server);
    TFtGetFileInfoResponse r;
    session->FtGetFileInfo(TIds {5, 6}, TNames {"/a.txt", "/b b.txt"}, r);
    EXPECT_EQ(r.cid, (TIds {5, 6}));
    EXPECT_EQ(r.name, (TNames {"/a.txt", "/b b.txt"}));
    EXPECT_EQ(r.size, (TIds {10, 20}));
    EXPECT_EQ(r.datetime, (TIds {1700000000, 1700000001}));
}

// The lists are joined by index, so one shorter than the channel list would leave an item without
// its value. The lengths are compared first, and a mismatch raises before a line is written.
TYPED_TEST(FileTransfer, FileInfoArraysShorterThanCidsAreRejectedBeforeSending)
{
    TFakeServer server;
    server.Answer("ftlist"); // the only line that may arrive
    auto session = Connect<TypeParam>(server);
    TFtGetFileInfoResponse r;
    // The three calls are short of a password, of a name, and of a name in the overload without
    // passwords.
    EXPECT_THROW(session->FtGetFileInfo(TIds {5, 6}, TNames {""}, TNames {"/a", "/b"}, r), std::invalid_argument);
    EXPECT_THROW(session->FtGetFileInfo(TIds {5, 6}, TNames {"", ""}, TNames {"/a"}, r), std::invalid_argument);
    EXPECT_THROW(session->FtGetFileInfo(TIds {5, 6}, TNames {"/a"}, r), std::invalid_argument);
    TFtListResponse list;
    // Uses up the one scripted line. Had a rejected call sent something, that line would have
    // reached the server first.
    session->FtList(list);
    EXPECT_TRUE(r.cid.empty());
}
