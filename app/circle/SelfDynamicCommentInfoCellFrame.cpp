/*
 * Decides what a comment row says and places its pieces from left to right: the static text
 * functions choose the strings, and setModel measures each one to find where the next begins.
 */
#include "circle/SelfDynamicCommentInfoCellFrame.h"

#include <cfloat>

#include "circle/SelfDynamicFrames.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UIScreen.h"

using namespace ui;

namespace {

bool hasText(const std::optional<std::string>& s) { return s && !s->empty() && *s != "(null)" && *s != "<null>"; }

}  // namespace

std::string SelfDynamicCommentInfoCellFrame::authorText(const QQCommentModel& m) {
    if (hasText(m.member_nickname)) return *m.member_nickname;
    return hasText(m.member_name) ? *m.member_name : std::string();
}

// Only by_name decides: a by_nickname alone does not make the row a reply.
bool SelfDynamicCommentInfoCellFrame::isReply(const QQCommentModel& m) { return hasText(m.by_name); }

std::string SelfDynamicCommentInfoCellFrame::receiverText(const QQCommentModel& m) {
    if (hasText(m.by_nickname)) return *m.by_nickname;
    return hasText(m.by_name) ? *m.by_name : std::string();
}

std::string SelfDynamicCommentInfoCellFrame::contentText(const QQCommentModel& m) {
    return "：" + m.content.value_or("");
}

void SelfDynamicCommentInfoCellFrame::setModel(std::shared_ptr<QQCommentModel> model) {
    model_ = std::move(model);
    // The flag and receiver are written only for a reply, so they are emptied first; otherwise a
    // plain comment set after a reply would keep the old rectangles.
    nicknameFrame = flagFrame = byNickFrame = commentFrame = CGRectZero;
    const UIFont font = UIFont::systemFontOfSize(12);
    const CGSize most = CGSizeMake(UIScreen::mainScreen()->bounds().size.width - 16, DBL_MAX);
    const auto measure = [&](const std::string& text) { return selfdynamic::sizeWithText(text, font, most); };
    const CGSize nick = measure(authorText(*model_));
    nicknameFrame = CGRectMake(5, 5, nick.width, nick.height);
    const CGSize content = measure(contentText(*model_));
    // x is where the next piece starts. A name 30 wide gives 5 + 30 + 2 = 37, the content's place
    // in a plain comment. In a reply, a flag of 24 and a receiver of 40 move it on to 63 and then
    // 105.
    double x = nick.width + 7;
    if (isReply(*model_)) {
        const CGSize flag = measure("回复");
        flagFrame = CGRectMake(x, 5, flag.width, flag.height);
        x += flag.width + 2;
        const CGSize by = measure(receiverText(*model_));
        byNickFrame = CGRectMake(x, 5, by.width, by.height);
        x += by.width + 2;
    }
    commentFrame = CGRectMake(x, 5, content.width, content.height);
    cellHeight = content.height + 10;
}
