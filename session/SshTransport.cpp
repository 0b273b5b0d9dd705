/*
 * Runs a shell channel over a password-authenticated SSH session as a blocking byte stream with
 * timed reads. The constructor connects, checks the host key, logs in and opens the channel, in
 * that order, and throws if a step fails. Afterwards a reader and a writer thread share the
 * session through one gate, held only while libssh is called and not while Read polls. Shutdown
 * stays outside the gate: it sets a flag, signals an eventfd and shuts the socket down to end
 * blocked calls. A closed transport stays closed; Reopen connects a new one.
 */
#include "OstrumTS3/SshTransport.h"

#include "OstrumTS3/Errors.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace OstrumTS3 {

namespace {

using TClock = std::chrono::steady_clock;

// Held around every libssh call. Taking it may be bounded by a time limit, so that a Read
// queued behind a long Write still ends on time. (A condition variable rather than a timed
// mutex: ThreadSanitizer does not see a timed mutex's locking.)
class TGate
{
public:
    // Waits until free (forever when deadline is empty); false when the deadline passed.
    bool Enter(const std::optional<TClock::time_point>& deadline)
    {
        std::unique_lock lock(FMutex);
        const auto free = [this] { return !FBusy; };
        // Both waits test FBusy before sleeping, so a deadline already past still succeeds when
        // the gate is free. A Read with timeout 0 relies on this for its one look.
        if (!deadline)
            FFree.wait(lock, free);
        else if (!FFree.wait_until(lock, *deadline, free))
            return false;
        // Set while FMutex is still held, so of several woken threads just one gets through.
        FBusy = true;
        return true;
    }
    void Leave()
    {
        {
            std::lock_guard lock(FMutex);
            FBusy = false;
        }
        // One waiter is enough, as only one can enter; notifying after the unlock spares it from
        // blocking on FMutex again.
        FFree.notify_one();
    }

private:
    std::mutex FMutex;
    std::condition_variable FFree;
    bool FBusy = false;
};

// Leaves the gate when the scope ends, also by an exception.
struct TGateHeld
{
    // Takes over a gate already entered: call Enter first, and construct this only if it returned
    // true, or Leave would free a gate another thread holds.
    explicit TGateHeld(TGate& gate)
        : FGate(gate)
    {
    }
    ~TGateHeld() { FGate.Leave(); }
    TGateHeld(const TGateHeld&) = delete;
    TGateHeld& operator=(const TGateHeld&) = delete;
    TGate& FGate;
};

struct TSessionFree
{
    void operator()(ssh_session session) const noexcept
    {
        // Also runs for a session that never connected, when the constructor throws halfway.
        ssh_disconnect(session);
        ssh_free(session);
    }
};
struct TChannelFree
{
    void operator()(ssh_channel channel) const noexcept
    {
        ssh_channel_close(channel);
        ssh_channel_free(channel);
    }
};
using TSessionPtr = std::unique_ptr<ssh_session_struct, TSessionFree>;
using TChannelPtr = std::unique_ptr<ssh_channel_struct, TChannelFree>;

std::string DefaultKnownHosts()
{
    const char* home = std::getenv("HOME");
    std::string directory = home != nullptr ? home : "";
    if (directory.empty()) {
        // An unset and an empty HOME are treated alike: the user database supplies the directory.
        // If that has none either, the result is "/.ssh/known_hosts".
        if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
            directory = entry->pw_dir;
    }
    return directory + "/.ssh/known_hosts";
}

// "SHA256:" and the base64 of the hash, as ssh shows it; empty when the key is unavailable.
std::string FingerprintOf(ssh_session session)
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK)
        return {};
    unsigned char* hash = nullptr;
    std::size_t length = 0;
    std::string text;
    // This call returns 0 on success. On failure the text stays empty, and the key is still freed
    // below.
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == 0) {
        if (char* printable = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length)) {
            text = printable;
            ssh_string_free_char(printable);
        }
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(key);
    return text;
}

} // namespace

