/*
 * Writes, lists and unpacks zip archives through minizip, streaming file contents in 64 KB blocks.
 * Creating and unpacking both pass entry names through isSafeEntryName, so createArchive does not
 * write a name that unpackArchive would refuse by that test. Unpacking adds checks against the
 * real folder tree, since links on disk can redirect a harmless-looking name. The first failure
 * ends either job: createArchive then deletes its output, while unpackArchive leaves what it has
 * written.
 */
#include "platform/foundation/ZipArchive.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

namespace platform::zip {
namespace fs = std::filesystem;

namespace {

// Lets a unique_ptr own the minizip handle, so the many early returns in the reading functions
// still close the archive.
struct UnzipCloser {
    void operator()(unzFile z) const {
        if (z) unzClose(z);
    }
};
using UnzipHandle = std::unique_ptr<void, UnzipCloser>;

// Opens the source before starting the entry, so an unreadable source adds nothing to the archive.
// The entry is stamped with the present local time, not the source file's own time.
bool addFile(zipFile zip, const Entry& entry) {
    std::ifstream in(entry.sourcePath, std::ios::binary);
    if (!in) return false;
    zip_fileinfo info{};
    const std::time_t now = std::time(nullptr);
    if (std::tm local{}; localtime_r(&now, &local)) {
        info.tmz_date.tm_sec = local.tm_sec;
        info.tmz_date.tm_min = local.tm_min;
        info.tmz_date.tm_hour = local.tm_hour;
        info.tmz_date.tm_mday = local.tm_mday;
        info.tmz_date.tm_mon = local.tm_mon;
        // std::tm counts years from 1900 and minizip takes the full year: 124 becomes 2024. Months
        // count from 0 in both, so tm_mon is copied unchanged.
        info.tmz_date.tm_year = local.tm_year + 1900;
    }
    if (zipOpenNewFileInZip(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION) != ZIP_OK)
        return false;
    char buffer[64 * 1024];
    bool ok = true;
    while (ok && in) {
        // The last read usually comes up short and sets the stream's fail state, yet gcount still
        // tells how many bytes arrived. A 100,000-byte file gives blocks of 65,536 and 34,464, and
        // the second must be written before the loop tests the stream again.
        in.read(buffer, sizeof buffer);
        const auto n = in.gcount();
        if (n > 0) ok = zipWriteInFileInZip(zip, buffer, static_cast<unsigned>(n)) == ZIP_OK;
    }
    // Reaching the end sets eofbit and failbit as a matter of course; only badbit marks a real
    // read error.
    ok = ok && !in.bad();
    // The close call stands first so that it runs even when ok is already false.
    return zipCloseFileInZip(zip) == ZIP_OK && ok;
}

}  // namespace

bool createArchive(const std::string& path, const std::vector<Entry>& entries) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip) return false;
    bool ok = true;
    for (const auto& entry : entries) {
        if (!isSafeEntryName(entry.name) || !addFile(zip, entry)) {
            ok = false;
            break;
        }
    }
    // Closing writes the archive's central directory, so it can fail after all entries went in. It
    // stands before ok so that a failed archive is closed too, ahead of its removal.
    ok = zipClose(zip, nullptr) == ZIP_OK && ok;
    if (!ok) {
        std::error_code ec;
        fs::remove(path, ec);
    }
    return ok;
}

