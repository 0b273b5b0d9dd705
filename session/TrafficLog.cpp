#include "OstrumTS3/TrafficLog.h"

#include "OstrumTS3/Errors.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace OstrumTS3 {

TTrafficLog::TTrafficLog(const std::string& path)
{
    FFile = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (FFile < 0)
        throw TFileError("Die Datei " + path + " konnte nicht angelegt werden: " + std::strerror(errno));
}

TTrafficLog::~TTrafficLog()
{
    if (!FPending.empty())
        WriteMasked(FPending);
    ::close(FFile);
}

bool TTrafficLog::IsSecretKey(std::string_view key)
{
    // Each of these holds "pw", "password" or "ftkey", which WriteMasked looks for before
    // masking. A file-transfer key lets anyone move that file until it expires.
    constexpr std::string_view suffix = "password";
    return key == "pw" || key == "cpw" || key == "tcpw" || key == "pw_clear" || key == "ftkey"
        || (key.size() >= suffix.size() && key.substr(key.size() - suffix.size()) == suffix);
}

std::string TTrafficLog::Mask(std::string_view line)
{
    std::string out;
    out.reserve(line.size());
    std::size_t i = 0;
    while (i < line.size()) {
        // A token ends at a blank, an item bar or a line end; its key ends at the first "=".
        // A byte loop: find_first_of with a set calls memchr once per byte.
        const auto stop = std::find_if(line.begin() + static_cast<std::ptrdiff_t>(i), line.end(),
                                       [](char c) { return c == ' ' || c == '|' || c == '\n' || c == '\r'; });
        const auto end = static_cast<std::size_t>(stop - line.begin());
        const std::string_view token = line.substr(i, end - i);
        const std::size_t eq = token.find('=');
        if (eq != std::string_view::npos && eq + 1 < token.size() && IsSecretKey(token.substr(0, eq))) {
            out.append(token.substr(0, eq + 1));
            out.append(kMask);
        } else {
            out.append(token);
        }
        if (end < line.size())
            out.push_back(line[end]);
        i = end + 1;
    }
    return out;
}

void TTrafficLog::WriteMasked(std::string_view bytes)
{
    // Every secret key holds "pw", "password" or "ftkey": bytes with none of them (most replies)
    // are written as they stand, without building a masked copy token by token.
    if (bytes.find("pw") == std::string_view::npos && bytes.find("password") == std::string_view::npos
        && bytes.find("ftkey") == std::string_view::npos)
        WriteAll(bytes);
    else
        WriteAll(Mask(bytes));
}

void TTrafficLog::WriteAll(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(FFile, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return; // the log is best effort: a full disk must not break the session
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void TTrafficLog::Sent(std::string_view bytes)
{
    std::lock_guard lock(FMutex);
    // What was received before this command is complete by now (its line end may have
    // stopped between LF and CR): write it first, to keep the order.
    if (!FPending.empty()) {
        WriteMasked(FPending);
        FPending.clear();
    }
    WriteMasked(bytes);
}

void TTrafficLog::Received(std::string_view bytes)
{
    std::lock_guard lock(FMutex);
    std::size_t lastBreak = bytes.find_last_of('\n');
    if (lastBreak == std::string_view::npos) {
        FPending.append(bytes);
        return;
    }
    if (lastBreak + 1 < bytes.size() && bytes[lastBreak + 1] == '\r')
        ++lastBreak; // lines end LF CR: write the CR with its line, not with the next one
    FPending.append(bytes.substr(0, lastBreak + 1));
    WriteMasked(FPending);
    FPending.assign(bytes.substr(lastBreak + 1));
}

std::string ExecutableDirectory()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        throw TFileError("Das Verzeichnis des Programms ist unbekannt (/proc/self/exe): " + std::string(std::strerror(errno)));
    std::string text(path, static_cast<std::size_t>(length));
    return text.substr(0, text.rfind('/') + 1);
}

} // namespace OstrumTS3