struct TSshTransport::TImpl
{
    std::string FHost;
    std::uint16_t FPort = 0;
    // Every libssh call is inside it: a session must not be used by two threads at once.
    TGate FGate;
    TSessionPtr FSession;
    TChannelPtr FChannel;
    // Borrowed from the libssh session, which closes it; the destructor therefore closes only
    // FWake.
    int FSocket = -1;
    // Readable when a Read should look again: after Shutdown, and after a Write, which may have
    // taken incoming data off the socket into libssh's buffers while the reader polled.
    int FWake = -1;
    // FShut records a Shutdown by the caller, FClosed an end found by Read or Write. They are
    // atomic because they are tested without the gate, and neither is ever reset.
    std::atomic<bool> FShut {false};
    std::atomic<bool> FClosed {false};

    // Does not enter the gate, so no other thread may still be in Read, Write or Shutdown.
    ~TImpl()
    {
        FChannel.reset(); // the channel before its session
        FSession.reset();
        if (FWake >= 0)
            ::close(FWake);
    }
    std::string Describe() const { return FHost + ":" + std::to_string(FPort); }
    [[noreturn]] void ThrowClosed()
    {
        // Set before throwing, so that Connected turns false and later calls fail without touching
        // libssh.
        FClosed = true;
        throw TConnectionClosedError("Die Verbindung zu " + Describe() + " ist geschlossen.");
    }
    // Needs no gate, so it works while another thread is inside libssh. Kicks add up in the
    // eventfd counter, and one read clears them all.
    void Kick() const noexcept
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(FWake, &one, sizeof one);
    }
    // One look into the channel without waiting (the lock held): bytes, or 0 for none yet.
    std::size_t TryRead(char* buffer, std::size_t capacity);
    void CheckHostKey(const TSshOptions& options, const std::string& knownHosts);
};

TSshTransport::TSshTransport(const TSshOptions& options)
    : FOptions(options)
    , FImpl(std::make_unique<TImpl>())
{
    TImpl& impl = *FImpl;
    impl.FHost = options.host;
    impl.FPort = options.port;
    std::string name = options.host;
    // Brackets around an IPv6 address are dropped for libssh: "[::1]" gives "::1". FHost keeps
    // them, so messages still separate address and port clearly.
    if (!name.empty() && name.front() == '[')
        name = name.substr(1, name.find(']') == std::string::npos ? std::string::npos : name.find(']') - 1);
    const std::string knownHosts = options.knownHostsFile.empty() ? DefaultKnownHosts() : options.knownHostsFile;

    impl.FSession.reset(ssh_new());
    if (!impl.FSession)
        throw TConnectionError("Die SSH-Sitzung für " + impl.Describe() + " kann nicht angelegt werden.");
    ssh_session session = impl.FSession.get();
    unsigned int port = options.port;
    // The caller's settings alone decide where we connect: no ~/.ssh/config (it could redirect
    // the host or run a proxy command).
    bool processConfig = false;
    // libssh takes the limit in two parts: 2500 ms becomes 2 s and 500000 µs. With 0 or less
    // neither option is set and libssh's own default applies.
    const long timeoutSeconds = options.connectTimeoutMs > 0 ? options.connectTimeoutMs / 1000 : 0;
    const long timeoutMicros = options.connectTimeoutMs > 0 ? (options.connectTimeoutMs % 1000) * 1000L : 0;
    // Stops at the first option refused. When the caller names a known-hosts file it also replaces
    // the system-wide one, so that a key listed there cannot vouch for the server.
    if (ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &processConfig) != SSH_OK
        || ssh_options_set(session, SSH_OPTIONS_HOST, name.c_str()) != SSH_OK
        || ssh_options_set(session, SSH_OPTIONS_PORT, &port) != SSH_OK
        || ssh_options_set(session, SSH_OPTIONS_USER, options.user.c_str()) != SSH_OK
        || ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, knownHosts.c_str()) != SSH_OK
        || (!options.knownHostsFile.empty()
            && ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, knownHosts.c_str()) != SSH_OK)
        || (options.connectTimeoutMs > 0
            && (ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeoutSeconds) != SSH_OK
                || ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &timeoutMicros) != SSH_OK)))
        throw TConnectionError("Die SSH-Einstellungen für " + impl.Describe() + " sind ungültig: " + ssh_get_error(session));

    if (ssh_connect(session) != SSH_OK)
        throw TConnectionError("Verbindung zu " + impl.Describe() + " fehlgeschlagen: " + ssh_get_error(session));
    // Before the password goes anywhere: the server must be the one we know.
    impl.CheckHostKey(options, knownHosts);

    // The null user name makes libssh use the one set in the options above.
    const int auth = ssh_userauth_password(session, nullptr, options.password.c_str());
    if (auth == SSH_AUTH_DENIED)
        throw TAuthenticationError("Die Anmeldung an " + impl.Describe() + " als " + options.user
                                   + " wurde abgelehnt: Benutzername oder Passwort falsch.");
    if (auth == SSH_AUTH_PARTIAL)
        throw TAuthenticationError("Die Anmeldung an " + impl.Describe() + " als " + options.user
                                   + " verlangt mehr als das Passwort.");
    if (auth != SSH_AUTH_SUCCESS)
        throw TConnectionError("Die Anmeldung an " + impl.Describe() + " ist fehlgeschlagen: " + ssh_get_error(session));

    // Owned by FChannel before it is opened, so a failure in either following step still frees it.
    impl.FChannel.reset(ssh_channel_new(session));
    if (!impl.FChannel || ssh_channel_open_session(impl.FChannel.get()) != SSH_OK
        || ssh_channel_request_shell(impl.FChannel.get()) != SSH_OK)
        throw TConnectionError("Der Kanal zu " + impl.Describe() + " konnte nicht geöffnet werden: " + ssh_get_error(session));

    impl.FSocket = ssh_get_fd(session);
    // Non-blocking, so neither Kick nor the draining read in Read can stall.
    impl.FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl.FSocket < 0 || impl.FWake < 0)
        throw TConnectionError("Verbindung zu " + impl.Describe() + " fehlgeschlagen: kein Socket.");
}

