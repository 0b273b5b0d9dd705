// Notifications read into typed events: the lines real servers send, several clients in one
// line, unescaping, unknown words, values that are not numbers.
#include "OstrumTS3/Events.h"
#include "OstrumTS3/Errors.h"

#include <gtest/gtest.h>

using namespace OstrumTS3;

namespace {

// The events of one line as the session hands it over: the word, and the rest still escaped.
std::vector<TEvent> Read(const std::string& line)
{
    // Without a blank, find gives npos and substr(0, npos) takes the whole line as the word. The
    // conditional below then passes an empty rest, because npos + 1 wraps to 0 and would hand over
    // the whole line a second time.
    const std::size_t blank = line.find(' ');
    std::vector<TEvent> events;
    ReadEvents(line.substr(0, blank), blank == std::string::npos ? "" : line.substr(blank + 1), events);
    return events;
}

// T has to be one of the alternatives TEvent can hold. A wrong count or type is recorded as a
// failure, but the caller still gets a default T and runs on, since the fatal ASSERT macros cannot
// be used in a function that returns a value. The result is a copy because the vector ends with
// this call.
template <class T> T ReadOne(const std::string& line)
{
    const auto events = Read(line);
    EXPECT_EQ(events.size(), 1u) << line;
    // front() on an empty vector is undefined, so emptiness is tested first; get_if then gives
    // null when the event is of another type.
    const T* event = events.empty() ? nullptr : std::get_if<T>(&events.front());
    EXPECT_NE(event, nullptr) << line;
    return event ? *event : T {};
}

// Still escaped as on the wire: the blank in the name is sent as \s. There is no blank at either
// end, so each line built around it has to add its own, or two keys would run together.
const std::string kInvoker = "invokerid=3 invokername=Ann\\sB invokeruid=abc+/=";

// Whole events are passed in, so each event type used here must convert to TInvoker. A failure is
// reported at these lines and not at the caller's, hence the text that tells the calls apart.
void ExpectInvoker(const TInvoker& invoker, const std::string& what)
{
    EXPECT_EQ(invoker.invokerid, 3) << what;
    EXPECT_EQ(invoker.invokername, "Ann B") << what;
    EXPECT_EQ(invoker.invokeruid, "abc+/=") << what;
}

} // namespace

TEST(Events, ClientEnteringTheViewIsReadWithItsTypedFieldsAndTheRestAsProperties)
{
    // The pieces join into one line, so each but the last ends with a blank. A doubled backslash
    // in the source is a single one on the wire.
    const auto enter = ReadOne<TClientEnterViewEvent>(
        "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=6 client_unique_identifier=P5bSFl7D9sWObh3HmA2sFV1YQxQ= "
        "client_nickname=Zoë\\s🎧 client_input_muted=0 client_output_muted=1 client_outputonly_muted=0 "
        "client_input_hardware=1 client_meta_data client_is_recording=1 client_database_id=12 client_channel_group_id=8 "
        "client_servergroups=6,8 client_away=1 client_away_message=brb\\p\\sback client_type=0 client_flag_avatar "
        "client_talk_power=75 client_description=A\\/B client_icon_id=0 client_country=DE client_badges=overwolf=0");
    EXPECT_EQ(enter.cfid, 0);
    EXPECT_EQ(enter.ctid, 1);
    EXPECT_EQ(enter.reasonid, TReasonId::MovedBySelf);
    EXPECT_EQ(enter.clid, 6);
    EXPECT_EQ(enter.client_unique_identifier, "P5bSFl7D9sWObh3HmA2sFV1YQxQ=");
    EXPECT_EQ(enter.client_nickname, "Zoë 🎧");
    EXPECT_FALSE(enter.client_input_muted);
    EXPECT_TRUE(enter.client_output_muted);
    EXPECT_TRUE(enter.client_is_recording);
    EXPECT_EQ(enter.client_database_id, 12);
    EXPECT_EQ(enter.client_channel_group_id, 8);
    // The one value "6,8" is split at the comma into two numbers.
    EXPECT_EQ(enter.client_servergroups, (std::vector<std::int64_t> {6, 8}));
    EXPECT_TRUE(enter.client_away);
    // The \p becomes "|" only in the finished value. Since a bare "|" separates clients on a line,
    // unescaping before that split would cut this message in two.
    EXPECT_EQ(enter.client_away_message, "brb| back");
    EXPECT_EQ(enter.client_type, 0);
    EXPECT_EQ(enter.client_talk_power, 75);
    EXPECT_EQ(enter.client_description, "A/B");
    EXPECT_EQ(enter.client_country, "DE");
    // Keys without a value (client_meta_data) are no fields; a value may hold "=".
    EXPECT_EQ(enter.properties,
              (TProperties {{"client_outputonly_muted", "0"},
                            {"client_input_hardware", "1"},
                            {"client_icon_id", "0"},
                            {"client_badges", "overwolf=0"}}));
}

