// The simulator's notifications, line for line as real servers send them: one client per line,
// the real keys in the real order, and the duplicates a query client registered for both server
// and channel events gets.
#include "tests/tool/SimulatorQuery.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace OstrumTS3::Testing;

namespace {

// The notifications that arrived before the reply to a `version` sent now: everything the server
// queued before it, since a control line is answered only after its notifications are queued.
std::vector<std::string> Pending(TQuery& query)
{
    // Command hands back the queued notifications followed by the reply, so the reply is peeled
    // off the back: first the status line, then the data line. What is left is in arrival order.
    auto lines = query.Command("version");
    // EXPECT, since the ASSERT macros return without a value and so need a void function.
    EXPECT_EQ(lines.back(), "error id=0 msg=ok");
    lines.pop_back();
    // Only a genuine version line is dropped. Anything else stays in the result and fails the
    // caller's comparison.
    if (!lines.empty() && lines.back().starts_with("version="))
        lines.pop_back();
    return lines;
}

// Puts text into wire form for spaces and slashes only. The search resumes two characters on
// because the replacement for a slash contains a slash itself and would be found again without
// end: in "a/b" the slash at 1 becomes two characters and the search goes on at 3, the "b".
std::string Escaped(std::string text)
{
    for (std::size_t at = 0; (at = text.find_first_of(" /", at)) != std::string::npos; at += 2)
        text.replace(at, 1, text[at] == ' ' ? "\\s" : "\\/");
    return text;
}

// Takes everything after the 8 characters of the prefix, so "ok clid=12" gives "12". The id stays
// text because it is only ever pasted into commands and expected lines.
std::string Clid(const std::string& report)
{
    EXPECT_TRUE(report.starts_with("ok clid=")) << report;
    return report.substr(std::string("ok clid=").size());
}

TEST(SimulatorEvents, EnterMoveLeaveAndTextLinesHaveTheRealShapes)
{
    TOptionedSimulator simulator({});
    TQuery watcher(simulator.Port()), mover(simulator.Port());
    ASSERT_TRUE(watcher.LogIn());
    ASSERT_TRUE(mover.LogIn());
    // Only the watcher registers. The mover must stay unregistered for the check further down that
    // it gets no notifications.
    for (const char* event : {"server", "textserver"})
        ASSERT_EQ(ErrorId(watcher.Command(std::string("servernotifyregister event=") + event)), 0);

    const std::string guest = Clid(simulator.Control("add 1 2 Late Guest"));
    // Drained before clientinfo is sent; otherwise the enter line would come ahead of that reply
    // and break the size check and the use of info.front().
    const auto entered = Pending(watcher);
    const auto info = watcher.Command("clientinfo clid=" + guest);
    ASSERT_EQ(info.size(), 2u);
    // The unique identifier and the database id are taken from clientinfo, everything else is
    // literal. Keys without an equals sign are empty values. The single element also shows that
    // the textserver registration adds no second copy.
    EXPECT_EQ(entered,
              std::vector<std::string> {
                  "notifycliententerview cfid=0 ctid=2 reasonid=0 clid=" + guest
                  + " client_unique_identifier=" + Field(info.front(), "client_unique_identifier")
                  + " client_nickname=Late\\sGuest client_input_muted=0 client_output_muted=0 client_outputonly_muted=0"
                    " client_input_hardware=1 client_output_hardware=1 client_meta_data client_is_recording=0"
                    " client_database_id="
                  + Field(info.front(), "client_database_id")
                  + " client_channel_group_id=8 client_servergroups=8 client_away=0 client_away_message client_type=0"
                    " client_flag_avatar client_talk_power=75 client_talk_request=0 client_talk_request_msg"
                    " client_description client_is_talker=0 client_is_priority_speaker=0 client_unread_messages=0"
                    " client_nickname_phonetic client_needed_serverquery_view_power=75 client_icon_id=0"
                    " client_is_channel_commander=0 client_country client_channel_group_inherited_channel_id=2"
                    " client_badges client_myteamspeak_id client_integrations client_myteamspeak_avatar"
                    " client_signed_badges"});

    // A client moving itself.
    ASSERT_EQ(simulator.Control("move " + guest + " 3"), "ok");
    EXPECT_EQ(Pending(watcher), std::vector<std::string> {"notifyclientmoved ctid=3 reasonid=0 clid=" + guest});

    // Moved by another query client, two at once: one line each, with the invoker.
    const auto me = mover.Command("whoami");
    ASSERT_EQ(ErrorId(mover.Command("clientmove clid=1|clid=" + guest + " cid=4")), 0);
    // Field returns the nickname unescaped, and it holds spaces, so it has to be escaped again to
    // match the line as sent.
    const std::string invoker = "reasonid=1 invokerid=" + Field(me.front(), "client_id")
        + " invokername=" + Escaped(Field(me.front(), "client_nickname")) + " invokeruid=serveradmin";
    // The lines follow the order of the clients in the command. The extra parentheses keep the
    // macro from splitting its arguments at the commas inside the braces.
    EXPECT_EQ(Pending(watcher),
              (std::vector<std::string> {"notifyclientmoved ctid=4 " + invoker + " clid=1",
                                         "notifyclientmoved ctid=4 " + invoker + " clid=" + guest}));
    EXPECT_EQ(Pending(mover), std::vector<std::string> {}); // not registered

    ASSERT_EQ(simulator.Control("say " + guest + " hi all / bye"), "ok");
    ASSERT_EQ(simulator.Control("remove " + guest), "ok");
    // Both events are read in one go, so their order is checked too. The guest leaves from channel
    // 4, where the mover put it, hence cfid=4.
    EXPECT_EQ(Pending(watcher),
              (std::vector<std::string> {"notifytextmessage targetmode=3 msg=hi\\sall\\s\\/\\sbye invokerid=" + guest
                                             + " invokername=Late\\sGuest invokeruid="
                                             + Field(info.front(), "client_unique_identifier"),
                                         "notifyclientleftview cfid=4 ctid=0 reasonid=8 reasonmsg=leaving clid=" + guest}));
}

TEST(SimulatorEvents, BothServerAndChannelRegistrationsGetEachClientEventTwice)
{
    struct TCase
    {
        const char* FWhat;
        std::vector<std::string> FRegistrations;
        std::map<std::string, int> FCopies; // of the enter (into 2), the move (2 to 4), the leave (from 4)
    };
    // Each registration that matches an event yields one copy, and a channel registration matches
    // when its channel is the source or the target. With server plus channel 4, the enter into 2
    // matches only server (1), while the move from 2 to 4 and the leave from 4 match both (2).
    // Channel 5 takes no part, so it adds nothing, and id=0 stands for every channel.
    const std::vector<TCase> cases = {
        {"server", {"event=server"}, {{"enter", 1}, {"moved", 1}, {"left", 1}}},
        {"every channel", {"event=channel id=0"}, {{"enter", 1}, {"moved", 1}, {"left", 1}}},
        {"server and every channel", {"event=server", "event=channel id=0"}, {{"enter", 2}, {"moved", 2}, {"left", 2}}},
        {"server and the target channel", {"event=server", "event=channel id=4"}, {{"enter", 1}, {"moved", 2}, {"left", 2}}},
        {"server and an uninvolved channel", {"event=server", "event=channel id=5"}, {{"enter", 1}, {"moved", 1}, {"left", 1}}},
        {"text only", {"event=textserver"}, {{"enter", 0}, {"moved", 0}, {"left", 0}}},
    };
    TOptionedSimulator simulator({});
    // One connection per case, in the order of the cases, so watchers[i] belongs to cases[i]. All
    // stay open together, and a single enter, move and leave serves the whole table.
    std::vector<std::unique_ptr<TQuery>> watchers;
    for (const TCase& c : cases) {
        watchers.push_back(std::make_unique<TQuery>(simulator.Port()));
        ASSERT_TRUE(watchers.back()->LogIn());
        for (const std::string& registration : c.FRegistrations)
            ASSERT_EQ(ErrorId(watchers.back()->Command("servernotifyregister " + registration)), 0) << c.FWhat;
    }

    const std::string guest = Clid(simulator.Control("add 1 2 Visitor"));
    ASSERT_EQ(simulator.Control("move " + guest + " 4"), "ok");
    ASSERT_EQ(simulator.Control("remove " + guest), "ok");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // All three keys start at zero because map equality compares keys as well: without them
        // the text only case would compare an empty map with three zero entries and fail.
        std::map<std::string, int> copies {{"enter", 0}, {"moved", 0}, {"left", 0}};
        for (const std::string& line : Pending(*watchers[i])) {
            EXPECT_NE(line.find(" clid=" + guest), std::string::npos) << line;
            const std::string word = line.substr(0, line.find(' '));
            // Any word other than the first two counts as a leave, so an unexpected notification
            // shows up as a wrong "left" count.
            ++copies[word == "notifycliententerview" ? "enter" : word == "notifyclientmoved" ? "moved" : "left"];
        }
        EXPECT_EQ(copies, cases[i].FCopies) << cases[i].FWhat;
    }
}

TEST(SimulatorEvents, Ts6MovesCarryTheSourceChannel)
{
    TOptionedSimulator simulator({"--ts6"});
    TQuery watcher(simulator.Port());
    ASSERT_TRUE(watcher.LogIn());
    ASSERT_EQ(ErrorId(watcher.Command("servernotifyregister event=server")), 0);
    ASSERT_EQ(simulator.Control("move 1 2"), "ok");
    // With --ts6 the line gains cfid, the channel the client came from, ahead of ctid. Without the
    // option a client's own move starts at ctid.
    EXPECT_EQ(Pending(watcher), std::vector<std::string> {"notifyclientmoved cfid=1 ctid=2 reasonid=0 clid=1"});
}

} // namespace
