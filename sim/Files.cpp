// The file commands of the query: they negotiate transfers with the transfer port and work on
// the file store directly. Every name from a client goes through ResolveName first.
#include "FileTransfer.h"
#include "Simulator.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

namespace tsqsim {

namespace {

namespace fs = std::filesystem;

// Refusals of the init commands are successes with the status in the row, as on real servers.
TAnswer Status(long long clientFtId, int status)
{
    // The row names the refused transfer by the client's own clientftfid. Nothing has been
    // registered at this point, so there is no key or port to report.
    TItem item;
    item.Add("clientftfid", clientFtId).Add("status", status).Add("msg", ErrorMessage(status));
    return {0, {item.Text()}, {}};
}

std::string Decimal(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

// A name that must denote something below the folder, never the folder itself.
std::optional<fs::path> ResolveEntry(const fs::path& folder, std::string_view name)
{
    // ResolveName maps "" and "/" to the folder itself. Those are refused here, so that a delete
    // or rename cannot take a whole channel folder with it.
    auto path = ResolveName(folder, name);
    if (path && *path == folder)
        return std::nullopt;
    return path;
}

// The folder of file as a client names it: "/" or "/maps".
std::string ClientPath(const fs::path& folder, const fs::path& file)
{
    // Works on the path text alone, so the target of an upload need not exist yet. With folder
    // /r/5, the file /r/5/maps/a.bin gives "maps" and so "/maps", while /r/5/a.bin gives "." and
    // so "/". The file must lie below folder.
    const fs::path relative = file.parent_path().lexically_relative(folder);
    return relative == "." ? std::string("/") : "/" + relative.generic_string();
}

// An existing entry below folder, named by the name key of item: 0 or the error.
int ExistingEntry(const TRequest& request, std::size_t item, const fs::path& folder, fs::path& file)
{
    // The checks go from the request to the disk: 1538 for a missing name, 2054 for one that does
    // not resolve, 2051 when nothing is there. The file argument is written on success alone.
    const std::string* name = request.Find("name", item);
    if (!name)
        return 1538;
    const auto entry = ResolveEntry(folder, *name);
    if (!entry)
        return 2054;
    std::error_code error;
    if (!fs::exists(*entry, error))
        return 2051;
    file = *entry;
    return 0;
}

} // namespace

// Maps the channel of one request item to its folder in the store and checks the password on the
// way. With target set it reads tcid and tcpw instead of cid and cpw, which lets FtRenameFile
// check both ends of a move with the same code. Returns 0 or an error code; folder is set only
// with 0. The session must have a virtual server.
int TSimulator::ChannelFolder(TSession& session, const TRequest& request, std::size_t item, bool target, fs::path& folder)
{
    long long cid = 0;
    if (int error = ReadInt(request, target ? "tcid" : "cid", cid, item))
        return error;
    TVirtualServer& server = *ServerOf(session);
    // Channel 0 holds the server's own files (icons, avatars) and has no password.
    if (cid != 0) {
        const TChannel* channel = server.FindChannel(static_cast<int>(cid));
        if (!channel)
            return 768;
        const std::string* password = request.Find(target ? "tcpw" : "cpw", item);
        // A channel without a password accepts whatever was sent, or nothing. With one, a missing
        // password and a wrong one both give 781.
        if (!channel->FPassword.empty() && (!password || *password != channel->FPassword))
            return 781;
    } else if (cid < 0) {
        return 768;
    }
    folder = FFiles->Folder(server.FId, static_cast<int>(cid));
    return 0;
}

// Modification time in milliseconds when FTs6 is set, else in whole seconds: 1700000000 s and
// 250000000 ns give 1700000000250 or 1700000000. A file that cannot be examined, perhaps because
// it has just gone, yields 0.
long long TSimulator::FileTime(const fs::path& file) const
{
    struct stat info
    {
    };
    if (stat(file.c_str(), &info) != 0)
        return 0;
    const long long seconds = info.st_mtim.tv_sec;
    return FTs6 ? seconds * 1000 + info.st_mtim.tv_nsec / 1000000 : seconds;
}

// Reads what both init commands share. Callers pass an error from here to Fail, while their later
// refusals travel in a Status row. The name is looked up first but tested after clientftfid, so
// the number's error wins when both are wrong. The name pointer points into request and must not
// outlive it.
int TSimulator::ReadFtInit(TSession& session, const TRequest& request, long long& clientFtId, const std::string*& name,
                           fs::path& folder)
{
    name = request.Find("name");
    if (int error = ReadInt(request, "clientftfid", clientFtId))
        return error;
    if (!name)
        return 1538;
    return ChannelFolder(session, request, 0, false, folder);
}

// Last step of both init commands. The transfer has to be filled in before Offer, which makes it
// visible to the transfer threads; FServerFtId and FKey have their values only after that call.
TAnswer TSimulator::OfferTransfer(TSession& session, long long clientFtId, bool upload, const fs::path& folder,
                                  const fs::path& file, long long size, long long seek)
{
    auto transfer = std::make_shared<TTransfer>();
    const TClient* self = QueryClientOf(session);
    transfer->FClientFtId = static_cast<int>(clientFtId);
    transfer->FServerId = session.FServerId;
    // A session without a query client is listed under ids 0.
    transfer->FClientId = self ? self->FId : 0;
    transfer->FDatabaseId = self ? self->FDatabaseId : 0;
    transfer->FUpload = upload;
    transfer->FFile = file;
    transfer->FPath = ClientPath(folder, file);
    transfer->FName = file.filename().string();
    transfer->FSize = size;
    transfer->FSeek = seek;
    FFiles->Offer(transfer);
    // An upload is told where to resume, a download how much it will get.
    TItem item;
    // An upload of 1000 bytes with 400 already stored answers seekpos=400. A download of 1000
    // bytes from position 400 answers size=1000, the whole file and not the 600 bytes that remain.
    item.Add("clientftfid", clientFtId)
        .Add("serverftfid", transfer->FServerFtId)
        .Add("ftkey", transfer->FKey)
        .Add("port", FFiles->Port())
        .Add(upload ? "seekpos" : "size", upload ? seek : size)
        .Add("proto", 0);
    return {0, {item.Text()}, {}};
}

// Checks the request, then the store, and ends in an offer; no file data moves here. The order of
// the checks decides which status a request with several problems gets.
TAnswer TSimulator::FtInitUpload(TSession& session, const TRequest& request)
{
    long long clientFtId = 0, size = 0, overwrite = 0, resume = 0;
    const std::string* name = nullptr;
    fs::path folder;
    if (int error = ReadFtInit(session, request, clientFtId, name, folder))
        return Fail(error);
    for (auto [key, value] : {std::pair {"size", &size}, {"overwrite", &overwrite}, {"resume", &resume}})
        if (int error = ReadInt(request, key, *value))
            return Fail(error);

    const auto file = ResolveEntry(folder, *name);
    if (!file)
        return Status(clientFtId, 2054);
    if (overwrite && resume)
        return Status(clientFtId, 2056);
    if (size < 0)
        return Status(clientFtId, 2057);
    // Pending transfers count too, so a second upload cannot be negotiated for a target that
    // already has one.
    if (FFiles->Busy(*file))
        return Status(clientFtId, 2058);
    std::error_code error;
    const bool exists = fs::exists(*file, error);
    if (exists && fs::is_directory(*file, error))
        return Status(clientFtId, 2050);
    // A resumed upload continues its partial file; without one it is a new upload.
    long long seek = 0;
    const fs::path partial = PartialOf(*file);
    // With 400 bytes waiting and size 1000 the upload resumes at 400; with 1200 waiting it starts
    // again at 0. Finding a partial file also bypasses the 2050 branch below, so a resume is
    // accepted even when the target exists.
    if (resume && fs::is_regular_file(partial, error)) {
        seek = static_cast<long long>(fs::file_size(partial, error));
        // The comparison alone would miss a failed file_size: that returns the largest unsigned
        // value, which the cast turns into -1, and -1 is not above size.
        if (error || seek > size)
            seek = 0;
    } else if (exists && !overwrite) {
        return Status(clientFtId, 2050);
    }
    // Success is judged by the directory being there, not by the error of its creation. A parent
    // that is a plain file ends in 2054.
    fs::create_directories(file->parent_path(), error);
    if (!fs::is_directory(file->parent_path(), error))
        return Status(clientFtId, 2054);
    return OfferTransfer(session, clientFtId, true, folder, *file, size, seek);
}

TAnswer TSimulator::FtInitDownload(TSession& session, const TRequest& request)
{
    long long clientFtId = 0, seek = 0;
    const std::string* name = nullptr;
    fs::path folder;
    if (int error = ReadFtInit(session, request, clientFtId, name, folder))
        return Fail(error);
    if (int error = ReadInt(request, "seekpos", seek))
        return Fail(error);

    const auto file = ResolveEntry(folder, *name);
    if (!file)
        return Status(clientFtId, 2054);
    std::error_code error;
    // A missing file and a directory both end here with 2051.
    if (!fs::is_regular_file(*file, error))
        return Status(clientFtId, 2051);
    const auto size = static_cast<long long>(fs::file_size(*file, error));
    if (error)
        return Status(clientFtId, 2051);
    // The position may equal the size, which leaves nothing to send: a file of 1000 bytes accepts
    // 0 to 1000.
    if (seek < 0 || seek > size)
        return Status(clientFtId, 2057);
    return OfferTransfer(session, clientFtId, false, folder, *file, size, seek);
}

TAnswer TSimulator::FtGetFileList(TSession& session, const TRequest& request)
{
    fs::path folder;
    if (int error = ChannelFolder(session, request, 0, false, folder))
        return Fail(error);
    const std::string* path = request.Find("path");
    if (!path)
        return Fail(1538);
    // The folder itself is a valid thing to list, so this takes ResolveName and not ResolveEntry,
    // which would refuse "/".
    const auto directory = ResolveName(folder, *path);
    if (!directory)
        return Fail(2054);
    std::error_code error;
    if (!fs::is_directory(*directory, error))
        return Fail(2051);

    // Entries are gathered before any row is built, because directory_iterator promises no order.
    // If the directory cannot be opened the loop runs zero times and the answer is 1281.
    std::vector<fs::directory_entry> entries;
    for (const auto& entry : fs::directory_iterator(*directory, error))
        if (!entry.path().filename().string().starts_with(kPartialPrefix))
            entries.push_back(entry);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    std::vector<TItem> items;
    for (const auto& entry : entries) {
        TItem& item = items.emplace_back();
        if (items.size() == 1) // the shared keys ride in the first item only
            item.Add("cid", *request.Find("cid")).Add("path", *path);
        const bool isDirectory = entry.is_directory(error);
        // The size is asked for files only, since file_size fails on a directory. Type 0 is a
        // directory, 1 a file.
        item.Add("name", entry.path().filename().string())
            .Add("size", isDirectory ? 0LL : static_cast<long long>(entry.file_size(error)))
            .Add("datetime", FileTime(entry.path()))
            .Add("type", isDirectory ? 0 : 1);
    }
    // An empty directory answers 1281 instead of an empty success, and one that holds just partial
    // uploads counts as empty.
    return items.empty() ? Fail(1281) : TAnswer {0, {JoinItems(items)}, {}};
}

// Each item brings its own channel, password and name. The first one that fails discards the rows
// built so far and refuses the whole command.
TAnswer TSimulator::FtGetFileInfo(TSession& session, const TRequest& request)
{
    std::vector<TItem> items;
    for (std::size_t i = 0; i < request.FItems.size(); ++i) {
        fs::path folder, file;
        if (int error = ChannelFolder(session, request, i, false, folder))
            return Fail(error);
        if (int error = ExistingEntry(request, i, folder, file))
            return Fail(error);
        std::error_code error;
        const bool isDirectory = fs::is_directory(file, error);
        items.emplace_back()
            .Add("cid", *request.Find("cid", i))
            .Add("name", *request.Find("name", i))
            .Add("size", isDirectory ? 0LL : static_cast<long long>(fs::file_size(file, error)))
            .Add("datetime", FileTime(file));
    }
    return {0, {JoinItems(items)}, {}};
}

TAnswer TSimulator::FtCreateDir(TSession& session, const TRequest& request)
{
    fs::path folder;
    if (int error = ChannelFolder(session, request, 0, false, folder))
        return Fail(error);
    const std::string* name = request.Find("dirname");
    if (!name)
        return Fail(1538);
    const auto directory = ResolveEntry(folder, *name);
    if (!directory)
        return Fail(2054);
    std::error_code error;
    // create_directories reports no error for a directory that is already there, so this test is
    // what produces 2050.
    if (fs::exists(*directory, error))
        return Fail(2050);
    // Missing parents are made as well: "/a/b" creates both levels, or fails with 2054 when "/a"
    // is a file.
    fs::create_directories(*directory, error);
    return error ? Fail(2054) : TAnswer {};
}

// The channel and password come from the first item and hold for the names of all items.
TAnswer TSimulator::FtDeleteFile(TSession& session, const TRequest& request)
{
    fs::path folder;
    if (int error = ChannelFolder(session, request, 0, false, folder))
        return Fail(error);
    // All names are checked before the first goes, so a refusal changes nothing.
    std::vector<fs::path> doomed;
    for (std::size_t i = 0; i < request.FItems.size(); ++i) {
        if (int error = ExistingEntry(request, i, folder, doomed.emplace_back()))
            return Fail(error);
    }
    // Errors are ignored from here on. A name given twice, or one inside a directory removed
    // before it, is already gone when its turn comes.
    for (const fs::path& file : doomed) {
        std::error_code error;
        fs::remove_all(file, error);
        // A partial file left behind would be picked up by a later upload of the same name with
        // resume.
        fs::remove(PartialOf(file), error);
    }
    return {};
}

TAnswer TSimulator::FtRenameFile(TSession& session, const TRequest& request)
{
    fs::path folder, targetFolder;
    if (int error = ChannelFolder(session, request, 0, false, folder))
        return Fail(error);
    // Without tcid the move stays in the source channel, whose password has been checked; with it
    // the target channel needs its own tcpw.
    if (!request.Find("tcid"))
        targetFolder = folder;
    else if (int error = ChannelFolder(session, request, 0, true, targetFolder))
        return Fail(error);
    const std::string* oldName = request.Find("oldname");
    const std::string* newName = request.Find("newname");
    if (!oldName || !newName)
        return Fail(1538);
    const auto from = ResolveEntry(folder, *oldName);
    const auto to = ResolveEntry(targetFolder, *newName);
    if (!from || !to)
        return Fail(2054);
    std::error_code error;
    if (!fs::exists(*from, error))
        return Fail(2051);
    // rename would silently replace an existing target file, so the test has to come first.
    if (fs::exists(*to, error))
        return Fail(2050);
    // A transfer keeps the path it was offered with, so its file has to stay in place until it
    // ends.
    if (FFiles->Busy(*from))
        return Fail(2058);
    // rename sets error afresh, so its result alone decides; a parent that could not be created
    // shows up as a failed rename.
    fs::create_directories(to->parent_path(), error);
    fs::rename(*from, *to, error);
    return error ? Fail(2054) : TAnswer {}; // e.g. a folder moved into itself
}

TAnswer TSimulator::FtList(TSession& session, const TRequest&)
{
    std::vector<TItem> items;
    const TClock::time_point now = TClock::now();
    // Transfers returns a copy of the guarded fields, so the rows are built without holding the
    // lock.
    for (const auto& [transfer, running, started] : FFiles->Transfers()) {
        if (transfer->FServerId != session.FServerId)
            continue;
        // Read once, because a transfer thread may raise it meanwhile; sizedone and the speeds
        // then rest on the same count.
        const long long done = transfer->FDone;
        const long long runtime = running ? std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count() : 0;
        // A pending transfer has runtime 0, which must not become a divisor. 50000 bytes in 2000
        // ms give 25000.0000 bytes per second, and both speed keys carry this average.
        const double speed = runtime > 0 ? static_cast<double>(done) * 1000.0 / static_cast<double>(runtime) : 0.0;
        items.emplace_back()
            .Add("clid", transfer->FClientId)
            .Add("cldbid", transfer->FDatabaseId)
            .Add("path", transfer->FPath)
            .Add("name", transfer->FName)
            .Add("size", transfer->FSize)
            .Add("sizedone", transfer->FSeek + done)
            .Add("clientftfid", transfer->FClientFtId)
            .Add("serverftfid", transfer->FServerFtId)
            .Add("sender", transfer->FUpload)
            .Add("status", running ? 1 : 0)
            .Add("current_speed", Decimal(speed))
            .Add("average_speed", Decimal(speed))
            .Add("runtime", runtime);
    }
    return items.empty() ? Fail(1281) : TAnswer {0, {JoinItems(items)}, {}};
}

// The delete key is optional and counts as 0 when absent; text that is no number gives 1540.
// Passing the session's server to Cancel keeps a client from stopping another server's transfer,
// which answers 2053 like an unknown id.
TAnswer TSimulator::FtStop(TSession& session, const TRequest& request)
{
    long long id = 0, remove = 0;
    if (int error = ReadInt(request, "serverftfid", id))
        return Fail(error);
    if (const std::string* text = request.Find("delete")) {
        auto number = ToInt(*text);
        if (!number)
            return Fail(1540);
        remove = *number;
    }
    return FFiles->Cancel(session.FServerId, static_cast<int>(id), remove != 0) ? TAnswer {} : Fail(2053);
}

} // namespace tsqsim
