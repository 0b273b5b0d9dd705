// A long run of the threaded session: two caller threads share one session for many commands
// while notifications stream in before, inside and after the replies. Every reply carries the
// number its command sent, so nothing lost, duplicated or handed to the wrong caller goes
// unseen; notifications carry the server's running number; the heap in use stays flat.
#include "tests/support/Wire.h"

#ifdef OSTRUMTS3_HAVE_THREADED

#include <atomic>
#include <malloc.h>
#include <thread>

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSTRUMTS3_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OSTRUMTS3_SANITIZED 1
#endif
#endif

#ifdef OSTRUMTS3_SANITIZED
// The sanitizers' allocator replaces malloc; it reports the bytes its callers hold.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Well within a minute in every build, the sanitized ones on two shared cores included.
constexpr std::int64_t kCommands = 100000;
constexpr std::int64_t kCallers = 2;
constexpr std::int64_t kPerCaller = kCommands / kCallers;

// Heap bytes held by the program (not what the allocator keeps for reuse).
std::size_t HeapInUse()
{
#ifdef OSTRUMTS3_SANITIZED
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// The server's side: each "clientgetnamefromdbid cldbid=N" is answered with N's own record;
// a notification with the next running number stands before the data line, between it and
// the error line, or after the reply (so in front of the next one), or there is none.
class TResponder
{
public:
    std::string operator()(const std::string& line)
    {
        constexpr std::string_view prefix = "clientgetnamefromdbid cldbid=";
        if (!line.starts_with(prefix))
            throw std::runtime_error("unexpected command");
        const std::string n = line.substr(prefix.size());
        const std::string data = "cluid=u" + n + " cldbid=" + n + " name=n" + n + "\n\r";
        const std::string error = "error id=0 msg=ok\n\r";
        switch (FAnswered++ % 4) {
        case 0:
            return Notice() + data + error;
        case 1:
            return data + Notice() + error;
        case 2:
            return data + error + Notice();
        default:
            return data + error;
        }
    }
    // Read after the script has ended (WaitDone orders it after the server's writes).
    std::int64_t Sent() const { return FSent; }

private:
    std::string Notice() { return "notifytextmessage targetmode=3 msg=n" + std::to_string(FSent++) + " invokerid=0\n\r"; }
    std::int64_t FAnswered = 0;
    std::int64_t FSent = 0;
};

TEST(Load, TwoCallersShareOneSessionAndNothingIsLostDuplicatedOrMisdelivered)
{
    TFakeServer server({.ipv6 = false, .greeting = false});
    TResponder responder;
    server.Respond(std::ref(responder), kCommands);
    TThreadedOstrumTS3 session("127.0.0.1", server.Port());
    session.SetReadTick(100);

    // Notifications: the handler runs on the dispatcher thread only; it checks the order itself.
    std::atomic<std::int64_t> delivered {0};
    std::atomic<std::int64_t> misordered {0};
    session.SetOnNotify([&](const std::string& event, const std::string& params) {
        const std::int64_t expected = delivered.load();
        if (event != "notifytextmessage" || OstrumTS3::GetString("msg", params) != "n" + std::to_string(expected))
            ++misordered;
        delivered = expected + 1;
    });
    std::atomic<bool> callersDone {false};
    std::thread dispatcher([&] {
        while (!callersDone)
            session.DispatchNotifications(10ms);
    });

    std::atomic<std::int64_t> wrong {0};
    std::size_t heapEarly = 0, heapLate = 0;
    std::vector<std::thread> callers;
    for (std::int64_t t = 0; t < kCallers; ++t) {
        callers.emplace_back([&, t] {
            for (std::int64_t i = 0; i < kPerCaller; ++i) {
                // Each caller's numbers are its own: a reply for the other caller would show.
                const std::int64_t n = (t + 1) * 1'000'000'000 + i;
                TClientGetNameFromUIDResponse record;
                try {
                    session.ClientGetNameFromDbId(n, record);
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "caller " << t << ", command " << i << ": " << e.what();
                    ++wrong;
                    return;
                }
                const std::string text = std::to_string(n);
                if (record.cldbid != n || record.cluid != "u" + text || record.name != "n" + text) {
                    ADD_FAILURE() << "caller " << t << " sent " << n << " and got " << record.cldbid << " " << record.name;
                    ++wrong;
                    return;
                }
                if (t == 0 && i == kPerCaller / 10)
                    heapEarly = HeapInUse();
                if (t == 0 && i == kPerCaller - kPerCaller / 10)
                    heapLate = HeapInUse();
            }
        });
    }
    for (auto& caller : callers)
        caller.join();
    ASSERT_TRUE(server.WaitDone(30s));
    // The notifications of the last replies may still be on their way to the handler.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (delivered < responder.Sent() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    callersDone = true;
    dispatcher.join();

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(delivered.load(), responder.Sent());
    EXPECT_EQ(misordered.load(), 0);
    // Flat: what the run holds near its end differs from what it held early by little more
    // than the fake server's record of the bytes it received (a few MB over the whole run).
    const std::size_t grown = heapLate > heapEarly ? heapLate - heapEarly : 0;
    EXPECT_LT(grown, std::size_t {8} * 1024 * 1024) << "heap early " << heapEarly << ", late " << heapLate;
}

} // namespace

#endif
