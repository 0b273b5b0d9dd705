// The settings of the Korvane tool, read from its INI file.
#pragma once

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
};

// Reads the file at path; a missing or unreadable file gives the defaults.
// Section and key names compare ignoring letter case. Raises OstrumTS3::TOstrumError
// (TSettingsError) for a Protocol other than "raw" or "ssh".
TSettings ReadSettings(const std::string& path);
// The same from the text of an INI file.
TSettings ParseSettings(std::string_view text);

// The warning to print when the file at path can be read by users other than its owner (it
// holds the query password); empty when it cannot, or when the file is missing.
std::string ReadableByOthersWarning(const std::string& path);

// A 32-bit signed decimal integer with an optional sign, nothing else; empty otherwise.
std::optional<std::int32_t> ParseIniInteger(std::string_view text);

} // namespace Korvane
