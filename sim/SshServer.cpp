/*
 * Accepts SSH connections on an acceptor thread and bridges each one to a local socket pair from a
 * thread of its own. Start prepares the key, the listener and two pipes before AcceptLoop runs;
 * each accepted session then goes through RunConnection, whose libssh callbacks check the
 * password, open the channel and, at the shell request, pass one end of the pair to Adopt. Take
 * hands those ends to the poll loop, woken by the FReady pipe. FMutex guards the two lists shared
 * between threads, while FStopping and the FStop pipe carry the shutdown. Stop joins the acceptor
 * first and the connection threads after it.
 */
#include "SshServer.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <utility>

namespace tsqsim {

namespace {

// A client that keeps guessing is sent away, as real servers do.
constexpr int kMaxPasswordTries = 3;

// Apart from the literal "localhost", only numeric addresses can pass: any other host name fails
// both inet_pton calls and counts as remote.
bool IsLoopback(const std::string& address)
{
    in_addr v4 {};
    in6_addr v6 {};
    if (address == "localhost")
        return true;
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Hashes the public half of the key, which stays the caller's. The result is empty when the export
// or the hash fails. The public key, the hash and the printable text are separate libssh
// allocations, each released by its own function.
std::string FingerprintOf(ssh_key key)
{
    ssh_key publicKey = nullptr;
    unsigned char* hash = nullptr;
    std::size_t length = 0;
    std::string text;
    if (ssh_pki_export_privkey_to_pubkey(key, &publicKey) == SSH_OK
        && ssh_get_publickey_hash(publicKey, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == 0) {
        if (char* printable = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length)) {
            text = printable;
            ssh_string_free_char(printable);
        }
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(publicKey);
    return text;
}

// The key in path, or a new one written there (readable by the owner only); empty path: a
// new key kept in memory.
ssh_key LoadOrCreateKey(const std::string& path)
{
    ssh_key key = nullptr;
    // A file that exists but cannot be imported is an error and is not replaced, so a known host
    // key is never silently exchanged for a new one.
    if (!path.empty() && ::access(path.c_str(), F_OK) == 0) {
        if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
            std::cerr << "tsq-sim: cannot read host key " << path << "\n";
            return nullptr;
        }
        return key;
    }
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) {
        std::cerr << "tsq-sim: cannot generate a host key\n";
        return nullptr;
    }
    if (path.empty())
        return key;
    // Creating the empty file first fixes its mode at 0600 before any key material is written.
    // O_EXCL makes this fail if the path has appeared since the check above, instead of
    // overwriting it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::close(fd) != 0 || ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr, path.c_str()) != SSH_OK) {
        std::cerr << "tsq-sim: cannot write host key " << path << ": " << std::strerror(errno) << "\n";
        ssh_key_free(key);
        return nullptr;
    }
    return key;
}

} // namespace

// One SSH connection; its thread alone touches the libssh session.
struct TSshConnection
{
    TSshServer* FServer = nullptr;
    ssh_session FSession = nullptr;
    ssh_channel FChannel = nullptr;
    std::thread FThread;
    // Set as the thread's last act, so that AcceptLoop can join it without a noticeable wait.
    std::atomic<bool> FFinished {false};
    int FSocket = -1; // the SSH socket: Stop shuts it down to end the thread's wait
    std::string FLogin;
    // Refused passwords on this connection; RunConnection leaves its loop once this reaches
    // kMaxPasswordTries.
    int FTries = 0;
    bool FAuthenticated = false;
    int FPair = -1; // our end of the socket pair; the poll loop has the other
    // Set by the callbacks to end RunConnection's loop; they free nothing themselves, because
    // libssh is still using the session and channel while they run.
    bool FDone = false;
    // libssh keeps pointers to both callback structures instead of copying them, so they live
    // here, as long as the session does.
    ssh_channel_callbacks_struct FChannelCallbacks {};
    ssh_server_callbacks_struct FServerCallbacks {};
};

