/*
 * Cuts a large backup archive into numbered parts, joins parts again, lists a folder tree and
 * turns recorded addresses into file names. Cutting and joining both rest on copyBytes(), which
 * reports how many bytes got through, and they treat any count other than the expected one as
 * failure. After a failure they try to remove what they wrote, so a caller is handed either a full
 * result or none.
 */
#include "ChatService/KQChatManager/internal/KQBackupArchive.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace KQBackupArchive {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBufferSize = 256 * 1024;

void collect(const fs::path& directory, std::vector<std::string>& out) {
    std::error_code ec;
    // A folder that cannot be opened adds nothing and reports no error.
    for (auto it = fs::directory_iterator(directory, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // The status of the entry itself, not of a link's target: a link matches neither branch
        // below, so a link back to a parent folder cannot cause endless recursion.
        const auto status = it->symlink_status(ec);
        // Skips just this entry: the increment resets ec when it succeeds, so the listing goes on.
        if (ec) continue;
        if (fs::is_directory(status)) collect(it->path(), out);
        else if (fs::is_regular_file(status)) out.push_back(it->path().string());
    }
}

// Copies up to `count` bytes from `in` to `out`; the number copied.
std::uint64_t copyBytes(std::ifstream& in, std::ofstream& out, std::uint64_t count, std::vector<char>& buffer) {
    std::uint64_t copied = 0;
    while (copied < count && in) {
        // The request never exceeds what is left of `count`, so `in` stops exactly where the next
        // part begins. 600 KiB is read as 256, 256 and 88 KiB.
        in.read(buffer.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(buffer.size(), count - copied)));
        // A read cut short by the end of the file fails the stream but still delivers bytes;
        // gcount() lets them be written before the loop ends.
        const auto n = in.gcount();
        if (n <= 0 || !out.write(buffer.data(), n)) break;
        copied += static_cast<std::uint64_t>(n);
    }
    return copied;
}

void removeAll(const std::vector<std::string>& paths) {
    std::error_code ec;
    for (const auto& p : paths) fs::remove(p, ec);
}

}  // namespace

std::vector<std::string> allFilesAtPath(const std::string& directory) {
    std::vector<std::string> files;
    collect(directory, files);
    return files;
}

std::optional<std::vector<std::string>> cutArchive(const std::string& archivePath, std::uint64_t partSize,
                                                   const std::function<bool()>& cancelled) {
    std::error_code ec;
    const auto size = fs::file_size(archivePath, ec);
    // A part size of 0 would divide by zero in the count below.
    if (ec || partSize == 0) return std::nullopt;
    // The result names the archive itself here, so a caller that deletes the parts afterwards
    // would delete the archive.
    if (size <= partSize) return std::vector<std::string>{archivePath};
    std::ifstream in(archivePath, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string stem = (fs::path(archivePath).parent_path() / fs::path(archivePath).stem()).string();
    // Rounds up: 20 bytes in parts of 9 give (20 + 8) / 9 = 3 parts, the last holding 20 - 18 = 2
    // bytes.
    const std::uint64_t count = (size + partSize - 1) / partSize;
    std::vector<std::string> parts;
    std::vector<char> buffer(kBufferSize);
    std::uint64_t written = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (cancelled && cancelled()) break;
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "_%03llu", static_cast<unsigned long long>(i));
        const std::string part = stem + suffix;
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out) break;
        // Listed before the copy, so that a half-written part is removed too.
        parts.push_back(part);
        const std::uint64_t want = std::min(partSize, size - i * partSize);
        const bool whole = copyBytes(in, out, want, buffer) == want;
        // Closing flushes the remaining bytes, so a failed write may show only in the stream state
        // checked after it.
        out.close();
        if (!whole || !out) break;
        ++written;
    }
    if (written != count) {
        removeAll(parts);
        return std::nullopt;
    }
    return parts;
}

bool joinParts(const std::vector<std::string>& parts, const std::string& destination) {
    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    bool ok = static_cast<bool>(out);
    std::vector<char> buffer(kBufferSize);
    for (const auto& part : parts) {
        if (!ok) break;
        std::error_code ec;
        const auto size = fs::file_size(part, ec);
        std::ifstream in(part, std::ios::binary);
        // An empty part passes, as 0 bytes copied equal its size of 0.
        ok = !ec && in && copyBytes(in, out, size, buffer) == size;
    }
    out.close();
    ok = ok && static_cast<bool>(out);
    if (!ok) removeAll({destination});
    return ok;
}

std::vector<std::string> partAddresses(const std::string& joined) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // With "a,,b" the pieces are "a", "" and "b", and the empty one is dropped. After a trailing
    // comma `start` equals the size, where substr() is still valid and gives "".
    while (start <= joined.size()) {
        const std::size_t end = joined.find(',', start);
        std::string piece = joined.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) out.push_back(std::move(piece));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

std::optional<std::string> localPartName(const std::string& address) {
    // The query goes first, since it may contain slashes: "x/p_001?k=a/b" becomes "x/p_001" and
    // then "p_001".
    std::string path = address.substr(0, address.find_first_of("?#"));
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos ||
        name.find('\\') != std::string::npos)
        return std::nullopt;
    return name;
}

}  // namespace KQBackupArchive
