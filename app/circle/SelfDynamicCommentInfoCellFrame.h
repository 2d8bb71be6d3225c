#pragma once
// The layout of one comment row of the post detail: the author's name, for a reply "回复" and
// the receiver, then "：" and the content, each in the system font 12 at width W − 16, all at
// y = 5; x is relative to the row's grey background. A by_name that is missing, "(null)",
// "<null>" or "" reads as no value, so the row is a plain comment. setModel measures once.
#include <memory>
#include <string>

#include "circle/QQCommentModel.h"
#include "platform/ui/CGGeometry.h"

class SelfDynamicCommentInfoCellFrame {
public:
    void setModel(std::shared_ptr<QQCommentModel> model);
    const std::shared_ptr<QQCommentModel>& model() const { return model_; }

    ui::CGRect nicknameFrame{}, flagFrame{}, byNickFrame{}, commentFrame{};
    double cellHeight = 0;

    // What the row shows: the author (nickname, else member name), whether it is a reply, the
    // receiver (by_nickname, else by_name) and the content text ("：" + content).
    static std::string authorText(const QQCommentModel& m);
    static bool isReply(const QQCommentModel& m);
    static std::string receiverText(const QQCommentModel& m);
    static std::string contentText(const QQCommentModel& m);

private:
    std::shared_ptr<QQCommentModel> model_;
};
