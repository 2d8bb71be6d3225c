#pragma once
// The contact archives' paths (Documents) and this run's import flags. The flags start false
// at every start of the process and are never stored. One per process; any thread.
#include <atomic>
#include <string>

class QQFirstSectionHelper {
public:
    static constexpr const char* kContactsFile = "Contacts.data";
    static constexpr const char* kSearchSourceFile = "SearchSource.data";
    static constexpr const char* kInvitationFile = "Invitation.data";

    static QQFirstSectionHelper& sharedHelper();

    // Read at every call (the home may move between tests).
    std::string contactsPath() const;
    std::string searchSourcePath() const;
    std::string invitationPath() const;

    // The import of this run wrote all three archives (set on the import's queue).
    bool isCompleted() const { return completed_.load(); }
    void setCompleted(bool v) { completed_.store(v); }
    // The main tab screen has appeared in this run.
    bool isFirstAppeared() const { return firstAppeared_.load(); }
    void setFirstAppeared(bool v) { firstAppeared_.store(v); }
    // The dialer's first section is expanded (the dialer's own flag).
    bool isOpened() const { return opened_.load(); }
    void setOpened(bool v) { opened_.store(v); }

    // Tests: back to the state of a new process.
    void reset();

private:
    std::atomic<bool> completed_{false}, firstAppeared_{false}, opened_{false};
};
