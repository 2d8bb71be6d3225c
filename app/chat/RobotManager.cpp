/*
 * Answers whether a user name belongs to a robot, and turns robot menu messages into text. Names
 * pass through robotLower both when stored and when looked up, so the cache must be filled through
 * addRobotsToMemory for lookups to match. The menu readers share robotMenuOf, which checks the
 * ext's shape level by level before anything is read from it.
 */
#include "chat/RobotManager.h"

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQRobot.h"
#include "platform/Value.h"

namespace {

// Changes A to Z alone and leaves other bytes as they are: "Bot_É" becomes "bot_É".
std::string robotLower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The "choice" dictionary of a menu message, or null.
const platform::Value* robotMenuOf(const std::optional<platform::Value>& ext) {
    // The result points into ext, so callers keep the ext in a local while they read the menu. The
    // mark's presence counts here, not its value.
    if (!ext || !ext->is_object() || !ext->contains(RobotManager::kRobotMessageKey)) return nullptr;
    const auto type = ext->find("msgtype");
    if (type == ext->end() || !type->is_object()) return nullptr;
    const auto choice = type->find("choice");
    if (choice == type->end() || !choice->is_object()) return nullptr;
    return &*choice;
}

std::string robotEntryText(const platform::Value& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    return v.dump();
}

}  // namespace

RobotManager& RobotManager::sharedInstance() {
    static RobotManager manager;
    return manager;
}

bool RobotManager::isRobotWithUsername(const std::string& username) {
    // If the chat manager has no robots either, the cache stays empty and the next call asks
    // again.
    if (robotSource_.empty())
        if (auto chat = chat_.lock()) addRobotsToMemory(chat->robotList());
    return robotSource_.count(robotLower(username)) > 0;
}

std::string RobotManager::getRobotNickWithUsername(const std::string& username) const {
    const auto it = robotSource_.find(robotLower(username));
    return it == robotSource_.end() ? username : it->second->nickname();
}

void RobotManager::addRobotsToMemory(const std::vector<std::shared_ptr<KQRobot>>& robots) {
    if (robots.empty()) return;
    robotSource_.clear();
    for (const auto& robot : robots)
        if (robot) robotSource_[robotLower(robot->username())] = robot;
}

bool RobotManager::isRobotMenuMessage(const KQMessage& message) { return robotMenuOf(message.ext()) != nullptr; }

std::string RobotManager::getRobotMenuMessageDigest(const KQMessage& message) {
    const auto ext = message.ext();
    const auto* menu = robotMenuOf(ext);
    if (!menu) return "";
    const auto title = menu->find("title");
    return title == menu->end() ? "" : robotEntryText(*title);
}

// Title "Menu" with list ["A", "B"] gives "Menu\nA\nB"; a list that is no array adds nothing.
std::string RobotManager::getRobotMenuMessageContent(const KQMessage& message) {
    const auto ext = message.ext();
    const auto* menu = robotMenuOf(ext);
    if (!menu) return "";
    const auto title = menu->find("title");
    std::string content = title == menu->end() ? "" : robotEntryText(*title);
    const auto list = menu->find("list");
    if (list != menu->end() && list->is_array())
        for (const auto& entry : *list) content += "\n" + robotEntryText(entry);
    return content;
}