// Returns only when the key is on file or has just been stored there; every other outcome throws,
// which ends the constructor before the password is sent.
void TSshTransport::TImpl::CheckHostKey(const TSshOptions& options, const std::string& knownHosts)
{
    ssh_session session = FSession.get();
    switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
        return;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER: {
        // A key of another type on file is a changed key too: it may be someone in between.
        const std::string fingerprint = FingerprintOf(session);
        throw THostKeyError("Der Host-Schlüssel von " + Describe() + " hat sich geändert (" + fingerprint
                                + ")! Er passt nicht zu dem Schlüssel in " + knownHosts + "; die Verbindung wird abgelehnt.",
                            fingerprint, true);
    }
    // A missing known-hosts file counts the same as a host not listed in it. The false passed to
    // THostKeyError tells this case from a changed key.
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND: {
        const std::string fingerprint = FingerprintOf(session);
        if (!options.acceptNewHostKey)
            throw THostKeyError("Der Host-Schlüssel von " + Describe() + " ist unbekannt (" + fingerprint
                                    + "). Er steht nicht in " + knownHosts + "; die Verbindung wird abgelehnt.",
                                fingerprint, false);
        // A key that cannot be stored ends the connection attempt, even though the caller agreed
        // to accept it.
        if (ssh_session_update_known_hosts(session) != SSH_OK)
            throw TFileError("Der Host-Schlüssel von " + Describe() + " (" + fingerprint + ") konnte nicht in " + knownHosts
                             + " gespeichert werden: " + ssh_get_error(session));
        return;
    }
    case SSH_KNOWN_HOSTS_ERROR:
        break;
    }
    throw TConnectionError("Der Host-Schlüssel von " + Describe() + " kann nicht geprüft werden: " + ssh_get_error(session));
}

TSshTransport::~TSshTransport() = default;

std::string TSshTransport::Describe() const { return FImpl->Describe(); }

// Goes through the whole constructor again, host key check and login included, and can throw the
// same errors. This transport is left as it is.
std::unique_ptr<ITransport> TSshTransport::Reopen() const { return std::make_unique<TSshTransport>(FOptions); }

// Reports what earlier calls recorded and does not probe the network: a lost connection shows only
// after a Read or Write has run into it.
bool TSshTransport::Connected() { return !FImpl->FClosed && !FImpl->FShut; }

void TSshTransport::Shutdown() noexcept
{
    // The flag comes before the kick: a reader woken first could drain the eventfd, find no flag
    // and go back to polling.
    FImpl->FShut = true;
    FImpl->Kick();
    // Also ends a Write that waits inside libssh for the server's window.
    if (FImpl->FSocket >= 0)
        ::shutdown(FImpl->FSocket, SHUT_RDWR);
}

