/*
 * Follows the member's output from a background thread and writes commands back. run waits for
 * lines beyond seen_ and hands each to answer, which parses it and replies. The member must
 * outlive this object, as the thread uses it until the destructor joins.
 */
#include "peers/member/AnsweringMember.h"

#include <chrono>
#include <istream>
#include <sstream>

namespace peers {

// With 5 lines already stored, seen_ starts at 5, so the first line answered is index 5.
AnsweringMember::AnsweringMember(MemberProcess& member, Heard heard, Mode mode)
    : member_(member), heard_(std::move(heard)), mode_(mode), seen_(member.lines().size()) {
    thread_ = std::thread([this] { run(); });
}

AnsweringMember::~AnsweringMember() {
    stopping_ = true;
    thread_.join();
}

void AnsweringMember::run() {
    while (!stopping_) {
        // Bounded, so that stopping is seen.
        if (!member_.waitUntil([&](const MemberProcess::Lines& lines) { return lines.size() > seen_; },
                               std::chrono::milliseconds(500)))
            continue;
        const auto lines = member_.lines();
        for (; seen_ < lines.size(); ++seen_) answer(lines[seen_]);
    }
}

void AnsweringMember::answer(const std::string& line) {
    std::istringstream words(line);
    std::string kind, id, from, text;
    words >> kind;
    if (kind == "received" || kind == "offline") {
        words >> id >> from;
        // For "received 17 anna hi there" the text is "hi there"; std::ws drops the blank that
        // getline would keep.
        std::getline(words >> std::ws, text);
        if (heard_) heard_(from, text);
        member_.command("read " + from + " " + id);
        if (text.empty()) return;
        if (mode_ == Mode::Person)
            member_.command("send " + from + " 收到：" + text);
        else if (text == kMenuKeyword)
            member_.command("send-ext " + from + " " + kMenuExt + " Pick");
        else
            member_.command("send-ext " + from + R"( {"kq_robot_message":true} 收到：)" + text);
    } else if (kind == "buddy-request") {
        words >> from;
        member_.command("buddy-accept " + from);
    }
}

}  // namespace peers
