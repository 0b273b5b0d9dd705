// Typed notifications, and the event layer that delivers them from a threaded session with a
// cache of the server's clients and channels.
//
// Every event field is unescaped and typed; a key the line did not carry keeps its default.
// Field names are the wire keys.
#pragma once

#include "OstrumTS3/Ids.h"
#include "OstrumTS3/OstrumTS3P.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace OstrumTS3 {

// Who caused an event (sent with reasonid 1, 4, 5, 6 and with channel and server edits).
struct TInvoker
{
    std::int64_t invokerid = 0;
    std::string invokername;
    std::string invokeruid;
};

// The properties a notification carried beyond its fixed keys, unescaped, in the order sent
// ("channel_name" -> "Lobby").
using TProperties = std::vector<std::pair<std::string, std::string>>;

// notifycliententerview: a client joined the server or came into view.
struct TClientEnterViewEvent : TInvoker
{
    std::int64_t cfid = 0; // 0 when joining
    std::int64_t ctid = 0;
    std::int64_t reasonid = TReasonId::None;
    std::int64_t clid = 0;
    std::string client_unique_identifier;
    std::string client_nickname;
    std::int64_t client_database_id = 0;
    std::int64_t client_type = 0; // 0 voice, 1 query
    std::string client_country;
    std::vector<std::int64_t> client_servergroups;
    std::int64_t client_channel_group_id = 0;
    bool client_away = false;
    std::string client_away_message;
    bool client_input_muted = false;
    bool client_output_muted = false;
    bool client_is_recording = false;
    std::int64_t client_talk_power = 0;
    std::string client_description;
    TProperties properties; // every other key (client_version, client_icon_id, ...)
};

// notifyclientleftview: a client left the server or went out of view. cfid is the line's;
// client_nickname comes from the cache (empty when the client was unknown).
struct TClientLeftViewEvent : TInvoker
{
    std::int64_t cfid = 0;
    std::int64_t ctid = 0; // 0 when leaving the server
    std::int64_t reasonid = TReasonId::None;
    std::string reasonmsg;
    std::int64_t bantime = 0;
    std::int64_t clid = 0;
    std::string client_nickname;
};

// notifyclientmoved: a client changed channel. cfid, the channel it came from, is the line's
// when the server sends it and otherwise the cache's (0 when the client was unknown);
// client_nickname comes from the cache.
struct TClientMovedEvent : TInvoker
{
    std::int64_t cfid = 0;
    std::int64_t ctid = 0;
    std::int64_t reasonid = TReasonId::None;
    std::int64_t clid = 0;
    std::string client_nickname;
};

// notifytextmessage.
struct TTextMessageEvent : TInvoker
{
    TTextTargetMode targetmode = TTextTargetMode::Server;
    std::string msg;
    std::int64_t target = 0; // the receiving client of a private message
};

// notifyserveredited.
struct TServerEditedEvent : TInvoker
{
    std::int64_t reasonid = TReasonId::None;
    TProperties properties;
};

// notifychannelcreated.
struct TChannelCreatedEvent : TInvoker
{
    std::int64_t cid = 0;
    std::int64_t cpid = 0;
    std::string channel_name;
    std::int64_t channel_order = 0;
    TProperties properties; // every other channel_* key
};

// notifychanneledited.
struct TChannelEditedEvent : TInvoker
{
    std::int64_t cid = 0;
    std::int64_t reasonid = TReasonId::None;
    TProperties properties;
};

// notifychanneldeleted.
struct TChannelDeletedEvent : TInvoker
{
    std::int64_t cid = 0;
};

// notifychannelmoved.
struct TChannelMovedEvent : TInvoker
{
    std::int64_t cid = 0;
    std::int64_t cpid = 0;
    std::int64_t order = 0;
    std::int64_t reasonid = TReasonId::None;
};

// notifychanneldescriptionchanged.
struct TChannelDescriptionChangedEvent
{
    std::int64_t cid = 0;
};

// notifychannelpasswordchanged.
struct TChannelPasswordChangedEvent
{
    std::int64_t cid = 0;
};

// notifytokenused.
struct TTokenUsedEvent
{
    std::int64_t clid = 0;
    std::int64_t cldbid = 0;
    std::string cluid;
    std::string token;
    std::string tokencustomset;
    std::string token1;
    std::string token2;
};

// A notification the library has no type for: its word and its keys, unescaped, in order.
struct TUnknownEvent
{
    std::string event;
    TProperties properties;
};

// The connection was lost, restored or given up (see TThreadedOstrumTS3::SetReconnect).
// Restored comes after the event layer has primed its cache again.
using TConnectionChangedEvent = TConnectionEvent;

// Notifications were dropped because the session's queue was full (see
// TThreadedOstrumTS3::SetNotificationLimit); count: how many since the last overflow event. It
// comes before the notifications queued after the gap, with the cache primed again.
struct TOverflowEvent
{
    std::uint64_t count = 0;
};

using TEvent = std::variant<TClientEnterViewEvent, TClientLeftViewEvent, TClientMovedEvent, TTextMessageEvent, TServerEditedEvent,
                            TChannelCreatedEvent, TChannelEditedEvent, TChannelDeletedEvent, TChannelMovedEvent,
                            TChannelDescriptionChangedEvent, TChannelPasswordChangedEvent, TTokenUsedEvent, TUnknownEvent>;

