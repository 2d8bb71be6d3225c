/*
 * Shares one transfer among concurrent requests for the same path. The first caller registers a
 * flight, runs the work without the lock and publishes the outcome; later callers add their
 * listener to that flight and sleep until it is done.
 */
#include "ChatService/KQChatManager/internal/KQDownloadFlights.h"

KQDownloadFlights::Outcome KQDownloadFlights::run(const std::string& path, const Progress& progress,
                                                  const Work& work) {
    std::shared_ptr<Flight> flight;
    {
        platform::MutexLock lock(lock_);
        auto it = flights_.find(path);
        if (it != flights_.end()) {
            // Joins the transfer under way.
            flight = it->second;
            if (progress) flight->listeners.push_back(progress);
            // landed_ serves all paths, so a wake-up may concern another file and done is checked
            // again.
            landed_.wait(lock, [&] {
                lock_.assertHeld();
                return flight->done;
            });
            return flight->outcome;
        }
        flight = std::make_shared<Flight>();
        if (progress) flight->listeners.push_back(progress);
        flights_.emplace(path, flight);
    }
    Outcome outcome;
    try {
        outcome = work([this, flight](std::uint64_t received, std::uint64_t total) { report(flight, received, total); });
    } catch (...) {
        // Callers waiting for this transfer are released before the exception goes on.
        platform::MutexLock lock(lock_);
        // The outcome keeps its default here, so waiters return Failed with a null error.
        flight->done = true;
        flights_.erase(path);
        landed_.notifyAll();
        throw;
    }
    platform::MutexLock lock(lock_);
    flight->outcome = outcome;
    flight->done = true;
    // Erased in the same locked step that sets done, so a later request starts a new transfer.
    flights_.erase(path);
    landed_.notifyAll();
    return outcome;
}

void KQDownloadFlights::report(const std::shared_ptr<Flight>& flight, std::uint64_t received, std::uint64_t total) {
    std::vector<Progress> listeners;
    {
        platform::MutexLock lock(lock_);
        // Copied on each report, so a listener that joined late hears the reports that follow.
        listeners = flight->listeners;
    }
    for (const auto& listener : listeners) listener(received, total);
}
