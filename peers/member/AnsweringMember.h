#pragma once
// A member process that answers as a person would, on a thread of its own: every message he
// receives he marks read, a text he answers with "收到：<text>"; every buddy request he accepts.
// As a chat robot every answer carries {"kq_robot_message": true}, and the text "menu" gets a
// menu message instead (the text "Pick", "msgtype" → "choice" → {"title", "list"}).
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include "peers/member/MemberProcess.h"

namespace peers {

class AnsweringMember {
public:
    // Told of each message before it is answered (text "" for one without a text).
    using Heard = std::function<void(const std::string& from, const std::string& text)>;

    enum class Mode { Person, Robot };
    static constexpr const char* kMenuKeyword = "menu";
    // The ext of the robot's menu message (JSON without blanks, as "send-ext" takes it).
    static constexpr const char* kMenuExt =
        R"({"kq_robot_message":true,"msgtype":{"choice":{"title":"Pick","list":["weather","news"]}}})";

    // Answers what the member receives from now on.
    explicit AnsweringMember(MemberProcess& member, Heard heard = {}, Mode mode = Mode::Person);
    ~AnsweringMember();
    AnsweringMember(const AnsweringMember&) = delete;
    AnsweringMember& operator=(const AnsweringMember&) = delete;

private:
    void run();
    void answer(const std::string& line);

    MemberProcess& member_;
    Heard heard_;
    Mode mode_;
    std::size_t seen_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace peers