void TSshTransport::Write(std::string_view bytes)
{
    TImpl& impl = *FImpl;
    if (impl.FShut || impl.FClosed)
        impl.ThrowClosed();
    {
        // Without a deadline Enter cannot return false, so its result is not tested. The gate is
        // kept for all chunks, so two Writes do not mix their bytes.
        impl.FGate.Enter(std::nullopt);
        const TGateHeld held(impl.FGate);
        while (!bytes.empty()) {
            // At most 1 MiB per call, which also fits libssh's 32-bit length: 2.5 MiB goes out as
            // 1, 1 and 0.5 MiB if each call takes its whole chunk.
            const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 1u << 20));
            const int sent = ssh_channel_write(impl.FChannel.get(), bytes.data(), chunk);
            if (sent < 0) {
                if (impl.FShut || ssh_channel_is_closed(impl.FChannel.get()) || !ssh_is_connected(impl.FSession.get()))
                    impl.ThrowClosed();
                // Some of the bytes may already have been sent, so the stream cannot be resumed
                // and counts as closed.
                impl.FClosed = true;
                throw TConnectionError("Schreiben an " + impl.Describe()
                                       + " fehlgeschlagen: " + ssh_get_error(impl.FSession.get()));
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }
    // After the gate is released, so the woken reader does not have to queue for it.
    impl.Kick();
}

std::size_t TSshTransport::TImpl::TryRead(char* buffer, std::size_t capacity)
{
    // The cap keeps the count within the int that libssh returns.
    const auto wanted = static_cast<std::uint32_t>(std::min<std::size_t>(capacity, 1u << 30));
    const int got = ssh_channel_read_nonblocking(FChannel.get(), buffer, wanted, 0);
    if (got > 0)
        return static_cast<std::size_t>(got);
    // Tested only after a read that gave no bytes, so data that arrived before the server's end of
    // stream is still delivered.
    if (got == SSH_EOF || ssh_channel_is_eof(FChannel.get()) || ssh_channel_is_closed(FChannel.get()))
        ThrowClosed();
    if (got == SSH_ERROR) {
        if (!ssh_is_connected(FSession.get()))
            ThrowClosed();
        FClosed = true;
        throw TConnectionError("Lesen von " + Describe() + " fehlgeschlagen: " + ssh_get_error(FSession.get()));
    }
    return 0;
}

std::size_t TSshTransport::Read(char* buffer, std::size_t capacity, int timeoutMs)
{
    TImpl& impl = *FImpl;
    // Fixed once for all rounds of the loop, so repeated wake-ups do not lengthen the wait. A
    // negative timeout waits without limit and ignores it.
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    while (true) {
        if (impl.FShut || impl.FClosed)
            impl.ThrowClosed();
        {
            if (!impl.FGate.Enter(timeoutMs < 0 ? std::nullopt : std::optional(deadline)))
                return 0;
            const TGateHeld held(impl.FGate);
            // Looks before polling: libssh may already hold decrypted bytes in its buffers, and
            // poll on the socket would not report those.
            if (const std::size_t got = impl.TryRead(buffer, capacity); got > 0)
                return got;
        }
        int wait = -1;
        if (timeoutMs >= 0) {
            // Rounded up: with 0.4 ms left, rounding down would give 0 and end the wait early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
            if (left <= 0)
                return 0;
            wait = static_cast<int>(left);
        }
        // Waits outside the lock, so that a Write from another thread is not held up.
        pollfd fds[2] = {{impl.FSocket, POLLIN, 0}, {impl.FWake, POLLIN, 0}};
        const int ready = ::poll(fds, 2, wait);
        // An interrupting signal is no error; the loop looks again and polls for the time that
        // remains. A poll that timed out also gets one last look before Read returns 0.
        if (ready < 0 && errno != EINTR)
            throw TConnectionError("Lesen von " + impl.Describe() + " fehlgeschlagen: " + std::strerror(errno));
        // Resets the counter, or every later poll would return at once. The flags and the channel
        // are examined again after this, so the event behind the kick is not missed.
        if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto drained = ::read(impl.FWake, &count, sizeof count);
        }
    }
}

} // namespace OstrumTS3
