// The training run of a build with profile feedback (OSTRUMTS3_PROFILE_FEEDBACK): the library,
// built to count how often each branch is taken, does a client's usual work here once, and the
// library is then compiled again with those counts. The work: short commands back and forth
// (whoami, clientinfo, a command that the server refuses), large lists, a session with
// the raw log on, and the codec, in both session classes, against the benchmarks' fake server.
//
// Exits non-zero when a reply was not read as it should be: a profile of failing work would lay
// the library out for the failures.
#include "bench/support/BenchServer.h"
#include "bench/support/Common.h"
#include "session/Codec.h"
#include "threaded/OstrumTS3P.h"

#include <cstdio>
#include <string>
#include <unistd.h>

using namespace OstrumTS3;
using namespace OstrumTS3::Bench;

namespace {

constexpr int kShortTrips = 20000;
constexpr int kLists = 8;

template <class TSession>
std::string Train(std::uint16_t port, const TClientList& list)
{
    auto session = Connect<TSession>(port);
    TWhoAmIResponse me;
    TClientInfoResponse info;
    for (int i = 0; i < kShortTrips; ++i) {
        session->WhoAmI(me);
        if (i % 4 == 0)
            session->ClientInfo(12, info);
    }
    if (me.client_login_name != "serveradmin" || info.cid != 12)
        return "a short reply was read wrongly";
    TVersionResponse version;
    for (int i = 0; i < 100; ++i) {
        try {
            session->Version(version); // the fake server knows no "version"
            return "a refused command passed";
        } catch (const TTS3Error&) {
        }
    }
    TClientListResponse clients;
    for (int i = 0; i < kLists; ++i) {
        ClientListAll(*session, clients);
        if (std::string failure = CheckClientList(clients, list); !failure.empty())
            return failure;
    }
    return {};
}

std::string TrainLog(std::uint16_t port)
{
    const std::string path = "/tmp/ostrumts3_train_" + std::to_string(::getpid()) + ".log";
    std::string failure;
    {
        TOstrumTS3 session(std::make_unique<TTcpTransport>("127.0.0.1", port), path);
        TWhoAmIResponse me;
        for (int i = 0; i < kShortTrips / 4; ++i)
            session.WhoAmI(me);
        if (me.client_login_name != "serveradmin")
            failure = "a logged reply was read wrongly";
    }
    std::remove(path.c_str());
    return failure;
}

std::string TrainCodec(const TClientList& list)
{
    for (int i = 0; i < 4; ++i) {
        const std::string unescaped = Unescape(list.line);
        if (Unescape(Escape(unescaped)) != unescaped || DecodeUtf8(list.line) != list.line)
            return "the codec changed the list's text";
    }
    return {};
}

} // namespace

int main()
{
    try {
        const TClientList list = MakeClientList(10000);
        auto replies = ServerReplies(ReplyOf(list.line));
        replies.emplace("clientinfo", ReplyOf(ClientInfoLine()));
        TBenchServer server(std::move(replies));
        std::string failure = Train<TOstrumTS3>(server.Port(), list);
        if (failure.empty())
            failure = Train<TThreadedOstrumTS3>(server.Port(), list);
        if (failure.empty())
            failure = TrainLog(server.Port());
        if (failure.empty())
            failure = TrainCodec(list);
        if (failure.empty())
            failure = server.Error();
        if (!failure.empty()) {
            std::fprintf(stderr, "ostrumts3_train: %s\n", failure.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ostrumts3_train: %s\n", e.what());
        return 1;
    }
    return 0;
}
