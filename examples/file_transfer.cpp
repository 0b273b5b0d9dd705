// Uploads a file into a channel and downloads it again, with a progress bar on the terminal.
//
//   file_transfer 127.0.0.1 10011 serveradmin secret ./photo.jpg [--sid 1] [--cid 1]
//
// The copy is downloaded beside the file as "<file>.downloaded", compared with it byte by
// byte and kept. Prints "uploaded <n> bytes", then "downloaded <n> bytes, identical" (or
// "..., different", exit status 1).
#include <OstrumTS3/OstrumTS3.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <unistd.h>
#include <vector>

namespace {

// A bar on standard error, redrawn when the whole percent changes; nothing when it is no terminal.
class TProgressBar
{
public:
    explicit TProgressBar(std::string label)
        : FLabel(std::move(label))
        , FShow(::isatty(STDERR_FILENO) == 1)
    {
    }
    ~TProgressBar()
    {
        if (FShow && FDrawn >= 0)
            std::fputc('\n', stderr);
    }
    TProgressBar(const TProgressBar&) = delete;
    TProgressBar& operator=(const TProgressBar&) = delete;

    // As the transfer's progress callback: never cancels.
    bool operator()(std::uint64_t done, std::uint64_t total)
    {
        const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
        if (!FShow || percent == FDrawn)
            return true;
        FDrawn = percent;
        constexpr int kWidth = 40;
        const int filled = percent * kWidth / 100;
        std::fprintf(stderr, "\r%-9s [%s%s] %3d%%  %.1f / %.1f MiB", FLabel.c_str(), std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, '.').c_str(), percent, static_cast<double>(done) / 1048576.0,
                     static_cast<double>(total) / 1048576.0);
        std::fflush(stderr);
        return true;
    }

private:
    std::string FLabel;
    bool FShow;
    int FDrawn = -1;
};

// Compares two files a buffer at a time (neither is read whole).
bool SameContent(const std::string& a, const std::string& b)
{
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
    std::vector<char> x(64 * 1024);
    std::vector<char> y(x.size());
    while (left && right) {
        left.read(x.data(), static_cast<std::streamsize>(x.size()));
        right.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (left.gcount() != right.gcount() || !std::equal(x.begin(), x.begin() + left.gcount(), y.begin()))
            return false;
    }
    return left.eof() && right.eof();
}

} // namespace

int main(int argc, char** argv)
{
    std::string host;
    std::uint16_t port = 10011;
    std::string user;
    std::string password;
    std::string file;
    std::int64_t sid = 1;
    std::int64_t cid = 1;
    CLI::App app("Uploads a file into a channel and downloads it again.");
    app.add_option("host", host, "query host")->required();
    app.add_option("port", port, "query port (raw TCP)")->required();
    app.add_option("user", user, "query account")->required();
    app.add_option("password", password, "its password")->required();
    app.add_option("file", file, "the local file")->required()->check(CLI::ExistingFile);
    app.add_option("--sid", sid, "virtual server id")->capture_default_str();
    app.add_option("--cid", cid, "channel id")->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    const std::string name = "/" + file.substr(file.rfind('/') + 1);
    const std::string copy = file + ".downloaded";
    try {
        OstrumTS3::TOstrumTS3 session(host, port);
        session.Login(user, password);
        session.Use(sid, false);

        std::uint64_t uploaded = 0;
        {
            TProgressBar bar("upload");
            OstrumTS3::TFtTransferOptions options;
            options.overwrite = true;
            options.progress = std::ref(bar);
            uploaded = session.FtUpload(cid, "", name, file, options);
        }
        std::cout << "uploaded " << uploaded << " bytes" << std::endl;

        std::uint64_t downloaded = 0;
        {
            TProgressBar bar("download");
            OstrumTS3::TFtTransferOptions options;
            options.progress = std::ref(bar);
            downloaded = session.FtDownload(cid, "", name, copy, options);
        }
        const bool same = SameContent(file, copy);
        std::cout << "downloaded " << downloaded << " bytes, " << (same ? "identical" : "different") << std::endl;
        session.Quit();
        return same ? 0 : 1;
    } catch (const OstrumTS3::TOstrumError& e) {
        std::cerr << e.Name() << ": " << e.what() << std::endl;
        return 1;
    }
}
