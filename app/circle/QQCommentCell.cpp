/*
 * Shows a comment record as one label whose names can be tapped. setModel() drives the work: it
 * resolves the shown names through the database, has attributedString() build the text together
 * with the link ranges, and hands both to the label. A tap travels back from the label's handler
 * to callBack with the link's address, which is the member name and not the name on screen. Cells
 * are reused, so callBack and the model belong to whatever row the cell currently serves.
 */
#include "circle/QQCommentCell.h"

#include "session/DatabaseManager.h"

using namespace ui;

namespace {
std::string commentOrNull(const std::optional<std::string>& text) { return text ? *text : "(null)"; }
}  // namespace

UIColor QQCommentCell::linkColor() { return UIColor::colorWithRed(0.263, 0.333, 0.506, 1); }

std::shared_ptr<QQCommentCell> QQCommentCell::cellWithTableView(const std::shared_ptr<UITableView>& table) {
    // The cast gives null both when no cell is waiting and when the waiting one has another type.
    // Either way a new cell is made.
    auto cell = std::dynamic_pointer_cast<QQCommentCell>(table->dequeueReusableCellWithIdentifier(kReuse));
    if (!cell) cell = makeCell<QQCommentCell>(UITableViewCellStyleDefault, kReuse);
    return cell;
}

void QQCommentCell::initialize() {
    UITableViewCell::initialize();
    contentView()->setBackgroundColor(UIColor::colorWithWhite(0.918, 1));
    label = LinkLabel::initWithFrame(CGRectZero);
    label->setNumberOfLines(0);
    label->setAccessibilityIdentifier("commentText");
    std::weak_ptr<QQCommentCell> weak = selfAs<QQCommentCell>();
    // The cell owns the label and the label owns this handler, so a strong capture would form a
    // cycle and the cell would never be freed. Taps do nothing while callBack is empty.
    label->setLinkTapHandler([weak](const std::string& name) {
        if (auto self = weak.lock(); self && self->callBack) self->callBack(name);
    });
    contentView()->addSubview(label);
}

std::string QQCommentCell::shownName(const std::shared_ptr<DatabaseManager>& database,
                                     const std::optional<std::string>& memberName,
                                     const std::optional<std::string>& nickname) {
    if (database && memberName) {
        const auto rows = database->selectVelkUserInfoWithID(memberName);
        // Only the last row counts: if its remark is unset or empty, earlier rows are not searched
        // and the nickname is used. With a remark "Ann" and a nickname "ann88" the result is
        // "Ann".
        if (!rows.empty() && rows.back().remark && !rows.back().remark->empty()) return *rows.back().remark;
    }
    return commentOrNull(nickname);
}

NSAttributedString QQCommentCell::attributedString(const QQCommentModel& m, const std::string& shown,
                                                   const std::string& byShown, std::vector<LinkLabel::Link>& links) {
    // The vector is an output, so entries left from an earlier call are dropped first.
    links.clear();
    const TextAttributes plain{.font = UIFont::systemFontOfSize(kFontSize), .foregroundColor = UIColor::blackColor()};
    TextAttributes link = plain;
    link.foregroundColor = linkColor();
    NSMutableAttributedString text;
    const auto appendLink = [&](const std::string& name, const std::string& address) {
        // The range is measured on the text itself, before and after the name is added, so it
        // stays right for names of any length or script. "Ann" as the first name gives start 0 and
        // length 3. The address is the member name, which keeps two members with the same shown
        // name apart.
        const NSUInteger at = text.length();
        TextAttributes attributes = link;
        attributes.link = address;
        text.appendAttributedString(NSAttributedString(name, attributes));
        links.push_back({NSMakeRange(at, text.length() - at), address});
    };
    appendLink(shown, commentOrNull(m.member_name));
    if (m.hasReceiver) {
        text.appendAttributedString(NSAttributedString("回复", plain));
        appendLink(byShown, commentOrNull(m.by_name));
    }
    text.appendAttributedString(NSAttributedString("：" + commentOrNull(m.content), plain));
    return text;
}

void QQCommentCell::setModel(std::shared_ptr<QQCommentModel> record, const std::shared_ptr<DatabaseManager>& database) {
    model = std::move(record);
    if (!model) return;
    // The cell measures nothing itself, so the layout must have filled labelFrame before this
    // call.
    label->setFrame(model->labelFrame);
    const std::string shown = shownName(database, model->member_name, model->member_nickname);
    // Without a receiver the second look-up is skipped, as attributedString() does not use the
    // name then.
    const std::string byShown = model->hasReceiver ? shownName(database, model->by_name, model->by_nickname) : "";
    std::vector<LinkLabel::Link> links;
    const NSAttributedString text = attributedString(*model, shown, byShown, links);
    label->setText(text, std::move(links));
}
