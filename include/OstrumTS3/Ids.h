// Named values of the protocol: error ids, reasons, text targets and notification registrations.
// The error and reason ids are plain integers so that they compare with the records' fields
// (`e.Error.id == TErrorId::AlreadyMemberOfChannel`).
#pragma once

#include <cstdint>

namespace OstrumTS3 {

// The error ids real servers send (TError::id, TFtInitError::status).
struct TErrorId
{
    static constexpr std::int64_t Ok = 0;
    static constexpr std::int64_t CommandNotFound = 256;
    static constexpr std::int64_t InvalidClientId = 512;
    static constexpr std::int64_t NicknameInUse = 513;
    static constexpr std::int64_t InvalidClientType = 516;
    static constexpr std::int64_t NotLoggedIn = 518;
    static constexpr std::int64_t InvalidLogin = 520;
    static constexpr std::int64_t Flooding = 524;
    static constexpr std::int64_t InvalidChannelId = 768;
    static constexpr std::int64_t AlreadyMemberOfChannel = 770;
    static constexpr std::int64_t ChannelNameInUse = 771;
    static constexpr std::int64_t InvalidChannelPassword = 781;
    static constexpr std::int64_t InvalidServerId = 1024;
    static constexpr std::int64_t ServerNotRunning = 1033;
    static constexpr std::int64_t DatabaseEmptyResult = 1281;
    static constexpr std::int64_t DatabaseDuplicateEntry = 1282;
    static constexpr std::int64_t InvalidParameter = 1538;
    static constexpr std::int64_t ParameterNotFound = 1539;
    static constexpr std::int64_t ConvertError = 1540;
    static constexpr std::int64_t InvalidParameterSize = 1541;
    static constexpr std::int64_t MissingRequiredParameter = 1542;
    static constexpr std::int64_t FileAlreadyExists = 2050;
    static constexpr std::int64_t FileNotFound = 2051;
    static constexpr std::int64_t FileInvalidPath = 2054;
    static constexpr std::int64_t FileOverwriteWithResume = 2056;
    static constexpr std::int64_t FileAlreadyInTransfer = 2058;
    static constexpr std::int64_t InvalidPermissionId = 2562;
    static constexpr std::int64_t InsufficientPermissions = 2568;
    static constexpr std::int64_t Banned = 3329;
    static constexpr std::int64_t FloodBan = 3331;
};

// Why a client entered, moved or left (reasonid of the client notifications).
struct TReasonId
{
    static constexpr std::int64_t None = -1; // the line carried no reasonid
    static constexpr std::int64_t MovedBySelf = 0;
    static constexpr std::int64_t MovedByOther = 1;
    static constexpr std::int64_t ConnectionLost = 3;
    static constexpr std::int64_t ChannelKick = 4;
    static constexpr std::int64_t ServerKick = 5;
    static constexpr std::int64_t Ban = 6;
    static constexpr std::int64_t LeftServer = 8;
    static constexpr std::int64_t Edited = 10;
    static constexpr std::int64_t ServerShutdown = 11;
};

// Whom a text message goes to (targetmode of sendtextmessage and notifytextmessage).
enum class TTextTargetMode : std::uint8_t {
    Client = 1,  // privately, to the client named by target
    Channel = 2, // the channel the query client is in
    Server = 3,  // the virtual server's chat
};

// What servernotifyregister asks for (event=...).
enum class TNotifyEvent : std::uint8_t {
    Server,      // clients entering and leaving the server, server edits
    Channel,     // client moves and channel changes (of one channel, or of all with id 0)
    TextServer,  // the server chat
    TextChannel, // the chat of the query client's channel
    TextPrivate, // private messages to the query client
    TokenUsed,   // privilege keys being used
};

} // namespace OstrumTS3