TEST(Events, ClientLeavingAndMovingAreReadFromServerLines)
{
    const auto left = ReadOne<TClientLeftViewEvent>(
        "notifyclientleftview cfid=760 ctid=0 reasonid=8 reasonmsg=deselected\\svirtualserver clid=2");
    EXPECT_EQ(left.cfid, 760);
    EXPECT_EQ(left.ctid, 0);
    EXPECT_EQ(left.reasonid, TReasonId::LeftServer);
    EXPECT_EQ(left.reasonmsg, "deselected virtualserver");
    EXPECT_EQ(left.clid, 2);
    EXPECT_EQ(left.client_nickname, ""); // the cache's, not the line's

    const auto banned = ReadOne<TClientLeftViewEvent>("notifyclientleftview cfid=1 ctid=0 reasonid=6 " + kInvoker
                                                      + " reasonmsg=spam bantime=600 clid=9");
    EXPECT_EQ(banned.reasonid, TReasonId::Ban);
    // bantime stands after the invoker keys and a reason text, so it is found by its key and not
    // by its place.
    EXPECT_EQ(banned.bantime, 600);
    ExpectInvoker(banned, "ban");

    // A plain disconnect may carry no reasonid.
    const auto plain = ReadOne<TClientLeftViewEvent>("notifyclientleftview cfid=1 ctid=0 clid=9");
    // An absent reasonid must stay distinct from reasonid=0, which is read as MovedBySelf.
    EXPECT_EQ(plain.reasonid, TReasonId::None);

    const auto moved = ReadOne<TClientMovedEvent>("notifyclientmoved ctid=3 reasonid=0 clid=700");
    EXPECT_EQ(moved.ctid, 3);
    EXPECT_EQ(moved.reasonid, TReasonId::MovedBySelf);
    EXPECT_EQ(moved.clid, 700);
    EXPECT_EQ(moved.cfid, 0) << "no source channel on the line: the cache supplies it";
    // The line has no invoker keys, so the number keeps its default of 0 and nothing is raised.
    EXPECT_EQ(moved.invokerid, 0);

    const auto movedByOther = ReadOne<TClientMovedEvent>("notifyclientmoved cfid=2 ctid=5 reasonid=1 " + kInvoker + " clid=6");
    EXPECT_EQ(movedByOther.cfid, 2);
    EXPECT_EQ(movedByOther.reasonid, TReasonId::MovedByOther);
    ExpectInvoker(movedByOther, "moved by another");
}

TEST(Events, TextMessagesAndUsedTokensAreUnescaped)
{
    const auto channel = ReadOne<TTextMessageEvent>(
        "notifytextmessage targetmode=2 msg=hello invokerid=1 invokername=ME invokeruid=EYNCtSc4lz5i+kj5ZOcFl+AN7R4=");
    EXPECT_EQ(channel.targetmode, TTextTargetMode::Channel);
    EXPECT_EQ(channel.msg, "hello");
    EXPECT_EQ(channel.invokerid, 1);
    EXPECT_EQ(channel.invokername, "ME");
    // The unescaping must leave "+" and the closing "=" as they are; only backslash sequences
    // change.
    EXPECT_EQ(channel.invokeruid, "EYNCtSc4lz5i+kj5ZOcFl+AN7R4=");

    const auto privately
        = ReadOne<TTextMessageEvent>("notifytextmessage targetmode=1 msg=hi\\sthere\\n\\p\\\\ target=6 " + kInvoker);
    EXPECT_EQ(privately.targetmode, TTextTargetMode::Client);
    // On the wire the text ends in \n\p\\, which gives a line feed, a pipe and one backslash. The
    // last pair has to be read as a unit.
    EXPECT_EQ(privately.msg, "hi there\n|\\");
    EXPECT_EQ(privately.target, 6);
    ExpectInvoker(privately, "private");

    const auto token = ReadOne<TTokenUsedEvent>(
        "notifytokenused clid=6 cldbid=12 cluid=P5bSFl7D9sWObh3HmA2sFV1YQxQ= token=eKnFZQ9EK7G7MhtuQB6+N2B1PNZZ6OZL3ycDp2OW "
        "tokencustomset=ident=forum_user\\svalue=Anna token1=7 token2=0");
    EXPECT_EQ(token.clid, 6);
    EXPECT_EQ(token.cldbid, 12);
    EXPECT_EQ(token.cluid, "P5bSFl7D9sWObh3HmA2sFV1YQxQ=");
    EXPECT_EQ(token.token, "eKnFZQ9EK7G7MhtuQB6+N2B1PNZZ6OZL3ycDp2OW");
    // Blanks separate pairs before \s is unescaped, so "value=Anna" stays part of this value. The
    // key ends at the first "=", and the later ones belong to the text.
    EXPECT_EQ(token.tokencustomset, "ident=forum_user value=Anna");
    // token1 and token2 are kept as text even when they look like numbers.
    EXPECT_EQ(token.token1, "7");
    EXPECT_EQ(token.token2, "0");
}

