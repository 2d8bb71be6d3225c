/*
 * Reads whole files into memory, and replaces files by way of a temporary file and a rename. While
 * writing, ok carries a failure past the remaining steps, so the descriptor is still closed and
 * the temporary file removed.
 */
#include "platform/foundation/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace platform {

std::optional<Data> readFileData(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Data data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return data;
}

bool writeFileAtomically(const std::string& path, const Data& data, mode_t mode) {
    if (path.empty()) return false;
    const std::filesystem::path target(path);
    if (!target.has_filename()) return false;
    // Placed in the target's folder because rename cannot cross file systems.
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;

    bool ok = ::fchmod(fd, mode) == 0;
    std::size_t done = 0;
    while (ok && done < data.size()) {
        // A write may take only part of the data, so the next one continues at done; an
        // interrupted one is retried.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (!(n < 0 && errno == EINTR)) {
            ok = false;
        }
    }
    // Flushed before the rename, so a crash cannot leave the new name on unwritten data.
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace platform
