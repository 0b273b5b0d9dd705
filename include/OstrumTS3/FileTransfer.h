// Moving a file's bytes over the server's file-transfer port, after FtInitUpload or
// FtInitDownload granted a key: the options of TOstrumTS3::FtUpload and FtDownload.
//
// The transfer runs on the caller's thread over a TCP connection of its own, to the host of
// the query connection (also when the query runs over SSH) or to the host named here, at the
// port the server's reply names. The query connection is not used while the bytes move.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace OstrumTS3 {

// Progress of a transfer: done is the position reached in the file (a resumed part
// included), total the file's size. Return false to cancel (TFtCancelledError follows).
using TFtProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

struct TFtTransferOptions
{
    // Upload: replace a file of the same name (without it the server refuses with 2050).
    bool overwrite = false;
    // Upload: continue where the server's part ends (the reply's seekpos). Download into a
    // path: continue the partial file "<target>.part" and keep it when the transfer fails;
    // into a stream: continue at the stream's write position.
    bool resume = false;
    // Called on the caller's thread at the start, at the end, and in between at least every
    // 64 KiB (with a larger buffer: after every buffer) and every 100 ms while the connection
    // is silent. It must not use the session that runs the transfer.
    TFtProgress progress;
    // How long the transfer connection may stay silent (no byte accepted or received) before
    // the transfer fails; also the limit for connecting.
    std::chrono::milliseconds silenceLimit {10000};
    // The one buffer the bytes pass through; the file is never held whole in memory.
    std::size_t bufferSize = 64 * 1024;
    // The host to connect to; empty: the host of the query connection (the server's reply
    // names no address).
    std::string host;
    // The transfer's id in the init command; 0: the session picks one.
    std::uint16_t clientftfid = 0;
};

} // namespace OstrumTS3
