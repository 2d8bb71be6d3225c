#pragma once
// The process's cache of known chat robots (lower-cased user name → robot), filled lazily from
// the chat manager's robot list and replaced by each non-empty list the robot list fetches, and
// the readers of robot menu messages ({"kq_robot_message", "msgtype": {"choice": {"title",
// "list"}}} in the message's ext). Main thread; no lock.
#include <map>
#include <memory>
#include <string>
#include <vector>

class KQChatManager;
class KQMessage;
class KQRobot;

class RobotManager {
public:
    static RobotManager& sharedInstance();

    // The chat manager whose robot list fills an empty cache (the shell sets the member's).
    void setChatManager(const std::shared_ptr<KQChatManager>& chat) { chat_ = chat; }

    bool isRobotWithUsername(const std::string& username);
    // The robot's nickname (may be empty); the name itself when it is no cached robot.
    std::string getRobotNickWithUsername(const std::string& username) const;
    // A non-empty list replaces the cache (null entries skipped); an empty one keeps it.
    void addRobotsToMemory(const std::vector<std::shared_ptr<KQRobot>>& robots);
    void clear() { robotSource_.clear(); }
    const std::map<std::string, std::shared_ptr<KQRobot>>& robotSource() const { return robotSource_; }

    static bool isRobotMenuMessage(const KQMessage& message);
    // The menu's title; "" for another message or a menu without a title.
    static std::string getRobotMenuMessageDigest(const KQMessage& message);
    // The title, then "\n" and each entry of the list in order; "" for another message.
    static std::string getRobotMenuMessageContent(const KQMessage& message);

    // The ext every message to a robot carries.
    static constexpr const char* kRobotMessageKey = "kq_robot_message";

private:
    std::map<std::string, std::shared_ptr<KQRobot>> robotSource_;
    std::weak_ptr<KQChatManager> chat_;
};
