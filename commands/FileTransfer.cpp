/*
 * Covers the file commands of the query connection: starting, listing and stopping transfers, and
 * listing, inspecting, deleting, creating and renaming files in a channel. No file content moves
 * here; the init methods only obtain the key, port and position with which the upload and download
 * code then opens its own connection. The fullest overload of a command builds and sends it, and
 * shorter ones mostly forward to it with an empty channel password or a one-element list. Replies
 * are copied into the caller's response object.
 */
#include "OstrumTS3/OstrumTS3.h"
#include "session/ColumnSet.h"
#include "session/Reply.h"

#include <stdexcept>

namespace OstrumTS3 {

namespace {
// A single value of a list reply stands in its first item: later items do not repeat it, and
// read over the whole line a value at the item's end would run on past the "|".
template <class T> void GetFromFirstItem(const TReplyItems& items, std::string_view key, T& out)
{
    // The count is tested before Item(0) is touched, so a reply without items is searched as an
    // empty view.
    const TReplyItems first(items.Count() > 0 ? items.Item(0) : std::string_view(), false);
    first.Get(0, key, out);
}

// The init replies: checked for a refusal in the data line first (it comes with error id=0),
// then read; the resume position is "seekpos" for an upload and "size" for a download.
void ReadInit(const TReply& reply, std::string_view seekKey, TFtInitResponse& response)
{
    // The check has to come before the reads: a refused transfer arrives with error id=0, so
    // Execute alone does not reveal it, and the fields below would be read from a refusal.
    TFtInitError status;
    reply.CheckFt(status);
    // Read as a signed 64-bit number and narrowed afterwards; values from 0 to 65535 pass
    // unchanged.
    std::int64_t port = -1;
    reply.Get("clientftfid", response.clientftfid);
    reply.Get("serverftfid", response.serverftfid);
    reply.Get("ftkey", response.ftkey);
    reply.Get("port", port);
    response.port = static_cast<std::uint16_t>(port);
    reply.Get("ip", response.ip);
    // The meaning of this member depends on the command. RunUpload takes it as the offset to
    // continue from, and only if resume was asked for; RunDownload takes it as the total size of
    // the file.
    reply.Get(seekKey, response.seekpos);
}
} // namespace

// size is the length of the whole file, even when resuming. If the server answers seekpos=4096 for
// a 10000-byte file, RunUpload skips 4096 bytes of the source and sends the remaining 5904.
void TOstrumTS3::FtInitUpload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid, const std::string& cpw,
                              std::int64_t size, bool overwrite, bool resume, TFtInitResponse& response)
{
    const auto reply = Execute(TCommand("ftinitupload")
                                   .Param("clientftfid", clientftfid)
                                   .Param("name", name)
                                   .Param("cid", cid)
                                   .Param("cpw", cpw)
                                   .Param("size", size)
                                   .Param("overwrite", overwrite)
                                   .Param("resume", resume));
    ReadInit(reply, "seekpos", response);
}

void TOstrumTS3::FtInitUpload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid, std::int64_t size,
                              bool overwrite, bool resume, TFtInitResponse& response)
{
    FtInitUpload(clientftfid, name, cid, std::string(), size, overwrite, resume, response);
}

// seekpos is the number of bytes the caller already holds. With 1000 held and a reply of
// size=5000, RunDownload expects another 4000 bytes.
void TOstrumTS3::FtInitDownload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid, const std::string& cpw,
                                std::int64_t seekpos, TFtInitResponse& response)
{
    const auto reply = Execute(TCommand("ftinitdownload")
                                   .Param("clientftfid", clientftfid)
                                   .Param("name", name)
                                   .Param("cid", cid)
                                   .Param("cpw", cpw)
                                   .Param("seekpos", seekpos));
    ReadInit(reply, "size", response);
}

void TOstrumTS3::FtInitDownload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid, std::int64_t seekpos,
                                TFtInitResponse& response)
{
    FtInitDownload(clientftfid, name, cid, std::string(), seekpos, response);
}

