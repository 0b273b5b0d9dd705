// The event layer: typed events with a cache of clients and channels over a threaded session.
#include "OstrumTS3/Events.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace OstrumTS3 {

namespace {

using THandler = std::function<void(const void*)>;
using THandlers = std::vector<THandler>;

// Given to the error handler in place of a notification word when re-reading the lists, or a
// handler for a connection or overflow event, throws.
constexpr std::string_view kConnectionWord = "connection";
constexpr std::string_view kOverflowWord = "overflow";

} // namespace

// The session's callbacks hold a raw pointer to this state, so it must keep its address until they
// are removed. handlersMutex guards the handler lists and onError, cacheMutex the two maps.
// Neither is held while a handler runs, so a handler may add handlers or look up clients and
// channels.
struct TEventLayer::TState
{
    explicit TState(TThreadedOstrumTS3& s, TEventLayerOptions o)
        : session(s)
        , options(o)
    {
    }

    // Not owned; the session must outlive the layer, whose destructor still calls it.
    TThreadedOstrumTS3& session;
    TEventLayerOptions options;

    // Copied on change, so that a handler list can be run without holding the lock while a
    // handler adds another.
    std::mutex handlersMutex;
    // One slot per event type, null until its first handler is added. A published list is never
    // changed, only replaced.
    std::array<std::shared_ptr<const THandlers>, Detail::kEventKinds> handlers {};
    std::function<void(std::exception_ptr, std::string_view)> onError;

    mutable std::mutex cacheMutex;
    std::map<std::int64_t, TCachedClient> clients;
    std::map<std::int64_t, TCachedChannel> channels;

    std::thread thread;
    // Run polls end 0 and the destructor writes to end 1. The value -1 marks an end that was never
    // opened.
    int stopPipe[2] = {-1, -1};

    void Prime();
    void OnNotify(const std::string& word, const std::string& params);
    void OnConnection(const TConnectionEvent& event);
    void OnOverflow(std::uint64_t dropped);
    template <class TEventType> void Deliver(const TEventType& event, std::string_view word);
    void ReportError(std::exception_ptr error, std::string_view word);
    // Brings the cache to the state after the event, and fills in what the cache knows; false
    // for the second copy of a client event. cacheMutex held.
    bool Apply(TEvent& event);
    void Unlink(const TCachedChannel& channel);
    void Link(TCachedChannel channel);
    void RemoveChannel(std::int64_t cid);
    void Run();
};

// ---- Cache ----

void TEventLayer::TState::Prime()
{
    // Both lists are read before cacheMutex is taken, so lookups do not wait on the server, and a
    // failed read leaves the old cache whole.
    TClientListResponse clientList;
    session.ClientList(true, false, false, false, false, false, false, false, false, false, clientList);
    TChannelListResponse channelList;
    session.ChannelList(false, false, false, false, false, false, channelList);
    std::map<std::int64_t, TCachedClient> freshClients;
    // The columns are parallel, one index per client. Only the unique identifier column may be
    // shorter, which gives an empty text.
    for (std::size_t i = 0; i < clientList.clid.size(); ++i) {
        freshClients[clientList.clid[i]]
            = {clientList.clid[i],
               clientList.client_nickname[i],
               i < clientList.client_unique_identifier.size() ? clientList.client_unique_identifier[i] : std::string(),
               clientList.client_database_id[i],
               clientList.client_type[i] ? 1 : 0,
               clientList.cid[i]};
    }
    std::map<std::int64_t, TCachedChannel> freshChannels;
    for (std::size_t i = 0; i < channelList.cid.size(); ++i)
        freshChannels[channelList.cid[i]]
            = {channelList.cid[i], channelList.pid[i], channelList.channel_name[i], channelList.channel_order[i]};
    // Both maps change under one lock. The old contents, now in the local maps, are freed after
    // the lock is released because it was declared last.
    std::lock_guard lock(cacheMutex);
    clients.swap(freshClients);
    channels.swap(freshChannels);
}

// channel_order names the channel above among the siblings (0: the first): taking a channel
// out of its place or putting one in changes the order of the sibling below it, which the
// server does not send.
void TEventLayer::TState::Unlink(const TCachedChannel& channel)
{
    // With siblings 5 (order 0), 7 (order 5) and 9 (order 7), unlinking 7 gives 9 the order 5. The
    // channel keeps its own entry and old order, so the caller must then erase it or link it
    // again. cacheMutex held.
    for (auto& [cid, sibling] : channels) {
        if (cid != channel.cid && sibling.pid == channel.pid && sibling.channel_order == channel.cid)
            sibling.channel_order = channel.channel_order;
    }
}

