/*
 * Builds the exceptions of the library and the German texts they carry. Each constructor has its
 * whole message made first, by a MessageFor function or in place, and hands it with a type name to
 * TOstrumError, which passes the text on to std::runtime_error. Several types also keep the
 * details as fields, so that a handler need not parse the text. The message functions depend on
 * their arguments alone and can be used without throwing.
 */
#include "OstrumTS3/Errors.h"

#include <array>
#include <utility>

namespace OstrumTS3 {

namespace {
constexpr const char* kCrLf = "\r\n";
}

TOstrumError::TOstrumError(std::string name, const std::string& message)
    : std::runtime_error(message)
    , FName(std::move(name))
{
}

// The text is made from the parameter, not from the member Error, which does not exist yet while
// the base is constructed.
TTS3Error::TTS3Error(const TError& error)
    : TOstrumError("TTS3Error", MessageForError(error))
    , Error(error)
{
}

TTimeoutError::TTimeoutError(std::int32_t limitMs)
    : TOstrumError("TTimeoutError", MessageForTimeout(limitMs))
{
}

TTS3FtInitError::TTS3FtInitError(const TFtInitError& error)
    : TOstrumError("TTS3FtInitError", MessageForFtInit(error))
    , Error(error)
{
}

// The name is a parameter so that a more special error can hand its own up through this
// constructor to TOstrumError.
TConnectionError::TConnectionError(const std::string& message, std::string name)
    : TOstrumError(std::move(name), message)
{
}

TConnectionClosedError::TConnectionClosedError(const std::string& message, std::string name)
    : TConnectionError(message, std::move(name))
{
}

// The command may have run although its answer was lost, so sending it again can carry it out
// twice.
TOutcomeUnknownError::TOutcomeUnknownError(const std::string& peer, const std::string& command)
    : TConnectionClosedError("Die Verbindung zu " + peer + " ging verloren, bevor die Antwort auf \u201E" + command
                                 + "\u201C kam. Ob der Befehl ausgeführt wurde, ist unbekannt.",
                             "TOutcomeUnknownError")
{
}

TFileError::TFileError(const std::string& message)
    : TOstrumError("TFileError", message)
{
}

TConvertError::TConvertError(const std::string& message)
    : TOstrumError("TConvertError", message)
{
}

std::string MessageForError(const TError& error)
{
    // A failed_permid of 0 or more means that a right was missing, a negative one that none was
    // named. The same test below adds the line with that right, so the two must stay alike.
    std::string text = error.failed_permid >= 0
        ? "Die Abfrage konnte nicht ausgeführt werden, da du nicht die nötigen Rechte besitzt."
        : "Die Abfrage konnte nicht ausgeführt werden.";
    text += kCrLf;
    text += "Befehlsname: " + error.command + kCrLf;
    text += "Fehlertext: " + error.msg + kCrLf;
    text += "Fehlercode: " + std::to_string(error.id);
    if (error.failed_permid >= 0) {
        text += kCrLf;
        text += "Fehlendes Recht: " + error.missing_permission;
    }
    return text;
}

namespace {
std::string MessageForTimeoutAdvice()
{
    // The empty string in front makes each "+" join strings; two plain literals cannot be added.
    return std::string() + "Entweder hast du die Verbindung verloren, wurdest für Flooden gekickt oder der Server war zu langsam."
        + kCrLf + "Tritt der Fehler beim Einloggen auf, warte einige Minuten und erhöhe die \u201EBefehle bis Flood\u201C.";
}
} // namespace

std::string MessageForTimeout(std::int32_t limitMs)
{
    // "5 Sekunden", "1 Sekunde", "1,5 Sekunden", "0,25 Sekunden".
    if (limitMs <= 0) // no limit, or the first empty read: no amount to name
        return std::string("Die Abfrage wurde nicht rechtzeitig erfüllt.") + kCrLf + MessageForTimeoutAdvice();
    // Whole seconds by integer division; the rest follows after a decimal comma.
    std::string amount = std::to_string(limitMs / 1000);
    if (const std::int32_t rest = limitMs % 1000; rest > 0) {
        // Adding 1000 keeps the leading zeros of the fraction: for 50 ms, "1050" without its first
        // digit is "050", which the loop cuts to "05", giving "0,05". The loop ends before the
        // string is empty, as rest is above 0 and so has a digit other than "0".
        std::string fraction = std::to_string(1000 + rest).substr(1);
        while (fraction.back() == '0')
            fraction.pop_back();
        amount += "," + fraction;
    }
    // Singular for exactly one second only: 1001 ms reads "1,001 Sekunden".
    const char* const unit = limitMs == 1000 ? " Sekunde" : " Sekunden";
    return "Die Abfrage wurde nicht innerhalb von " + amount + unit + " erfüllt." + kCrLf + MessageForTimeoutAdvice();
}

std::string MessageForFtInit(const TFtInitError& error)
{
    return std::string("Es konnte kein Dateiübertragungs-Schlüssel angefordert werden.") + kCrLf
        + "Status: " + std::to_string(error.status) + kCrLf + "Fehlertext: " + error.msg + kCrLf
        + "Dateigröße: " + std::to_string(error.size) + " Bytes";
}

// Gives the name as a suffix with its own leading blank, ready to append: 8 and 4616 both give "
// (b_virtualserver_create?)". An id that is not in the table gives an empty string.
std::string PermissionNameOf(std::int64_t permissionId)
{
    struct TKnown
    {
        std::int32_t small;
        std::int32_t large;
        const char* name;
    };
    // The size must match the rows: a spare row would be filled with zeros, so that id 0 would
    // match it and its null name would be appended. Both ids are written out because their
    // distance is not constant: 4352 up to id 7, 4608 from id 8.
    static constexpr std::array<TKnown, 13> kKnown {{
        {1, 4353, "b_serverinstance_help_view"},
        {2, 4354, "b_serverinstance_version_view"},
        {3, 4355, "b_serverinstance_info_view"},
        {4, 4356, "b_serverinstance_virtualserver_list"},
        {5, 4357, "b_serverinstance_binding_list"},
        {6, 4358, "b_serverinstance_permission_list"},
        {7, 4359, "b_serverinstance_permission_find"},
        {8, 4616, "b_virtualserver_create"},
        {9, 4617, "b_virtualserver_delete"},
        {10, 4618, "b_virtualserver_start_any"},
        {11, 4619, "b_virtualserver_stop_any"},
        {12, 4620, "b_virtualserver_change_machine_id"},
        {13, 4621, "b_virtualserver_change_template"},
    }};
    // Only the low 32 bits take part, as the table has always been matched.
    const auto id = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(permissionId)));
    // With the high bits dropped, 4294967297 (2^32 + 1) is found as id 1.
    for (const auto& known : kKnown) {
        if (known.small == id || known.large == id)
            return std::string(" (") + known.name + "?)";
    }
    return {};
}

TFtTransferError::TFtTransferError(const std::string& file, std::uint64_t done, std::uint64_t total, const std::string& reason)
    : TOstrumError("TFtTransferError",
                   "Die Dateiübertragung von \u201E" + file + "\u201C brach nach " + std::to_string(done) + " von "
                       + std::to_string(total) + " Bytes ab." + kCrLf + "Grund: " + reason)
    , File(file)
    , Done(done)
    , Total(total)
{
}

// Built directly on TOstrumError, not on TFtTransferError, so a handler for failed transfers does
// not catch a cancelled one. It keeps the same three details but has no reason to report.
TFtCancelledError::TFtCancelledError(const std::string& file, std::uint64_t done, std::uint64_t total)
    : TOstrumError("TFtCancelledError",
                   "Die Dateiübertragung von \u201E" + file + "\u201C wurde nach " + std::to_string(done) + " von "
                       + std::to_string(total) + " Bytes abgebrochen.")
    , File(file)
    , Done(done)
    , Total(total)
{
}

} // namespace OstrumTS3
