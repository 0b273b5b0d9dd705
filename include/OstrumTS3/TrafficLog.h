// The raw traffic log: every byte sent and received, in the order it passed, except the
// values of secrets, which are replaced by a fixed mask.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace OstrumTS3 {

class TTrafficLog
{
public:
    // Creates (replacing) the file; raises TFileError naming the path.
    explicit TTrafficLog(const std::string& path);
    ~TTrafficLog();
    TTrafficLog(const TTrafficLog&) = delete;
    TTrafficLog& operator=(const TTrafficLog&) = delete;

    void Sent(std::string_view bytes);
    // Received bytes are written per complete line, so a secret split across reads is still masked.
    void Received(std::string_view bytes);

    static constexpr std::string_view kMask = "********";
    // The line with the value of every secret key replaced by kMask.
    static std::string Mask(std::string_view line);
    static bool IsSecretKey(std::string_view key);

private:
    void WriteMasked(std::string_view bytes); // Mask, then WriteAll
    void WriteAll(std::string_view bytes);
    std::mutex FMutex; // the caller writes what it sends, a reader thread what it receives
    int FFile = -1;
    std::string FPending; // received bytes of a line not yet complete
};

// The directory that holds the running executable, with a trailing "/".
std::string ExecutableDirectory();

} // namespace OstrumTS3