// The reverse of Unlink: with 5 (order 0) and 7 (order 5), linking 9 with order 5 gives 7 the
// order 9. A channel that already had a place must be unlinked first, or the sibling below its old
// place would still name it. cacheMutex held.
void TEventLayer::TState::Link(TCachedChannel channel)
{
    for (auto& [cid, sibling] : channels) {
        if (cid != channel.cid && sibling.pid == channel.pid && sibling.channel_order == channel.channel_order)
            sibling.channel_order = channel.cid;
    }
    channels[channel.cid] = std::move(channel);
}

void TEventLayer::TState::RemoveChannel(std::int64_t cid)
{
    const auto it = channels.find(cid);
    if (it == channels.end())
        return;
    // Unlink needs the entry's parent and order, so it comes before the erase.
    Unlink(it->second);
    channels.erase(it);
    // Its subchannels went with it.
    std::vector<std::int64_t> children;
    // The ids are collected first because the recursion erases from the map being walked. Each
    // channel is erased before its children are looked up, so the recursion ends.
    for (const auto& [child, channel] : channels) {
        if (channel.pid == cid)
            children.push_back(child);
    }
    for (const std::int64_t child : children)
        RemoveChannel(child);
}

// Only client events are checked for a second copy. Channel events are always passed on, even for
// a channel the cache does not know, and so are the types without a branch here, such as text
// messages.
bool TEventLayer::TState::Apply(TEvent& event)
{
    if (auto* enter = std::get_if<TClientEnterViewEvent>(&event)) {
        // The cached channel is the duplicate test: an enter event for client 5 into channel 2 is
        // stored and passed on, and its second copy finds 5 already in 2. An event that was queued
        // while the lists were read is dropped the same way if they already show its result.
        const auto it = clients.find(enter->clid);
        if (it != clients.end() && it->second.cid == enter->ctid)
            return false;
        clients[enter->clid] = {
            enter->clid, enter->client_nickname, enter->client_unique_identifier, enter->client_database_id, enter->client_type,
            enter->ctid};
        return true;
    }
    if (auto* left = std::get_if<TClientLeftViewEvent>(&event)) {
        // An unknown client has already left, by an earlier copy or by the last priming. The
        // nickname is taken from the cache before the erase, since handlers can no longer look it
        // up.
        const auto it = clients.find(left->clid);
        if (it == clients.end())
            return false;
        left->client_nickname = it->second.client_nickname;
        if (left->cfid == 0)
            left->cfid = it->second.cid;
        clients.erase(it);
        return true;
    }
    if (auto* moved = std::get_if<TClientMovedEvent>(&event)) {
        const auto it = clients.find(moved->clid);
        if (it == clients.end()) {
            // Known from now on, so that a second copy is recognised; its other fields come
            // with the next priming.
            clients[moved->clid] = {moved->clid, {}, {}, 0, 0, moved->ctid};
            return true;
        }
        // With the client cached in channel 4, a move to 9 with cfid 0 is passed on with cfid 4
        // and the cache then says 9. The second copy finds 9 already there and is dropped. cfid
        // must be filled before the cached channel is overwritten.
        if (it->second.cid == moved->ctid)
            return false;
        moved->client_nickname = it->second.client_nickname;
        if (moved->cfid == 0) // newer servers send it; theirs wins
            moved->cfid = it->second.cid;
        it->second.cid = moved->ctid;
        return true;
    }
    if (const auto* created = std::get_if<TChannelCreatedEvent>(&event)) {
        // The channel may already be known from priming. Its old place is undone before it is
        // linked anew; RemoveChannel would also drop its subchannels.
        if (const auto it = channels.find(created->cid); it != channels.end()) {
            Unlink(it->second);
            channels.erase(it);
        }
        Link({created->cid, created->cpid, created->channel_name, created->channel_order});
        return true;
    }
    if (const auto* edited = std::get_if<TChannelEditedEvent>(&event)) {
        const auto it = channels.find(edited->cid);
        if (it == channels.end())
            return true;
        // Only the name and the order are cached; other properties reach the handlers through the
        // event alone.
        for (const auto& [key, value] : edited->properties) {
            if (key == "channel_name") {
                it->second.channel_name = value;
            } else if (std::int64_t order = 0; key == "channel_order" && TryParseInt64(value, order)) {
                // The copy carries a name set by an earlier property. Link assigns to the existing
                // map entry, so the iterator stays valid for the properties that follow.
                TCachedChannel channel = it->second;
                Unlink(channel);
                channel.channel_order = order;
                Link(std::move(channel));
            }
        }
        return true;
    }
    if (const auto* channelMoved = std::get_if<TChannelMovedEvent>(&event)) {
        const auto it = channels.find(channelMoved->cid);
        if (it == channels.end())
            return true;
        TCachedChannel channel = it->second;
        // Unlink must see the old parent and order, so the new ones are set only afterwards.
        // Subchannels need no change, as they refer to this channel by its id.
        Unlink(channel);
        channel.pid = channelMoved->cpid;
        channel.channel_order = channelMoved->order;
        Link(std::move(channel));
        return true;
    }
    if (const auto* deleted = std::get_if<TChannelDeletedEvent>(&event))
        RemoveChannel(deleted->cid);
    return true;
}

