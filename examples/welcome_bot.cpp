// A welcome bot on virtual server 1: greets each client that joins privately, moves it into a
// channel found by name, logs every move as "<nickname>: from channel <A> to channel <B>", and
// keeps running across server restarts until SIGINT or SIGTERM ends it (their default action).
//   welcome_bot 127.0.0.1 10011 serveradmin secret "Café Ü"
#include <OstrumTS3/Events.h>

#include <CLI/CLI.hpp>

#include <iostream>

using namespace OstrumTS3;

int main(int argc, char** argv)
try {
    std::string host, user, password, welcomeChannel;
    std::uint16_t port = 10011;
    CLI::App app("Greets joining clients and moves them into a channel.");
    app.add_option("host", host)->required();
    app.add_option("port", port)->required();
    app.add_option("user", user)->required();
    app.add_option("password", password)->required();
    app.add_option("channel", welcomeChannel, "the channel to move them into, by name")->required();
    CLI11_PARSE(app, argc, argv);

    TThreadedOstrumTS3 ts3(host, port);
    ts3.SetReconnect({.enabled = true, .attempts = 0}); // without end; login, use and registrations are restored
    ts3.Login(user, password);
    ts3.Use(1, false);
    ts3.ServerNotifyRegister(TNotifyEvent::Server);     // clients entering, moving and leaving
    ts3.ServerNotifyRegister(TNotifyEvent::Channel, 0); // channel changes, for the cache; the layer drops doubled moves

    TEventLayer events(ts3); // primes its cache of clients and channels
    const auto name = [&](auto cid) { return events.Channel(cid).value_or(TCachedChannel {.channel_name = "?"}).channel_name; };
    events.On<TClientEnterViewEvent>([&](const TClientEnterViewEvent& e) {
        if (e.client_type != 0)
            return; // a query client
        ts3.SendTextMessage(TTextTargetMode::Client, e.clid, "Welcome, " + e.client_nickname + "!");
        if (const auto channel = events.FindChannel(welcomeChannel); channel && channel->cid != e.ctid)
            ts3.ClientMove(e.clid, channel->cid, "");
    });
    events.On<TClientMovedEvent>([&](const TClientMovedEvent& e) {
        std::cout << e.client_nickname << ": from channel " << name(e.cfid) << " to channel " << name(e.ctid) << std::endl;
    });
    events.On<TConnectionChangedEvent>([](const TConnectionChangedEvent& e) {
        std::cout << (e.kind == TConnectionEvent::TKind::Restored ? "restored" : "connection: " + e.message) << std::endl;
    });
    events.OnError([](std::exception_ptr error, std::string_view event) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::cerr << event << ": " << e.what() << std::endl;
        }
    });
    std::cout << "welcoming into " << welcomeChannel << std::endl;
    while (ts3.ReaderRunning()) // it stops only if reconnecting gives up, which it never does here
        events.Dispatch(std::chrono::seconds(20));
} catch (const std::exception& e) { // connecting, logging in or setting up failed
    std::cerr << e.what() << std::endl;
    return 1;
}
