#pragma once
// A member process that answers as a person would, on a thread of its own: every message he
// receives he marks read, a text he answers with "收到：<text>"; every buddy request he accepts.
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

    // Answers what the member receives from now on.
    explicit AnsweringMember(MemberProcess& member, Heard heard = {});
    ~AnsweringMember();
    AnsweringMember(const AnsweringMember&) = delete;
    AnsweringMember& operator=(const AnsweringMember&) = delete;

private:
    void run();
    void answer(const std::string& line);

    MemberProcess& member_;
    Heard heard_;
    std::size_t seen_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace peers