// ---- Delivery ----

void TEventLayer::TState::ReportError(std::exception_ptr error, std::string_view word)
{
    std::function<void(std::exception_ptr, std::string_view)> handler;
    {
        // Copied so that the error handler runs without the lock and may itself call OnError.
        // Without a handler the error is dropped.
        std::lock_guard lock(handlersMutex);
        handler = onError;
    }
    if (handler)
        handler(std::move(error), word);
}

template <class TEventType> void TEventLayer::TState::Deliver(const TEventType& event, std::string_view word)
{
    // The shared pointer keeps this list alive if AddHandler replaces it meanwhile. A handler
    // added during delivery first runs with the next event.
    std::shared_ptr<const THandlers> list;
    {
        std::lock_guard lock(handlersMutex);
        list = handlers[Detail::EventIndex<TEventType>()];
    }
    if (!list)
        return;
    for (const THandler& handler : *list) {
        // Caught for each handler, so one that throws does not keep the event from the rest.
        try {
            handler(&event);
        } catch (...) {
            ReportError(std::current_exception(), word);
        }
    }
}

void TEventLayer::TState::OnNotify(const std::string& word, const std::string& params)
{
    // ReadEvents adds nothing when it throws, so a line with one bad value gives one error report,
    // no events and an unchanged cache.
    std::vector<TEvent> events;
    try {
        ReadEvents(word, params, events);
    } catch (...) {
        ReportError(std::current_exception(), word);
        return;
    }
    for (TEvent& event : events) {
        bool deliver = false;
        {
            // Locked for each event and released before delivery, so handlers can query the cache
            // and find it as it is after their event. Later events of the same line are not
            // applied yet.
            std::lock_guard lock(cacheMutex);
            deliver = Apply(event);
        }
        if (!deliver)
            continue;
        // A line of a single word can arrive with an empty word; the unknown event then holds the
        // real one.
        const std::string_view name = std::holds_alternative<TUnknownEvent>(event)
            ? std::string_view(std::get<TUnknownEvent>(event).event)
            : std::string_view(word);
        std::visit([&](const auto& typed) { Deliver(typed, name); }, event);
    }
}

void TEventLayer::TState::OnConnection(const TConnectionEvent& event)
{
    if (event.kind == TConnectionEvent::TKind::Restored) {
        // What happened while the connection was away was never sent: read it all again
        // before the bot hears of the restore.
        try {
            Prime();
        } catch (...) {
            // A failed re-read keeps the old cache, and the event is still delivered.
            ReportError(std::current_exception(), kConnectionWord);
        }
    }
    Deliver(event, kConnectionWord);
}

void TEventLayer::TState::OnOverflow(std::uint64_t dropped)
{
    // The dropped notifications may have changed clients and channels.
    try {
        // Done before delivery, so that overflow handlers see the fresh lists.
        Prime();
    } catch (...) {
        ReportError(std::current_exception(), kOverflowWord);
    }
    Deliver(TOverflowEvent {dropped}, kOverflowWord);
}

void TEventLayer::TState::Run()
{
    while (true) {
        if (!session.ReaderRunning()) {
            // Its handle stays readable from now on: run what is left, then wait for the stop alone.
            while (session.DispatchNotifications() > 0) {
            }
            pollfd stop {stopPipe[0], POLLIN, 0};
            while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
            }
            return;
        }
        // No timeout: the thread sleeps until the stop pipe or the session's handle becomes
        // readable.
        pollfd waits[2] = {{stopPipe[0], POLLIN, 0}, {session.NotificationHandle(), POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0)
            continue; // EINTR
        // The stop comes first; notifications still queued are not run by this thread.
        if (waits[0].revents != 0)
            return;
        if (waits[1].revents != 0)
            session.DispatchNotifications();
    }
}

// ---- Public ----