// Each transfer is an item of its own, so every key is read over the whole list and none through
// GetFromFirstItem.
void TOstrumTS3::FtList(TFtListResponse& response)
{
    const auto reply = Execute(TCommand("ftlist"));
    const auto& items = reply.Items();
    items.Get("clid", response.clid);
    items.Get("cldbid", response.cldbid);
    items.Get("path", response.path);
    items.Get("name", response.name);
    items.Get("size", response.size);
    items.Get("sizedone", response.sizedone);
    items.Get("clientftfid", response.clientftfid);
    items.Get("serverftfid", response.serverftfid);
    items.Get("sender", response.sender);
    items.Get("status", response.status);
    items.Get("current_speed", response.current_speed);
    items.Get("average_speed", response.average_speed);
    items.Get("runtime", response.runtime);
}

// cid and path describe the whole listing, the other keys one entry each. In "cid=7 path=x
// name=a|name=b" the cid is taken once, while name is read from both items.
void TOstrumTS3::FtGetFileList(std::int64_t cid, const std::string& cpw, const std::string& path,
                               TFtGetFileListResponse& response)
{
    const auto reply = Execute(TCommand("ftgetfilelist").Param("cid", cid).Param("cpw", cpw).Param("path", path));
    const auto& items = reply.Items();
    GetFromFirstItem(items, "cid", response.cid);
    GetFromFirstItem(items, "path", response.path);
    items.Get("name", response.name);
    items.Get("size", response.size);
    items.Get("datetime", response.datetime);
    items.Get("type", response.type);
    items.Get("incompletesize", response.incompletesize);
}

void TOstrumTS3::FtGetFileList(std::int64_t cid, const std::string& path, TFtGetFileListResponse& response)
{
    FtGetFileList(cid, std::string(), path, response);
}

// The three vectors run in parallel: element i of each describes the same file, so the files may
// lie in different channels.
void TOstrumTS3::FtGetFileInfo(const std::vector<std::int64_t>& cids, const std::vector<std::string>& cpws,
                               const std::vector<std::string>& names, TFtGetFileInfoResponse& response)
{
    // Tested before anything is indexed or sent. Only shorter vectors are refused; surplus
    // elements are ignored, so 2 cids with 3 cpws give 2 items.
    if (cpws.size() < cids.size() || names.size() < cids.size())
        throw std::invalid_argument("ftgetfileinfo needs a cpw and a name for every cid");
    TCommand command("ftgetfileinfo");
    // Nothing is set ahead of Items(), so cid and cpw are repeated in each item. The overload for
    // a single channel sets them once before this call instead.
    command.Items();
    for (std::size_t i = 0; i < cids.size(); ++i)
        command.Item().Param("cid", cids[i]).Param("cpw", cpws[i]).Param("name", names[i]);
    const auto reply = Execute(command);
    const auto& items = reply.Items();
    // cid is a column here, not a single value as in FtGetFileList, since the items can name
    // different channels.
    items.Get("cid", response.cid);
    items.Get("name", response.name);
    items.Get("size", response.size);
    items.Get("datetime", response.datetime);
}

void TOstrumTS3::FtGetFileInfo(const std::vector<std::int64_t>& cids, const std::vector<std::string>& names,
                               TFtGetFileInfoResponse& response)
{
    // One empty password per cid satisfies the size check of the called overload, which still
    // tests names.
    FtGetFileInfo(cids, std::vector<std::string>(cids.size()), names, response);
}

// All names lie in one channel, so cid and cpw stand once in front of the items and each item
// carries just a name.
void TOstrumTS3::FtGetFileInfo(std::int64_t cid, const std::string& cpw, const std::vector<std::string>& names,
                               TFtGetFileInfoResponse& response)
{
    TCommand command("ftgetfileinfo");
    command.Param("cid", cid).Param("cpw", cpw).Items();
    for (const auto& name : names)
        command.Item().Param("name", name);
    const auto reply = Execute(command);
    const auto& items = reply.Items();
    items.Get("cid", response.cid);
    items.Get("name", response.name);
    items.Get("size", response.size);
    items.Get("datetime", response.datetime);
}

