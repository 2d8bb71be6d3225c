#pragma once
// The command line of a STUN-only coturn for tests. Each server keeps its database, pid file and
// log in a folder of its own, removed with this object: servers started side by side by parallel
// suites share nothing. It listens on UDP only, where the port was found free.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kqtest {

class CoturnFolder {
public:
    CoturnFolder() {
        char folder[] = "/tmp/kq-coturn-XXXXXX";
        if (::mkdtemp(folder)) path_ = folder;
    }
    ~CoturnFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    CoturnFolder(const CoturnFolder&) = delete;
    CoturnFolder& operator=(const CoturnFolder&) = delete;

    std::vector<std::string> stunOnly(const std::string& ip, int port) const {
        const std::string dir = path_.empty() ? "/tmp" : path_;
        return {"turnserver", "-n", "--listening-ip=" + ip, "--listening-port=" + std::to_string(port),
                "--stun-only", "--no-tcp", "--no-tls", "--no-dtls", "--no-cli", "--log-file=" + dir + "/turn.log",
                "--simple-log", "--no-stdout-log", "--db=" + dir + "/turndb", "--pidfile=" + dir + "/turnserver.pid"};
    }

private:
    std::string path_;
};

}  // namespace kqtest
