// The programs in examples/, run against the simulator as a user would run them: each test
// checks the exit status and what the program printed.
#include "tests/tool/Process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

using namespace OstrumTS3::Testing;
using namespace std::chrono_literals;

#ifdef EXAMPLE_FILE_TRANSFER_PATH

namespace {

// tsq-sim with the sample data, serving files from a directory, on free ports.
class TFileSimulator
{
public:
    explicit TFileSimulator(const std::string& files)
        : FProcess(TSQ_SIM_PATH, {"--port", "0", "--sample", "--password", "secret", "--files", files, "--ft-port", "0"},
                   TChildProcess::TInput::Pipe)
    {
        const std::string prefix = "listening on 127.0.0.1:";
        for (int i = 0; i < 2 && FPort == 0; ++i)
            if (const auto line = FProcess.ReadLine(10s); line && line->starts_with(prefix))
                FPort = static_cast<std::uint16_t>(std::stoi(line->substr(prefix.size())));
        if (FPort == 0)
            throw std::runtime_error("tsq-sim did not start: \"" + FProcess.Output() + "\"");
    }
    ~TFileSimulator() { FProcess.Terminate(10s); }
    TFileSimulator(const TFileSimulator&) = delete;
    TFileSimulator& operator=(const TFileSimulator&) = delete;
    std::string Port() const { return std::to_string(FPort); }

private:
    TChildProcess FProcess;
    std::uint16_t FPort = 0;
};

} // namespace

TEST(Examples, FileTransferUploadsAndDownloadsAnIdenticalCopy)
{
    const TTemporaryDirectory scratch("ostrumts3-examples");
    TFileSimulator sim(scratch / "files");
    const std::string data = RandomBytes(3 * 1024 * 1024, 21);
    scratch.WriteFile("photo.bin", data);

    TChildProcess run(EXAMPLE_FILE_TRANSFER_PATH,
                      {"127.0.0.1", sim.Port(), "serveradmin", "secret", scratch / "photo.bin", "--cid", "2"},
                      TChildProcess::TInput::Empty);
    EXPECT_EQ(run.Finish(60s), 0) << run.Output();
    EXPECT_EQ(run.Output(), "uploaded 3145728 bytes\ndownloaded 3145728 bytes, identical\n");
    EXPECT_EQ(std::filesystem::file_size(scratch / "photo.bin.downloaded"), data.size());

    // A refused login ends the program with status 1 and nothing on standard output.
    TChildProcess refused(EXAMPLE_FILE_TRANSFER_PATH, {"127.0.0.1", sim.Port(), "serveradmin", "wrong", scratch / "photo.bin"},
                          TChildProcess::TInput::Empty);
    EXPECT_EQ(refused.Finish(60s), 1);
    EXPECT_EQ(refused.Output(), "");
}

#endif // EXAMPLE_FILE_TRANSFER_PATH