TEST(Events, ServerAndChannelEventsKeepTheirOtherKeysAsProperties)
{
    const auto server = ReadOne<TServerEditedEvent>("notifyserveredited reasonid=10 " + kInvoker
                                                    + " virtualserver_name=My\\sServer virtualserver_codec_encryption_mode=2");
    EXPECT_EQ(server.reasonid, TReasonId::Edited);
    ExpectInvoker(server, "server edited");
    // The whole list is compared, so this also shows that reasonid and the invoker keys, which
    // have typed fields, are not repeated among the properties.
    EXPECT_EQ(server.properties,
              (TProperties {{"virtualserver_name", "My Server"}, {"virtualserver_codec_encryption_mode", "2"}}));

    const auto created = ReadOne<TChannelCreatedEvent>(
        "notifychannelcreated cid=7 cpid=2 channel_name=Games\\s&\\sMore channel_topic=fun\\p\\sgames channel_codec=4 "
        "channel_codec_quality=6 channel_maxclients=-1 channel_order=3 channel_flag_permanent=1 "
        + kInvoker);
    EXPECT_EQ(created.cid, 7);
    EXPECT_EQ(created.cpid, 2);
    EXPECT_EQ(created.channel_name, "Games & More");
    EXPECT_EQ(created.channel_order, 3);
    ExpectInvoker(created, "channel created");
    EXPECT_EQ(created.properties,
              (TProperties {{"channel_topic", "fun| games"},
                            {"channel_codec", "4"},
                            {"channel_codec_quality", "6"},
                            {"channel_maxclients", "-1"},
                            {"channel_flag_permanent", "1"}}));

    const auto edited = ReadOne<TChannelEditedEvent>("notifychanneledited cid=7 reasonid=10 " + kInvoker
                                                     + " channel_name=Games channel_topic=new\\stopic");
    EXPECT_EQ(edited.cid, 7);
    EXPECT_EQ(edited.reasonid, TReasonId::Edited);
    ExpectInvoker(edited, "channel edited");
    // In an edited event channel_name is an ordinary property, while the created event above has a
    // field for it.
    EXPECT_EQ(edited.properties, (TProperties {{"channel_name", "Games"}, {"channel_topic", "new topic"}}));

    // Here the invoker keys come before cid, the reverse of the lines above; the order of keys
    // must not matter.
    const auto deleted = ReadOne<TChannelDeletedEvent>("notifychanneldeleted " + kInvoker + " cid=7");
    EXPECT_EQ(deleted.cid, 7);
    ExpectInvoker(deleted, "channel deleted");

    const auto moved = ReadOne<TChannelMovedEvent>("notifychannelmoved cid=7 cpid=2 order=4 reasonid=1 " + kInvoker);
    EXPECT_EQ(moved.cid, 7);
    EXPECT_EQ(moved.cpid, 2);
    EXPECT_EQ(moved.order, 4);
    EXPECT_EQ(moved.reasonid, TReasonId::MovedByOther);
    ExpectInvoker(moved, "channel moved");

    EXPECT_EQ(ReadOne<TChannelDescriptionChangedEvent>("notifychanneldescriptionchanged cid=7").cid, 7);
    EXPECT_EQ(ReadOne<TChannelPasswordChangedEvent>("notifychannelpasswordchanged cid=8").cid, 8);
}

