#pragma once
// A member's caption and picture as the chat screens' profile cache knows them (what their label
// and image-view helpers show for a user name). The kit asks through a look-up that the chat
// screens install from their profile manager; with none installed, or for a member it does not
// know, a caption shows the member name itself and a picture shows only its placeholder. Main
// thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ui {
class UIImage;
class UIImageView;
class UILabel;
}  // namespace ui

struct KQMemberProfile {
    std::string nickname;
    std::string avatarURL;
};
using KQMemberProfileLookup = std::function<std::optional<KQMemberProfile>(const std::string& username)>;

// nullptr removes it.
void setMemberProfileLookup(KQMemberProfileLookup lookup);

// The profile's nickname when it has one that is not empty, else the name itself.
void showMemberCaption(ui::UILabel& label, const std::string& username);
// The profile's avatar through the image loader, with the placeholder (the picture
// "chatListCellHead" when none is given) meanwhile; without a profile only the placeholder.
void showMemberPicture(const std::shared_ptr<ui::UIImageView>& view, const std::string& username,
                       std::shared_ptr<ui::UIImage> placeholder);
