#pragma once
// The JID forms of the messaging client, read at every call from the configuration manager's
// application key and the SDK configuration's chat and group domains:
//   user JID              <appkey>_<user>@<chat domain>
//   room JID              <appkey>_<group id>@<group domain>
//   anonymous member JID  <appkey>_<group id>@<group domain>/<nick>
// The reverse mappings remove the domain suffix and the key prefix wherever they stand
// (ignoring case) and keep any resource. "bot" is the robot echo account.
#include <memory>

#include "Utility/utils/IUsernameConverter.h"

class KQConfigManager;

class KQUsernameConverter : public IUsernameConverter {
public:
    static constexpr const char* kRobotEchoUsername = "bot";
    static constexpr const char* kRobotEchoJID = "bot@echo.tessavo.test";

    // The shared configuration manager unless another is given.
    explicit KQUsernameConverter(std::shared_ptr<KQConfigManager> configManager = nullptr);

    std::string username2Key(const std::string& username, Info info = nullptr) const override;
    std::string key2Username(const std::string& key, Info info = nullptr) const override;
    std::string groupId2Key(const std::string& groupId, Info info = nullptr) const override;
    std::string key2GroupId(const std::string& key, Info info = nullptr) const override;
    std::string groupId2Key(const std::string& groupId, const std::string& nickname,
                            Info info = nullptr) const override;
    std::string key2Chatter(const std::string& key, Info info = nullptr) const override;

private:
    std::shared_ptr<KQConfigManager> manager() const;
    std::shared_ptr<KQConfigManager> configManager_;
};