TEST(Events, LineListingSeveralClientsGivesOneEventEachWithTheSharedKeys)
{
    // The lookups read such a line as clid "7|clid=8" (-3 as a number); each client must come
    // out whole, with the keys sent once for all.
    const auto moves = Read("notifyclientmoved ctid=5 reasonid=1 " + kInvoker + " clid=7|clid=8|clid=9");
    // Fatal on purpose: with another count, the checks below would test the wrong items or none.
    ASSERT_EQ(moves.size(), 3u);
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const auto& move = std::get<TClientMovedEvent>(moves[i]);
        EXPECT_EQ(move.clid, 7 + static_cast<std::int64_t>(i));
        EXPECT_EQ(move.ctid, 5);
        EXPECT_EQ(move.reasonid, TReasonId::MovedByOther);
        // On the wire the second and third items are just "clid=8" and "clid=9", so their invoker
        // can only come from the first item.
        ExpectInvoker(move, "client " + std::to_string(move.clid));
    }

    // An item's own key wins over the first item's.
    const auto lefts = Read("notifyclientleftview cfid=1 ctid=0 reasonid=8 reasonmsg=bye\\sall clid=2|clid=3 cfid=4");
    ASSERT_EQ(lefts.size(), 2u);
    const auto& first = std::get<TClientLeftViewEvent>(lefts[0]);
    const auto& second = std::get<TClientLeftViewEvent>(lefts[1]);
    EXPECT_EQ(first.clid, 2);
    // The second item's cfid=4 must not flow back: the first keeps 1, while the second takes 4 and
    // still inherits reasonmsg and reasonid.
    EXPECT_EQ(first.cfid, 1);
    EXPECT_EQ(second.clid, 3);
    EXPECT_EQ(second.cfid, 4);
    EXPECT_EQ(second.reasonmsg, "bye all");
    EXPECT_EQ(second.reasonid, TReasonId::LeftServer);
}

TEST(Events, UnknownNotificationKeepsItsWordAndEveryPairInOrder)
{
    const auto unknown = ReadOne<TUnknownEvent>("notifyclientupdated clid=6 client_nickname=New\\sName client_away=1");
    EXPECT_EQ(unknown.event, "notifyclientupdated");
    // An unknown word has no typed fields, so even clid stays here as the text "6".
    EXPECT_EQ(unknown.properties, (TProperties {{"clid", "6"}, {"client_nickname", "New Name"}, {"client_away", "1"}}));

    // Items are kept apart: which keys they share is not known.
    const auto items = Read("notifyservergroupclientadded sgid=6 clid=1|clid=2");
    ASSERT_EQ(items.size(), 2u);
    // sgid stands only in the first item and is not copied to the second, unlike the shared keys
    // of a known event.
    EXPECT_EQ(std::get<TUnknownEvent>(items[1]).properties, (TProperties {{"clid", "2"}}));

    // A line of the word alone, as the session hands it over (no blank: an empty word).
    std::vector<TEvent> bare;
    ReadEvents("", "notifyfoo", bare);
    ASSERT_EQ(bare.size(), 1u);
    // With an empty word, the text in the second argument becomes the event's name and is not read
    // as a key.
    EXPECT_EQ(std::get<TUnknownEvent>(bare[0]).event, "notifyfoo");
    EXPECT_TRUE(std::get<TUnknownEvent>(bare[0]).properties.empty());
}

TEST(Events, ValueThatIsNotANumberRaisesAndAddsNothing)
{
    // One kind of bad value per line: letters after digits, an empty value in the second item, a
    // word where a numeric mode belongs, and a bad element in a list. An empty value raises,
    // whereas a missing key leaves the default.
    const std::string lines[] = {
        "notifyclientmoved ctid=3x reasonid=0 clid=7",
        "notifyclientmoved ctid=3 reasonid=0 clid=7|clid=",
        "notifytextmessage targetmode=private msg=hi",
        "notifycliententerview cfid=0 ctid=1 clid=6 client_servergroups=6,x",
    };
    for (const auto& line : lines) {
        std::vector<TEvent> events(1); // what was there stays
        const std::size_t blank = line.find(' ');
        // ReadEvents is called directly because the vector must outlive the exception to be
        // checked; the one inside Read would be gone.
        EXPECT_THROW(ReadEvents(line.substr(0, blank), line.substr(blank + 1), events), TConvertError) << line;
        // In the second line the first item, clid=7, is valid and the next one fails. The size
        // must still be 1 and not 2, so events of a line are added all together or not at all.
        EXPECT_EQ(events.size(), 1u) << line;
    }
}
