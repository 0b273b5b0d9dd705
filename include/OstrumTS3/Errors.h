// Error records and exceptions. Every exception of the library derives from TOstrumError,
// carries copies only, and has a Name() that the console tool prints.
#pragma once

// The named error ids, so that `e.Error.id == TErrorId::AlreadyMemberOfChannel` needs no other include.
#include "OstrumTS3/Ids.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace OstrumTS3 {

// The error line of one reply.
struct TError
{
    std::int64_t id = 0;
    std::string msg;
    std::string command; // first word of the command that failed
    std::int64_t failed_permid = -1;
    std::string missing_permission; // "#<id>" and a name, filled by CheckError
};

// The status of a file-transfer initialisation reply.
struct TFtInitError
{
    std::int64_t status = -1;
    std::string msg;
    std::int64_t size = -1;
};

class TOstrumError : public std::runtime_error
{
public:
    TOstrumError(std::string name, const std::string& message);
    const std::string& Name() const noexcept { return FName; }

private:
    std::string FName;
};

// The server refused a command.
class TTS3Error : public TOstrumError
{
public:
    explicit TTS3Error(const TError& error);
    TError Error;
};

// No complete reply arrived within the time limit; the message names the limit (ms) in force.
class TTimeoutError : public TOstrumError
{
public:
    explicit TTimeoutError(std::int32_t limitMs = 5000);
};

// The server refused to hand out a file-transfer key.
class TTS3FtInitError : public TOstrumError
{
public:
    explicit TTS3FtInitError(const TFtInitError& error);
    TFtInitError Error;
};

// Resolving, connecting, reading or writing failed; the message names host and port.
class TConnectionError : public TOstrumError
{
public:
    explicit TConnectionError(const std::string& message, std::string name = "TConnectionError");
};

// The connection is closed: by the server, or the session's reader has stopped.
class TConnectionClosedError : public TConnectionError
{
public:
    explicit TConnectionClosedError(const std::string& message, std::string name = "TConnectionClosedError");
};

// The connection was lost after the command went out and before its reply came: whether the
// server ran it is unknown. It is never sent again by itself.
class TOutcomeUnknownError : public TConnectionClosedError
{
public:
    TOutcomeUnknownError(const std::string& peer, const std::string& command);
};

// The SSH server's host key is not in the known-hosts file, or differs from the key on file
// (Changed: never accepted). Fingerprint is "SHA256:" and the key's hash in base64.
class THostKeyError : public TConnectionError
{
public:
    THostKeyError(const std::string& message, std::string fingerprint, bool changed)
        : TConnectionError(message, "THostKeyError")
        , Fingerprint(std::move(fingerprint))
        , Changed(changed)
    {
    }
    std::string Fingerprint;
    bool Changed;
};

// The SSH server refused the account name or the password.
class TAuthenticationError : public TConnectionError
{
public:
    explicit TAuthenticationError(const std::string& message)
        : TConnectionError(message, "TAuthenticationError")
    {
    }
};

// A file could not be created, opened or read; the message names the path.
class TFileError : public TOstrumError
{
public:
    explicit TFileError(const std::string& message);
};

// A text that had to be a number was not one; the message names the key or the text.
class TConvertError : public TOstrumError
{
public:
    explicit TConvertError(const std::string& message);
};

// The German messages, exact to the byte (lines joined by CR LF).
std::string MessageForError(const TError& error);
std::string MessageForTimeout(std::int32_t limitMs = 5000);
std::string MessageForFtInit(const TFtInitError& error);

// " (name?)" for the few permission ids the library knows by heart, else "".
std::string PermissionNameOf(std::int64_t permissionId);

// A file transfer broke off after the server granted it: the transfer connection could not be
// opened, closed early, fell silent, or carried another number of bytes than announced. Done
// is the position reached in the file (a resumed part included), Total the file's size.
class TFtTransferError : public TOstrumError
{
public:
    TFtTransferError(const std::string& file, std::uint64_t done, std::uint64_t total, const std::string& reason);
    std::string File;
    std::uint64_t Done;
    std::uint64_t Total;
};

// The progress callback of a file transfer returned false; Done and Total as above.
class TFtCancelledError : public TOstrumError
{
public:
    TFtCancelledError(const std::string& file, std::uint64_t done, std::uint64_t total);
    std::string File;
    std::uint64_t Done;
    std::uint64_t Total;
};

} // namespace OstrumTS3
