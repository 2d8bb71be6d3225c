#pragma once
// One comment or reply under a feed post: a single text in which the writer's (and for a
// reply the replied member's) shown name is a link carrying the member name. The text runs are
// built directly from the record, so names and comment text show exactly as typed: markup in a
// comment is plain text and forges no link. A shown name is the member's cached non-empty
// remark, else the nickname. A tap on a name calls `callBack` with its member name; a tap
// elsewhere selects the row. Main thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "circle/QQCommentModel.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITableViewCell.h"
#include "platform/ui/packages/LinkLabel.h"

class DatabaseManager;

class QQCommentCell : public ui::UITableViewCell {
public:
    static constexpr const char* kReuse = "QQCommentReuse";
    // The link colour (about #435581) and the text's font size.
    static ui::UIColor linkColor();
    static constexpr double kFontSize = 12;

    using UITableViewCell::UITableViewCell;
    static std::shared_ptr<QQCommentCell> cellWithTableView(const std::shared_ptr<ui::UITableView>& table);
    void initialize() override;

    // The cached remarks are read from `database` (none read without one).
    void setModel(std::shared_ptr<QQCommentModel> model, const std::shared_ptr<DatabaseManager>& database);
    // The row's text for the record and its shown names, with its two or one name links.
    static ui::NSAttributedString attributedString(const QQCommentModel& model, const std::string& shownName,
                                                   const std::string& byShownName,
                                                   std::vector<ui::LinkLabel::Link>& links);
    // A member's shown name: the last cached row's non-empty remark, else the nickname.
    static std::string shownName(const std::shared_ptr<DatabaseManager>& database,
                                 const std::optional<std::string>& memberName,
                                 const std::optional<std::string>& nickname);

    std::shared_ptr<QQCommentModel> model;
    std::shared_ptr<ui::LinkLabel> label;
    std::function<void(const std::string&)> callBack;
};
