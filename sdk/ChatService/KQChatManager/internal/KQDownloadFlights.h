#pragma once
// Transfers into local files, one at a time per file: a request for a file whose transfer is
// under way waits for that transfer and takes its outcome instead of writing the same file (and
// its partial "<path>.download") a second time. Progress of the transfer reaches every caller
// waiting for it. Owner: lock_, taken only inside this class; no work or callback runs under it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Mutex.h"

class KQError;

class KQDownloadFlights {
public:
    enum class Result {
        Written,         // the transfer wrote the file
        Present,         // the file was already there: nothing was fetched
        Empty,           // the reply was empty or could not be read
        Undecipherable,  // the fetched bytes did not decipher: no file
        Failed,          // the transfer failed with `error`
    };
    struct Outcome {
        Result result = Result::Failed;
        std::shared_ptr<KQError> error;
    };
    using Progress = std::function<void(std::uint64_t received, std::uint64_t total)>;
    using Work = std::function<Outcome(const Progress& report)>;

    // Runs `work` for `path`, or waits for the run of it under way and returns its outcome.
    // `progress` (may be empty) hears the reports of the run either way.
    Outcome run(const std::string& path, const Progress& progress, const Work& work) EXCLUDES(lock_);

private:
    struct Flight {
        bool done = false;
        Outcome outcome;
        std::vector<Progress> listeners;
    };
    void report(const std::shared_ptr<Flight>& flight, std::uint64_t received, std::uint64_t total) EXCLUDES(lock_);

    platform::Mutex lock_;
    platform::CondVar landed_;
    std::map<std::string, std::shared_ptr<Flight>> flights_ GUARDED_BY(lock_);
};
