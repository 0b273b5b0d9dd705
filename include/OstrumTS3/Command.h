// The one builder of command lines: every operation, and callers with commands of their own,
// build a line here, so that every value is escaped and no key can change what is sent.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <vector>

namespace OstrumTS3 {

// Builds one command line: "word key=value ... -option ... item|item".
// Keys are checked (FormatParam), values are always escaped.
class TCommand
{
public:
    explicit TCommand(std::string_view word);

    TCommand& Param(std::string_view key, std::string_view value);
    TCommand& Param(std::string_view key, const std::string& value) { return Param(key, std::string_view(value)); }
    TCommand& Param(std::string_view key, const char* value) { return Param(key, std::string_view(value)); }
    TCommand& Param(std::string_view key, bool value) { return Param(key, std::string_view(value ? "1" : "0")); }
    template <std::integral T>
    requires(!std::same_as<T, bool>) TCommand& Param(std::string_view key, T value)
    {
        return Param(key, std::string_view(std::to_string(value)));
    }
    // Pairs given by the caller, in order; values must hold at least as many entries as keys.
    TCommand& Params(const std::vector<std::string>& keys, const std::vector<std::string>& values);
    // " -name" when on is true.
    TCommand& Option(std::string_view name, bool on = true);
    // Starts the item list (one blank), then each Item() starts the next "|"-joined item.
    TCommand& Items();
    TCommand& Item();

    const std::string& Line() const noexcept { return FLine; }
    std::string_view Word() const noexcept { return FWord; }

private:
    std::string FLine;
    std::string FWord;
    bool FInItems = false;
    bool FAtItemStart = false;
    bool FFirstItem = true;
};

// " key=escaped value"; raises std::invalid_argument for a key that is empty or holds a
// blank, "=", "|" or a control character.
std::string FormatParam(std::string_view key, std::string_view value);
void CheckKey(std::string_view key);
// Whether text holds an LF or a CR: sent as it stands, it would end a command line early.
bool HoldsLineBreak(std::string_view text) noexcept;

} // namespace OstrumTS3
