// Files for the tests: a directory of their own, the bytes of a file, and bytes to fill one.
#pragma once

#include <stdlib.h> // mkdtemp

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace OstrumTS3::Testing {

// A new directory under the system's temporary one, removed with its files at destruction.
class TTemporaryDirectory
{
public:
    explicit TTemporaryDirectory(const std::string& prefix)
        : FPath((std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string())
    {
        if (::mkdtemp(FPath.data()) == nullptr)
            throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    }
    ~TTemporaryDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(FPath, ignored);
    }
    TTemporaryDirectory(const TTemporaryDirectory&) = delete;
    TTemporaryDirectory& operator=(const TTemporaryDirectory&) = delete;

    // The path, ending without "/".
    const std::string& Path() const noexcept { return FPath; }
    // The path of name in it.
    std::string operator/(const std::string& name) const { return FPath + "/" + name; }

    // Writes (or replaces) the file name in it with exactly these bytes.
    void WriteFile(const std::string& name, const std::string& bytes) const
    {
        std::ofstream file(*this / name, std::ios::binary | std::ios::trunc);
        file << bytes;
        if (!file.flush())
            throw std::runtime_error("cannot write " + *this / name);
    }

    // The names in it, sorted.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(FPath))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string FPath;
};

// The bytes of a file; empty when there is none.
inline std::string FileContent(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes that do not repeat, so that a piece moved to the wrong place shows.
inline std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

} // namespace OstrumTS3::Testing
