// The settings of the Korvane tool, read from its INI file.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Korvane {

enum class TProtocol { Raw, Ssh };

// Section "Settings"; every field holds its default until the file says otherwise.
struct TSettings
{
    std::string FHost = "localhost";
    std::uint16_t FPort = 10011;
    std::string FUser = "serveradmin";
    std::string FPass;
    std::int64_t FServer = 1;
    std::string FNickname;
    // "Protocol": "raw" or "ssh". Over SSH, User and Pass are the SSH login and no login
    // command is sent; the host key is checked against "KnownHosts" (empty: the user's
    // ~/.ssh/known_hosts), and only "AcceptNewHostKey"=1 lets an unknown key in (and keeps it).
    TProtocol FProtocol = TProtocol::Raw;
    std::string FKnownHosts = {}; // "= {}": a brace list that stops before it stays warning-free
    bool FAcceptNewHostKey = false;
    // "KeepAlive": seconds without a command after which the session sends whoami, so that the
    // server's idle time-out does not close it; 0 turns it off.
    std::chrono::seconds FKeepAlive {60};
    // "FloodCommands" within "FloodSeconds": how many commands Korvane sends at most in that
    // window (0: no pacing). A 524 is waited out and resent whatever they say.
    std::uint32_t FFloodCommands = 0;
    std::chrono::seconds FFloodSeconds {3};
};

// Reads the file at path; a missing or unreadable file gives the defaults.
// Section and key names compare ignoring letter case. Raises OstrumTS3::TOstrumError
// (TSettingsError) for a Protocol other than "raw" or "ssh", and for a KeepAlive or
// FloodCommands that is no integer from 0 or a FloodSeconds that is no integer from 1.
TSettings ReadSettings(const std::string& path);
// The same from the text of an INI file.
TSettings ParseSettings(std::string_view text);

// The warning to print when the file at path can be read by users other than its owner (it
// holds the query password); empty when it cannot, or when the file is missing.
std::string ReadableByOthersWarning(const std::string& path);

// A 32-bit signed decimal integer with an optional sign, nothing else; empty otherwise.
std::optional<std::int32_t> ParseIniInteger(std::string_view text);

} // namespace Korvane
