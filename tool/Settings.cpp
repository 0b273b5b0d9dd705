#include "Settings.h"

#include "OstrumTS3/Errors.h"

#include <INIReader.h>

#include <sys/stat.h>

#include <charconv>

namespace Korvane {

namespace {

constexpr const char* kSection = "Settings";

// The reader joins repeated keys with a line break; the first one counts, and a line break
// could never reach the server anyway.
std::string Text(const INIReader& reader, const std::string& key, const std::string& fallback)
{
    if (!reader.HasValue(kSection, key))
        return fallback;
    std::string value = reader.Get(kSection, key, fallback);
    return value.substr(0, value.find('\n'));
}

std::int32_t Integer(const INIReader& reader, const std::string& key, std::int32_t fallback)
{
    if (!reader.HasValue(kSection, key))
        return fallback;
    return ParseIniInteger(Text(reader, key, {})).value_or(fallback);
}

OstrumTS3::TOstrumError BadValue(const std::string& key, const std::string& value, const std::string& allowed)
{
    return OstrumTS3::TOstrumError("TSettingsError",
                                   "Der Wert \"" + value + "\" von " + key + " in korvane.ini ist ungültig; erlaubt sind "
                                       + allowed + ".");
}

// Port and Server fall back to their defaults as they always did; a pace or keep-alive that
// was mistyped is refused instead, since a guessed one could earn a flood ban or a closed session.
std::uint32_t Count(const INIReader& reader, const std::string& key, std::uint32_t fallback, std::int32_t least)
{
    if (!reader.HasValue(kSection, key))
        return fallback;
    const std::string text = Text(reader, key, {});
    const auto value = ParseIniInteger(text);
    if (!value || *value < least)
        throw BadValue(key, text, "ganze Zahlen ab " + std::to_string(least));
    return static_cast<std::uint32_t>(*value);
}

std::uint32_t Seconds(std::chrono::seconds duration) { return static_cast<std::uint32_t>(duration.count()); }

TSettings FromReader(const INIReader& reader)
{
    TSettings settings;
    settings.FHost = Text(reader, "Host", settings.FHost);
    // Only the low 16 bits of the port reach the session.
    settings.FPort = static_cast<std::uint16_t>(static_cast<std::uint32_t>(Integer(reader, "Port", settings.FPort)));
    settings.FUser = Text(reader, "User", settings.FUser);
    settings.FPass = Text(reader, "Pass", settings.FPass);
    settings.FServer = Integer(reader, "Server", static_cast<std::int32_t>(settings.FServer));
    settings.FNickname = Text(reader, "Nickname", settings.FNickname);
    const std::string protocol = Text(reader, "Protocol", "raw");
    if (protocol == "ssh")
        settings.FProtocol = TProtocol::Ssh;
    else if (protocol != "raw")
        throw BadValue("Protocol", protocol, "\"raw\" und \"ssh\"");
    settings.FKnownHosts = Text(reader, "KnownHosts", settings.FKnownHosts);
    // Accepting unknown host keys is a choice made explicitly, never by a stray value.
    settings.FAcceptNewHostKey = Integer(reader, "AcceptNewHostKey", 0) == 1;
    settings.FKeepAlive = std::chrono::seconds(Count(reader, "KeepAlive", Seconds(settings.FKeepAlive), 0));
    settings.FFloodCommands = Count(reader, "FloodCommands", settings.FFloodCommands, 0);
    // A window of no time would pace nothing.
    settings.FFloodSeconds = std::chrono::seconds(Count(reader, "FloodSeconds", Seconds(settings.FFloodSeconds), 1));
    return settings;
}

} // namespace

TSettings ReadSettings(const std::string& path) { return FromReader(INIReader(path)); }

TSettings ParseSettings(std::string_view text) { return FromReader(INIReader(text.data(), text.size())); }

std::string ReadableByOthersWarning(const std::string& path)
{
    struct stat status
    {
    };
    if (::stat(path.c_str(), &status) != 0 || (status.st_mode & (S_IRGRP | S_IROTH)) == 0)
        return {};
    const std::string name = path.substr(path.find_last_of('/') + 1);
    return "Warning: " + name + " holds the query password and can be read by other users (chmod 600 " + name + ").";
}

std::optional<std::int32_t> ParseIniInteger(std::string_view text)
{
    // from_chars takes no "+", but a written plus sign is still a valid integer.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace Korvane
