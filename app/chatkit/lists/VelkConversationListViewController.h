#pragma once
// The kit's conversation list: one row per stored conversation, newest latest message first
// (equal times keep the database's order), with the last message's text and date and the
// unread badge. It reloads each time it is about to appear and, while shown, when the chat
// manager reports an unread-count change or a new group list. A swipe deletes a conversation
// with its messages; a delete the chat manager refuses keeps its row and shows a hint. Owners
// build the row models and answer taps through the data source and the delegate. Main thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/KQChatManagerDelegate.h"
#include "chatkit/lists/IConversationModel.h"
#include "platform/ui/UITableViewController.h"

class AppSession;
class KQChatManager;
class VelkConversationListViewController;

class VelkConversationListViewControllerDelegate {
public:
    virtual ~VelkConversationListViewControllerDelegate() = default;
    virtual void conversationListViewControllerDidSelectConversationModel(
        const std::shared_ptr<VelkConversationListViewController>&, const std::shared_ptr<IConversationModel>&) {}
};

class VelkConversationListViewControllerDataSource {
public:
    virtual ~VelkConversationListViewControllerDataSource() = default;
    using Screen = std::shared_ptr<VelkConversationListViewController>;
    using Model = std::shared_ptr<IConversationModel>;
    // nullopt: not implemented (the kit's model); a null model leaves the conversation out.
    virtual std::optional<Model> conversationListViewControllerModelForConversation(
        const Screen&, const std::shared_ptr<KQConversation>&) {
        return std::nullopt;
    }
    // nullopt: not implemented (the kit's texts).
    virtual std::optional<std::string> conversationListViewControllerLatestMessageTitleForConversationModel(
        const Screen&, const Model&) {
        return std::nullopt;
    }
    virtual std::optional<std::string> conversationListViewControllerLatestMessageTimeForConversationModel(
        const Screen&, const Model&) {
        return std::nullopt;
    }
};

// Built on the platform's table screen; the pull-down header and the row array move to the
// kit's refreshing table screen once it exists (tableViewDidFinishTriggerHeader and dataArray
// are its names).
class VelkConversationListViewController : public ui::UITableViewController, public IChatManagerDelegate {
public:
    using Model = std::shared_ptr<IConversationModel>;

    // The list of the session's chat manager.
    static std::shared_ptr<VelkConversationListViewController> init(std::shared_ptr<AppSession> session);
    explicit VelkConversationListViewController(std::shared_ptr<AppSession> session);
    ~VelkConversationListViewController() override;

    std::shared_ptr<VelkConversationListViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VelkConversationListViewControllerDelegate>& d) { delegate_ = d; }
    std::shared_ptr<VelkConversationListViewControllerDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(const std::shared_ptr<VelkConversationListViewControllerDataSource>& d) { dataSource_ = d; }
    // The row models in display order.
    const std::vector<Model>& dataArray() const { return dataArray_; }

    // Reloads the rows from the database.
    void tableViewDidTriggerHeaderRefresh();
    // The rows of these conversations, sorted; the table reloads.
    void reloadWithConversations(std::vector<std::shared_ptr<KQConversation>> conversations);
    void tableViewDidFinishTriggerHeader(bool isHeader, bool reload);
    void registerNotifications();
    void unregisterNotifications();

    // The kit's texts of a row: the latest message's text (its last body decides) and date.
    static std::string _latestMessageTitleForConversationModel(const Model& model);
    static std::string _latestMessageTimeForConversationModel(const Model& model);
    // Seconds since 1970 of a message time: milliseconds above 140000000000, seconds up to it.
    static double secondsOfMessageTime(std::int64_t timestamp);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // IChatManagerDelegate.
    bool respondsTo(std::string_view event) const override;
    void didUnreadMessagesCountChanged() override;
    void didUpdateGroupList(const kqchat::Groups& groups, kqchat::Error error) override;

    // Table.
    std::optional<long> numberOfSectionsInTableView(const Table&) override { return 1; }
    long tableViewNumberOfRowsInSection(const Table&, long) override { return long(dataArray_.size()); }
    Cell tableViewCellForRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath& indexPath) override;
    std::optional<bool> tableViewCanEditRowAtIndexPath(const Table&, const ui::NSIndexPath&) override { return true; }
    void tableViewCommitEditingStyleForRowAtIndexPath(const Table& table, ui::UITableViewCellEditingStyle style,
                                                      const ui::NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;

protected:
    const std::shared_ptr<AppSession>& session() const { return session_; }

private:
    std::shared_ptr<KQChatManager> chatManager() const;

    std::shared_ptr<AppSession> session_;
    std::weak_ptr<VelkConversationListViewControllerDelegate> delegate_;
    std::weak_ptr<VelkConversationListViewControllerDataSource> dataSource_;
    std::vector<Model> dataArray_;
};
