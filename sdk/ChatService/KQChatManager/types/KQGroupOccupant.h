#pragma once
// One member of a group with the nickname the member uses there.
#include <memory>
#include <optional>
#include <string>

#include "platform/Mutex.h"

class KQGroupOccupant {
public:
    // A new occupant with that user name and no nickname.
    static std::shared_ptr<KQGroupOccupant> occupantWithUsername(const std::string& username);
    static std::shared_ptr<KQGroupOccupant> occupantWithUsername(const std::string& username,
                                                                 const std::string& nickname);

    std::optional<std::string> username() const;
    void setUsername(const std::optional<std::string>& v);
    std::optional<std::string> nickname() const;
    void setNickname(const std::optional<std::string>& v);

private:
    mutable platform::Mutex lock_;
    std::optional<std::string> username_ GUARDED_BY(lock_);
    std::optional<std::string> nickname_ GUARDED_BY(lock_);
};