// Reads one notification (event word, and the rest of the line still escaped, as the session's
// notification handler gets them) and appends its events: one for each client when a line
// lists several (clid=7|clid=8), with the keys of the first item applied to every one (an
// item's own keys win). A word without type gives a TUnknownEvent per item. Raises
// TConvertError when a value that must be a number (or a list of ids) is not one; nothing is
// appended then. The fields the cache supplies (a leave's and a move's client_nickname, a
// move's cfid when the line has none) stay empty here.
void ReadEvents(std::string_view event, std::string_view params, std::vector<TEvent>& events);

namespace Detail {
// The place of an event type among the handler lists of TEventLayer: its index in TEvent, then
// TConnectionChangedEvent and TOverflowEvent.
template <class T, class TVariant> struct TEventIndex;
template <class T, class... TTypes> struct TEventIndex<T, std::variant<TTypes...>>
{
    static constexpr std::size_t Find()
    {
        std::size_t i = 0;
        static_cast<void>(((std::is_same_v<T, TTypes> ? true : (++i, false)) || ...));
        return i;
    }
    static constexpr std::size_t value = Find();
};
template <class T> constexpr std::size_t EventIndex()
{
    constexpr std::size_t typed = std::variant_size_v<TEvent>;
    if constexpr (std::is_same_v<T, TConnectionChangedEvent>)
        return typed;
    else if constexpr (std::is_same_v<T, TOverflowEvent>)
        return typed + 1;
    else {
        static_assert(TEventIndex<T, TEvent>::value < typed, "not an event type");
        return TEventIndex<T, TEvent>::value;
    }
}
inline constexpr std::size_t kEventKinds = std::variant_size_v<TEvent> + 2;
} // namespace Detail

// A client and a channel as the cache knows them.
struct TCachedClient
{
    std::int64_t clid = 0;
    std::string client_nickname;
    std::string client_unique_identifier;
    std::int64_t client_database_id = 0;
    std::int64_t client_type = 0;
    std::int64_t cid = 0;
};

struct TCachedChannel
{
    std::int64_t cid = 0;
    std::int64_t pid = 0;
    std::string channel_name;
    std::int64_t channel_order = 0;
};

struct TEventLayerOptions
{
    // Run the handlers on a thread of the layer's own instead of the thread calling Dispatch.
    bool ownThread = false;
};

// The event layer: handlers per event type over a threaded session.
//
// Handlers run on the thread that calls Dispatch (or on the layer's own thread), never on the
// session's reader thread and outside every lock (the cache's too), in the order the
// notifications arrived. Dispatch from one thread at a time. A handler may call any operation
// of the session and any lookup of the layer. A handler that throws does not stop the events
// after it: the exception goes to the error handler (by default it is dropped). So does a
// notification that cannot be read (TConvertError), which is then not delivered.
//
// The cache is primed with clientlist and channellist when the layer is made, after each
// restore and after notifications were dropped, and is kept current by the events: when a
// handler runs, the cache already shows the state after its event. With both the server and the
// channel registration, the second copy of a client event is recognised against the cache and
// not delivered: an enter of a client known in that channel, a move into the channel the client
// is in, a leave of a client not known.
//
// The layer takes over the session's notification, connection and overflow handlers; make at
// most one layer per session, and destroy it before the session.
class TEventLayer
{
public:
    // Primes the cache (raises what ClientList and ChannelList raise); with ownThread, then
    // starts the event thread.
    explicit TEventLayer(TThreadedOstrumTS3& session, TEventLayerOptions options = {});
    // Stops and joins the event thread (after the handler it runs, if any) and gives the
    // session's handlers back empty.
    ~TEventLayer();
    TEventLayer(const TEventLayer&) = delete;
    TEventLayer& operator=(const TEventLayer&) = delete;

    // Adds a handler for one event type (TClientMovedEvent, ..., TUnknownEvent,
    // TConnectionChangedEvent, TOverflowEvent); handlers of a type run in the order added.
    // Safe from any thread, also from a handler (it then runs from the next event on).
    template <class TEventType> void On(std::function<void(const TEventType&)> handler)
    {
        AddHandler(Detail::EventIndex<TEventType>(),
                   [handler = std::move(handler)](const void* event) { handler(*static_cast<const TEventType*>(event)); });
    }
    // Where a handler's exception goes, with the event word of the event it was handling
    // ("notifyclientmoved"; "connection" for a connection event and for a cache that could not
    // be primed again, "overflow" for an overflow event). It must not throw: from Dispatch its
    // exception propagates (the notifications after it stay queued), on the layer's own thread
    // it ends the program.
    void OnError(std::function<void(std::exception_ptr error, std::string_view event)> handler);

    // Runs the queued events on this thread (see TThreadedOstrumTS3::DispatchNotifications);
    // returns how many notification lines, connection events and overflow reports were handled.
    // Raises std::logic_error with ownThread.
    std::size_t Dispatch(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

    // The cache; safe from any thread.
    std::optional<TCachedClient> Client(std::int64_t clid) const;
    std::optional<TCachedClient> FindClient(std::string_view nickname) const; // exact, first match
    std::optional<TCachedChannel> Channel(std::int64_t cid) const;
    std::optional<TCachedChannel> FindChannel(std::string_view name) const; // exact, first match
    std::vector<TCachedClient> Clients() const;                             // by clid
    std::vector<TCachedChannel> Channels() const;                           // by cid

private:
    struct TState;
    void AddHandler(std::size_t index, std::function<void(const void*)> handler);
    std::unique_ptr<TState> FState;
};

} // namespace OstrumTS3