std::optional<std::vector<std::string>> entryNames(const std::string& path) {
    UnzipHandle unzip(unzOpen64(path.c_str()));
    if (!unzip) return std::nullopt;
    std::vector<std::string> names;
    for (int r = unzGoToFirstFile(unzip.get()); r == UNZ_OK; r = unzGoToNextFile(unzip.get())) {
        unz_file_info64 info{};
        char name[1024];
        if (unzGetCurrentFileInfo64(unzip.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            return std::nullopt;
        // size_filename is the full stored length, which may exceed the buffer: a name of 1,500
        // bytes is returned as its first 1,023.
        names.emplace_back(name, std::min<std::size_t>(info.size_filename, sizeof name - 1));
    }
    return names;
}

bool isSafeEntryName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos ||
        name.find('\\') != std::string::npos)
        return false;
    // A trailing "/" names a folder; every component before it must be a plain name.
    const std::string body = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
    if (body.empty()) return false;
    std::size_t start = 0;
    // The bound includes body.size() so that an empty last component is seen. For "a//" the body
    // is "a/": after "a", start is 2, equal to the size, and the empty part found there refuses
    // the name.
    while (start <= body.size()) {
        const std::size_t end = body.find('/', start);
        const std::string part = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

bool unpackArchive(const std::string& path, const std::string& destination, std::uint64_t maxTotalBytes) {
    UnzipHandle unzip(unzOpen64(path.c_str()));
    if (!unzip) return false;
    std::error_code ec;
    fs::create_directories(destination, ec);
    // Resolves links in the destination itself, so that the resolved parents below are compared
    // with a path of the same form.
    const fs::path root = fs::weakly_canonical(destination, ec);
    if (ec) return false;
    std::uint64_t total = 0;
    std::vector<char> buffer(64 * 1024);
    for (int r = unzGoToFirstFile(unzip.get());; r = unzGoToNextFile(unzip.get())) {
        if (r == UNZ_END_OF_LIST_OF_FILE) return true;
        if (r != UNZ_OK) return false;
        unz_file_info64 info{};
        char raw[1024];
        // A name of 1,024 bytes or more would be cut by the buffer, so it is refused rather than
        // unpacked under a shortened name.
        if (unzGetCurrentFileInfo64(unzip.get(), &info, raw, sizeof raw, nullptr, 0, nullptr, 0) != UNZ_OK ||
            info.size_filename >= sizeof raw)
            return false;
        // Built from the stored length rather than up to the first NUL, so isSafeEntryName sees an
        // embedded NUL and refuses it.
        const std::string name(raw, info.size_filename);
        if (!isSafeEntryName(name)) return false;
        const fs::path target = root / name;
        // The parent, once made, must still lie under the root (no link leads out).
        const fs::path parent = target.parent_path();
        fs::create_directories(parent, ec);
        const fs::path realParent = fs::weakly_canonical(parent, ec);
        if (ec) return false;
        // With root /data/out and a link out/a to /etc, the entry "a/x" has the real parent /etc,
        // which is "../../etc" from the root and is refused. A parent equal to the root gives "."
        // and passes.
        const auto rel = realParent.lexically_relative(root);
        if (rel.empty() || *rel.begin() == "..") return false;
        if (name.back() == '/') {
            fs::create_directories(target, ec);
            if (ec) return false;
            continue;
        }
        // Opening the target for writing would follow a link at that place and overwrite the file
        // it points to.
        if (fs::is_symlink(target, ec)) return false;
        if (unzOpenCurrentFile(unzip.get()) != UNZ_OK) return false;
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        bool ok = static_cast<bool>(out);
        for (int n; ok && (n = unzReadCurrentFile(unzip.get(), buffer.data(), static_cast<unsigned>(buffer.size()))) != 0;) {
            if (n < 0) {
                ok = false;
                break;
            }
            // Counts bytes actually unpacked, over all entries together. The test comes before the
            // write, so the block that crosses the limit is not written; reaching the limit
            // exactly is allowed.
            total += static_cast<std::uint64_t>(n);
            ok = total <= maxTotalBytes && out.write(buffer.data(), n).good();
        }
        // The entry's checksum is checked on close.
        ok = unzCloseCurrentFile(unzip.get()) == UNZ_OK && ok;
        out.close();
        // Closing flushes the last buffered bytes, so a write error may show in the stream only
        // now.
        if (!ok || !out) return false;
    }
}

}  // namespace platform::zip
