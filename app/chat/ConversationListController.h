#pragma once
// The member's conversations in the social tab's messages segment, over the kit's list: row
// titles and avatars from the profile cache, the robots and the joined groups (a group's
// subject and public flag are kept in the conversation's ext, so a left group keeps its row),
// the latest message's preview and time, a tap opening the chat screen (the robot chat for a
// robot) and the network-state header. At load
// the conversations without messages and every chatroom conversation are deleted. Main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chatkit/lists/VelkConversationListViewController.h"
#include "platform/ui/UISearchDisplayController.h"

class KQConversation;
class KQSearchBar;
class KQSearchDisplayController;
namespace ui {
class UITextField;
class UIView;
}

class ConversationListController : public VelkConversationListViewController,
                                   public VelkConversationListViewControllerDelegate,
                                   public VelkConversationListViewControllerDataSource,
                                   public ui::UISearchBarDelegate,
                                   public ui::UISearchDisplayDelegate {
public:
    using Model = VelkConversationListViewController::Model;
    using Screen = VelkConversationListViewControllerDataSource::Screen;
    static constexpr const char* kGroupSubjectKey = "groupSubject";
    static constexpr const char* kIsPublicKey = "isPublic";

    explicit ConversationListController(std::shared_ptr<AppSession> session);

    void viewDidLoad() override;

    // Reloads the rows from the database and hides the progress indicator.
    void refreshDataSource();
    void isConnect(bool connected);
    // State 1 (disconnected) shows the network header; any other hides it.
    void networkChanged(std::int64_t connectionState);
    void removeEmptyConversationsFromDB();
    const std::shared_ptr<ui::UIView>& networkStateView();
    bool isNetworkStateShown() const { return networkShown_; }
    const std::shared_ptr<KQSearchBar>& searchBar() const { return searchBar_; }
    const std::shared_ptr<KQSearchDisplayController>& searchController() const { return searchController_; }

    // Opens the chat of a conversation on this list's navigation stack (the robot chat for a
    // robot), titled `title`.
    void openChat(const std::shared_ptr<KQConversation>& conversation, const std::string& title);

    // Data source and delegate of the kit list.
    std::optional<Model> conversationListViewControllerModelForConversation(
        const Screen&, const std::shared_ptr<KQConversation>& conversation) override;
    std::optional<std::string> conversationListViewControllerLatestMessageTitleForConversationModel(
        const Screen&, const Model& model) override;
    std::optional<std::string> conversationListViewControllerLatestMessageTimeForConversationModel(
        const Screen&, const Model& model) override;
    void conversationListViewControllerDidSelectConversationModel(
        const std::shared_ptr<VelkConversationListViewController>&, const Model& model) override;

    // Chat-manager events beyond the kit's.
    bool respondsTo(std::string_view event) const override;
    void didReceiveOfflineMessages(const std::vector<std::shared_ptr<KQMessage>>& messages) override;

    // Search bar (after the search display) and search display.
    void searchBarTextDidBeginEditing(const Bar& bar) override;
    void searchBarTextDidChange(const Bar& bar, const std::string& searchText) override;
    void searchBarSearchButtonClicked(const Bar& bar) override;
    void searchBarCancelButtonClicked(const Bar& bar) override;
    void searchDisplayControllerDidEndSearch(const Controller&) override;

    // The display name of a conversation: a robot's nickname or the profile cache's nickname for
    // a chat, the stored subject (else the id) for a group, the id for a chatroom.
    static std::string showName(const KQConversation& conversation);

private:
    void setupSearchController();
    void applyResults(std::uint64_t generation, std::vector<Model> results);
    // The header: the network strip when shown, then the search bar.
    void layoutHeader();

    std::shared_ptr<ui::UIView> networkStateView_, headerView_;
    bool networkShown_ = false;
    std::shared_ptr<KQSearchBar> searchBar_;
    std::shared_ptr<KQSearchDisplayController> searchController_;
    std::uint64_t searchGeneration_ = 0, appliedGeneration_ = 0;
};