void TOstrumTS3::FtGetFileInfo(std::int64_t cid, const std::vector<std::string>& names, TFtGetFileInfoResponse& response)
{
    FtGetFileInfo(cid, std::string(), names, response);
}

void TOstrumTS3::FtGetFileInfo(std::int64_t cid, const std::string& cpw, const std::string& name,
                               TFtGetFileInfoResponse& response)
{
    // The braces matter: {cid} with cid 7 is a vector holding the one value 7, whereas parentheses
    // would make seven zeros.
    FtGetFileInfo(std::vector<std::int64_t> {cid}, std::vector<std::string> {cpw}, std::vector<std::string> {name}, response);
}

void TOstrumTS3::FtGetFileInfo(std::int64_t cid, const std::string& name, TFtGetFileInfoResponse& response)
{
    // Here the parentheses are meant as a count: one empty password, matching the one cid.
    FtGetFileInfo(std::vector<std::int64_t> {cid}, std::vector<std::string>(1), std::vector<std::string> {name}, response);
}

// Takes the server's transfer id, as found in serverftfid of an init reply or of FtList, not the
// clientftfid chosen by the caller.
void TOstrumTS3::FtStop(std::int64_t serverftfid, bool deleteFile)
{
    Execute(TCommand("ftstop").Param("serverftfid", serverftfid).Param("delete", deleteFile));
}

// All names go out in a single command, one item each. An empty vector still sends the command,
// just without items.
void TOstrumTS3::FtDeleteFile(std::int64_t cid, const std::string& cpw, const std::vector<std::string>& names)
{
    TCommand command("ftdeletefile");
    command.Param("cid", cid).Param("cpw", cpw).Items();
    for (const auto& name : names)
        command.Item().Param("name", name);
    Execute(command);
}

// Two strings after cid are always a password and one name; several names need the vector
// overload.
void TOstrumTS3::FtDeleteFile(std::int64_t cid, const std::string& cpw, const std::string& name)
{
    FtDeleteFile(cid, cpw, std::vector<std::string> {name});
}

void TOstrumTS3::FtDeleteFile(std::int64_t cid, const std::vector<std::string>& names)
{
    FtDeleteFile(cid, std::string(), names);
}

void TOstrumTS3::FtDeleteFile(std::int64_t cid, const std::string& name)
{
    FtDeleteFile(cid, std::string(), std::vector<std::string> {name});
}

void TOstrumTS3::FtCreateDir(std::int64_t cid, const std::string& cpw, const std::string& dirname)
{
    Execute(TCommand("ftcreatedir").Param("cid", cid).Param("cpw", cpw).Param("dirname", dirname));
}

void TOstrumTS3::FtRenameFile(std::int64_t cid, const std::string& cpw, const std::string& oldname, const std::string& newname)
{
    Execute(TCommand("ftrenamefile").Param("cid", cid).Param("cpw", cpw).Param("oldname", oldname).Param("newname", newname));
}

// cid and cpw belong to the source channel, tcid and tcpw to the target. With cid 3 and tcid 5 the
// file moves from channel 3 to channel 5, and oldname and newname may still differ.
void TOstrumTS3::FtRenameFile(std::int64_t cid, const std::string& cpw, std::int64_t tcid, const std::string& tcpw,
                              const std::string& oldname, const std::string& newname)
{
    Execute(TCommand("ftrenamefile")
                .Param("cid", cid)
                .Param("cpw", cpw)
                .Param("tcid", tcid)
                .Param("tcpw", tcpw)
                .Param("oldname", oldname)
                .Param("newname", newname));
}

void TOstrumTS3::FtRenameFile(std::int64_t cid, const std::string& oldname, const std::string& newname)
{
    FtRenameFile(cid, std::string(), oldname, newname);
}

// The type of the second argument picks the overload: an integer is the target channel, a string
// in a four-argument call is the password. Both channel passwords are passed as empty here.
void TOstrumTS3::FtRenameFile(std::int64_t cid, std::int64_t tcid, const std::string& oldname, const std::string& newname)
{
    FtRenameFile(cid, std::string(), tcid, std::string(), oldname, newname);
}

} // namespace OstrumTS3