namespace {

// Runs on the connection's thread, inside ssh_event_dopoll. The login name is kept because OnShell
// passes it on with the adopted socket. The third refusal makes FTries 3, which fails the loop's
// test 3 < 3.
int OnPassword(ssh_session, const char* user, const char* password, void* data)
{
    auto& connection = *static_cast<TSshConnection*>(data);
    if (connection.FServer->CheckPassword(user, password)) {
        connection.FAuthenticated = true;
        connection.FLogin = user;
        return SSH_AUTH_SUCCESS;
    }
    ++connection.FTries;
    return SSH_AUTH_DENIED;
}

// The return value tells libssh how many bytes were consumed. It is the full length on every path,
// so no data stays buffered in the channel to be delivered again.
int OnChannelData(ssh_session, ssh_channel, void* bytes, std::uint32_t length, int isStderr, void* data)
{
    auto& connection = *static_cast<TSshConnection*>(data);
    if (isStderr || connection.FPair < 0)
        return static_cast<int>(length); // nothing reads it before the shell is open
    const char* at = static_cast<const char*>(bytes);
    std::size_t left = length;
    // A send may take only part of the data: with 1000 bytes and 600 accepted, the next round
    // sends the remaining 400. The socket is in blocking mode, so a full buffer holds up this
    // connection's thread alone. Without MSG_NOSIGNAL a closed far end would raise SIGPIPE.
    while (left > 0) {
        const ssize_t written = ::send(connection.FPair, at, left, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            connection.FDone = true; // the loop dropped the connection
            break;
        }
        at += written;
        left -= static_cast<std::size_t>(written);
    }
    return static_cast<int>(length);
}

void OnChannelEof(ssh_session, ssh_channel, void* data)
{
    // The client sends nothing more: the loop sees the end of its input and drops the session.
    auto& connection = *static_cast<TSshConnection*>(data);
    // Only the writing direction is shut, so replies still queued by the simulator can reach the
    // client through OnPairReadable. Before the shell there is no query session to finish, and the
    // connection simply ends.
    if (connection.FPair >= 0)
        ::shutdown(connection.FPair, SHUT_WR);
    else
        connection.FDone = true;
}

void OnChannelClose(ssh_session, ssh_channel, void* data) { static_cast<TSshConnection*>(data)->FDone = true; }

std::pair<std::string, int> PeerOf(int fd)
{
    sockaddr_storage peer {};
    socklen_t length = sizeof peer;
    char text[INET6_ADDRSTRLEN] = {};
    // When the peer can't be determined, for instance because it has already gone, a loopback
    // address with port 0 stands in.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return {"127.0.0.1", 0};
    if (peer.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        return {text, ntohs(v6.sin6_port)};
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return {text, ntohs(v4.sin_port)};
}

// A shell without a PTY (a PTY request is refused: none is emulated). The query session
// starts here, so the greeting follows the shell as on a real server.
int OnShell(ssh_session, ssh_channel, void* data)
{
    auto& connection = *static_cast<TSshConnection*>(data);
    int pair[2];
    // A set FPair means a shell is already running, so a second request is refused; -1 reports the
    // refusal to libssh.
    if (connection.FPair >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    // pair[0] stays with this connection and is closed by RunConnection. pair[1] leaves with Adopt
    // and must not be used or closed here afterwards.
    connection.FPair = pair[0];
    auto [ip, port] = PeerOf(connection.FSocket);
    connection.FServer->Adopt({pair[1], ip, port, connection.FLogin});
    return 0;
}

ssh_channel OnChannelOpen(ssh_session session, void* data)
{
    auto& connection = *static_cast<TSshConnection*>(data);
    // Returning null makes libssh reject the channel. FChannel is not reset when a channel closes,
    // so a connection gets one channel in its whole life.
    if (!connection.FAuthenticated || connection.FChannel != nullptr)
        return nullptr; // one session channel per connection
    connection.FChannel = ssh_channel_new(session);
    if (connection.FChannel == nullptr)
        return nullptr;
    auto& callbacks = connection.FChannelCallbacks;
    callbacks.userdata = &connection;
    callbacks.channel_data_function = OnChannelData;
    callbacks.channel_eof_function = OnChannelEof;
    callbacks.channel_close_function = OnChannelClose;
    callbacks.channel_shell_request_function = OnShell;
    // Records the structure's size, which libssh checks when the callbacks are set, so it has to
    // come first.
    ssh_callbacks_init(&callbacks);
    ssh_set_channel_callbacks(connection.FChannel, &callbacks);
    return connection.FChannel;
}

// What the simulator sends goes out on the channel; its end closes the channel.
int OnPairReadable(socket_t fd, int, void* data)
{
    auto& connection = *static_cast<TSshConnection*>(data);
    char buffer[64 * 1024];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return 0;
    // A write that fails or falls short means the channel is no longer usable: the code then skips
    // the EOF below and just ends the loop.
    if (got > 0 && ssh_channel_write(connection.FChannel, buffer, static_cast<std::uint32_t>(got)) == got)
        return 0;
    // Zero means the simulator closed its end. The EOF goes out before the close, so the client
    // sees an orderly end of output.
    if (got <= 0) {
        ssh_channel_send_eof(connection.FChannel);
        ssh_channel_close(connection.FChannel);
    }
    connection.FDone = true;
    return 0;
}

// Carries one connection from key exchange to cleanup and owns the session, the channel and FPair.
// A failed key exchange goes straight to the cleanup.
void RunConnection(TSshConnection& connection, const std::atomic<bool>& stopping)
{
    ssh_session session = connection.FSession;
    auto& callbacks = connection.FServerCallbacks;
    callbacks.userdata = &connection;
    callbacks.auth_password_function = OnPassword;
    callbacks.channel_open_request_session_function = OnChannelOpen;
    ssh_callbacks_init(&callbacks);
    ssh_set_server_callbacks(session, &callbacks);
    ssh_set_auth_methods(session, SSH_AUTH_METHOD_PASSWORD);
    if (ssh_handle_key_exchange(session) == SSH_OK) {
        ssh_event event = ssh_event_new();
        ssh_event_add_session(event, session);
        bool pairAdded = false;
        while (!connection.FDone && !stopping && connection.FTries < kMaxPasswordTries) {
            // Waits without a time-out. The callbacks run inside this call, so changes to FDone
            // and FTries are seen as soon as it returns; FStopping alone would not wake it, which
            // is why Stop also shuts the socket down.
            if (ssh_event_dopoll(event, -1) == SSH_ERROR)
                break;
            // OnShell creates the pair during the poll above, so it joins the event here, once,
            // before the next wait.
            if (connection.FPair >= 0 && !pairAdded) {
                ssh_event_add_fd(event, connection.FPair, POLLIN, OnPairReadable, &connection);
                pairAdded = true;
            }
        }
        // The descriptor and the session must leave the event before they are closed or freed
        // below, or the event would still refer to them.
        if (pairAdded)
            ssh_event_remove_fd(event, connection.FPair);
        ssh_event_remove_session(event, session);
        ssh_event_free(event);
    }
    if (connection.FPair >= 0)
        ::close(connection.FPair); // the loop sees the end of the connection
    if (connection.FChannel != nullptr)
        ssh_channel_free(connection.FChannel);
    ssh_disconnect(session);
    ssh_free(session);
}

} // namespace

TSshServer::TSshServer() = default;

TSshServer::~TSshServer() { Stop(); }

// Once FBind is set, a failed start leaves the bind and any open pipes to Stop, which the
// destructor calls. The earlier failures return with FBind still null, which makes Stop do
// nothing.
bool TSshServer::Start(const TSshListenOptions& options, std::vector<TAccount> accounts)
{
    FAccounts = std::move(accounts);
    if (!IsLoopback(options.FBind) && !options.FAllowRemote) {
        std::cerr << "tsq-sim: refusing to listen on non-loopback address " << options.FBind << " without --allow-remote\n";
        return false;
    }
    ssh_key key = LoadOrCreateKey(options.FHostKey);
    if (key == nullptr)
        return false;
    FFingerprint = FingerprintOf(key);
    ssh_bind bind = ssh_bind_new();
    FBind = bind;
    const std::string address = options.FBind == "localhost" ? "127.0.0.1" : options.FBind;
    unsigned int port = static_cast<unsigned int>(options.FPort);
    // The bind owns the key from here on.
    if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK
        || ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDADDR, address.c_str()) != SSH_OK
        || ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDPORT, &port) != SSH_OK || ssh_bind_listen(bind) != SSH_OK) {
        std::cerr << "tsq-sim: cannot listen for SSH on " << options.FBind << ":" << options.FPort << ": " << ssh_get_error(bind)
                  << "\n";
        return false;
    }
    // Asks the socket for its real port, since port 0 lets the system choose one. An IPv6 address
    // is bracketed to keep its colons apart from the port: "::1" and 10022 give "[::1]:10022".
    sockaddr_storage bound {};
    socklen_t length = sizeof bound;
    ::getsockname(ssh_bind_get_fd(bind), reinterpret_cast<sockaddr*>(&bound), &length);
    const int boundPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                                            : reinterpret_cast<sockaddr_in&>(bound).sin_port);
    FAddress = (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" + std::to_string(boundPort);
    // FReady is non-blocking so that Take can read until it is empty, and so that Adopt never
    // waits on a full pipe.
    if (::pipe2(FStop, O_CLOEXEC) != 0 || ::pipe2(FReady, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::cerr << "tsq-sim: pipe: " << std::strerror(errno) << "\n";
        return false;
    }
    // Started last, because the thread uses the bind and both pipes at once.
    FAcceptor = std::thread([this] { AcceptLoop(); });
    return true;
}

void TSshServer::AcceptLoop()
{
    auto bind = static_cast<ssh_bind>(FBind);
    while (!FStopping) {
        pollfd fds[2] = {{ssh_bind_get_fd(bind), POLLIN, 0}, {FStop[0], POLLIN, 0}};
        // After an interrupted poll both revents are still zero, so the loop falls through to the
        // continue below and waits again.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (FStopping || (fds[1].revents & POLLIN))
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        ssh_session session = ssh_new();
        // Only the connection is accepted here; the key exchange runs on the connection's own
        // thread, so a slow client does not hold up the next one.
        if (session == nullptr || ssh_bind_accept(bind, session) != SSH_OK) {
            ssh_free(session);
            continue;
        }
        auto connection = std::make_unique<TSshConnection>();
        connection->FServer = this;
        connection->FSession = session;
        connection->FSocket = ssh_get_fd(session);
        std::lock_guard lock(FMutex);
        // Threads that ended are joined here, so that a long run does not pile them up.
        std::erase_if(FConnections, [](std::unique_ptr<TSshConnection>& old) {
            if (!old->FFinished)
                return false;
            old->FThread.join();
            return true;
        });
        // Refers to the heap object, not to the vector's element, so it stays valid for the thread
        // when FConnections grows or drops other entries.
        TSshConnection& added = *connection;
        FConnections.push_back(std::move(connection));
        added.FThread = std::thread([this, &added] {
            RunConnection(added, FStopping);
            added.FFinished = true;
        });
    }
}

// The first account with the name decides, so a later duplicate is never tried. Connection threads
// read FAccounts without a lock, which holds only while it stays unchanged after Start.
bool TSshServer::CheckPassword(const std::string& user, const std::string& password) const
{
    for (const TAccount& account : FAccounts) {
        if (account.FName == user)
            return account.FPassword == password;
    }
    return false;
}

// The entry and its wake-up byte are added under one lock, so a woken loop finds the entry. A
// failed write on a full pipe loses nothing, as the pipe is readable already.
void TSshServer::Adopt(TAdopted adopted)
{
    std::lock_guard lock(FMutex);
    FAdopted.push_back(std::move(adopted));
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(FReady[1], &byte, 1);
}

// Empties pipe and list together: after three Adopt calls, one Take reads three bytes and returns
// three connections. The caller then owns their descriptors.
std::vector<TAdopted> TSshServer::Take()
{
    std::lock_guard lock(FMutex);
    char scratch[64];
    while (::read(FReady[0], scratch, sizeof scratch) > 0) {
    }
    return std::exchange(FAdopted, {});
}

void TSshServer::Stop()
{
    // Makes a repeated call harmless, such as the destructor's after an explicit Stop.
    if (FBind == nullptr)
        return;
    FStopping = true;
    if (FStop[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(FStop[1], &byte, 1);
    }
    // With the acceptor gone, no connection can be added after the swap below.
    if (FAcceptor.joinable())
        FAcceptor.join();
    // The list is moved out so that the joins happen without FMutex; a connection thread may still
    // need it in Adopt, and joining under the lock could deadlock.
    std::vector<std::unique_ptr<TSshConnection>> connections;
    {
        std::lock_guard lock(FMutex);
        connections.swap(FConnections);
        // Ends every wait of the connection threads inside libssh.
        for (const auto& connection : connections)
            ::shutdown(connection->FSocket, SHUT_RDWR);
    }
    for (const auto& connection : connections)
        connection->FThread.join();
    // Adopted sockets that were never taken still belong to this object. The threads that could
    // add more have ended by now.
    for (const TAdopted& adopted : FAdopted)
        ::close(adopted.FFd);
    FAdopted.clear();
    for (int fd : {FStop[0], FStop[1], FReady[0], FReady[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
    ssh_bind_free(static_cast<ssh_bind>(FBind));
    FBind = nullptr;
}

} // namespace tsqsim