TEventLayer::TEventLayer(TThreadedOstrumTS3& session, TEventLayerOptions options)
    : FState(std::make_unique<TState>(session, options))
{
    TState* state = FState.get();
    // The handlers go in first: a notification that arrives while the lists are read is then
    // queued, not dropped (it is older than the lists, and the cache sorts it out).
    session.SetOnNotify([state](const std::string& word, const std::string& params) { state->OnNotify(word, params); });
    session.SetOnConnection([state](const TConnectionEvent& event) { state->OnConnection(event); });
    session.SetOnOverflow([state](std::uint64_t dropped) { state->OnOverflow(dropped); });
    try {
        // Before the thread starts, so that its first handlers find a filled cache.
        state->Prime();
        if (options.ownThread) {
            // Non-blocking, so the destructor's write cannot hang.
            if (::pipe2(state->stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
                throw TConnectionError("Der Ereignis-Thread kann nicht eingerichtet werden.");
            // The last step that can throw, so the cleanup below never has a running thread to
            // stop.
            state->thread = std::thread([state] { state->Run(); });
        }
    } catch (...) {
        // The state is freed once the exception leaves, so no callback may keep its pointer.
        session.SetOnNotify(nullptr);
        session.SetOnConnection(nullptr);
        session.SetOnOverflow(nullptr);
        for (const int fd : state->stopPipe) {
            if (fd >= 0)
                ::close(fd);
        }
        throw;
    }
}

TEventLayer::~TEventLayer()
{
    // Must not be reached from a handler on the layer's own thread, which cannot join itself.
    // Joining comes before the pipe is closed and the state freed, as Run uses both.
    if (FState->thread.joinable()) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(FState->stopPipe[1], &byte, 1);
        FState->thread.join();
        ::close(FState->stopPipe[0]);
        ::close(FState->stopPipe[1]);
    }
    FState->session.SetOnNotify(nullptr);
    FState->session.SetOnConnection(nullptr);
    FState->session.SetOnOverflow(nullptr);
}

void TEventLayer::AddHandler(std::size_t index, std::function<void(const void*)> handler)
{
    std::lock_guard lock(FState->handlersMutex);
    // Copies the list, appends and publishes the copy, so a delivery under way keeps its own list.
    // Handlers run in the order added.
    auto list = FState->handlers[index] ? std::make_shared<THandlers>(*FState->handlers[index]) : std::make_shared<THandlers>();
    list->push_back(std::move(handler));
    FState->handlers[index] = std::move(list);
}

void TEventLayer::OnError(std::function<void(std::exception_ptr error, std::string_view event)> handler)
{
    // There is one error handler; a new one replaces the old.
    std::lock_guard lock(FState->handlersMutex);
    FState->onError = std::move(handler);
}

std::size_t TEventLayer::Dispatch(std::chrono::milliseconds timeout)
{
    // Otherwise handlers could run on two threads at once.
    if (FState->options.ownThread)
        throw std::logic_error("TEventLayer::Dispatch: the layer runs its handlers on its own thread");
    return FState->session.DispatchNotifications(timeout);
}

std::optional<TCachedClient> TEventLayer::Client(std::int64_t clid) const
{
    // The result is a copy, so it stays valid when later events change the cache.
    std::lock_guard lock(FState->cacheMutex);
    const auto it = FState->clients.find(clid);
    return it == FState->clients.end() ? std::nullopt : std::optional(it->second);
}

std::optional<TCachedClient> TEventLayer::FindClient(std::string_view nickname) const
{
    std::lock_guard lock(FState->cacheMutex);
    // Exact match; among equal names the lowest clid wins. A client first seen through a move has
    // no nickname until the next priming and is not found by name.
    for (const auto& [clid, client] : FState->clients) {
        if (client.client_nickname == nickname)
            return client;
    }
    return std::nullopt;
}

std::optional<TCachedChannel> TEventLayer::Channel(std::int64_t cid) const
{
    std::lock_guard lock(FState->cacheMutex);
    const auto it = FState->channels.find(cid);
    return it == FState->channels.end() ? std::nullopt : std::optional(it->second);
}

std::optional<TCachedChannel> TEventLayer::FindChannel(std::string_view name) const
{
    std::lock_guard lock(FState->cacheMutex);
    // Among channels of the same name the lowest cid wins.
    for (const auto& [cid, channel] : FState->channels) {
        if (channel.channel_name == name)
            return channel;
    }
    return std::nullopt;
}

std::vector<TCachedClient> TEventLayer::Clients() const
{
    std::lock_guard lock(FState->cacheMutex);
    std::vector<TCachedClient> all;
    all.reserve(FState->clients.size());
    for (const auto& [clid, client] : FState->clients)
        all.push_back(client);
    return all;
}

std::vector<TCachedChannel> TEventLayer::Channels() const
{
    std::lock_guard lock(FState->cacheMutex);
    // Sorted by cid, not by place in the tree; pid and channel_order give that.
    std::vector<TCachedChannel> all;
    all.reserve(FState->channels.size());
    for (const auto& [cid, channel] : FState->channels)
        all.push_back(channel);
    return all;
}

} // namespace OstrumTS3
