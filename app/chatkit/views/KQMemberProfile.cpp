/*
 * Fills a label or an image view from the profile that an installed function returns for a user
 * name. Both show functions ask that function again on each call and keep no result, so installing
 * another look-up does not by itself change views that are already filled.
 */
#include "chatkit/views/KQMemberProfile.h"

#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/packages/ImageLoader.h"

namespace {

KQMemberProfileLookup& installed() {
    // Built on first use, so a look-up can be installed even while other files' statics are still
    // being set up.
    static KQMemberProfileLookup lookup;
    return lookup;
}

std::optional<KQMemberProfile> profileOf(const std::string& username) {
    const auto& lookup = installed();
    // Calling an empty std::function throws, hence the test before the call.
    return lookup ? lookup(username) : std::nullopt;
}

}  // namespace

void setMemberProfileLookup(KQMemberProfileLookup lookup) { installed() = std::move(lookup); }

void showMemberCaption(ui::UILabel& label, const std::string& username) {
    const auto profile = profileOf(username);
    if (profile && !profile->nickname.empty()) {
        label.setText(profile->nickname);
        label.setNeedsLayout();
        return;
    }
    label.setText(username);
}

void showMemberPicture(const std::shared_ptr<ui::UIImageView>& view, const std::string& username,
                       std::shared_ptr<ui::UIImage> placeholder) {
    if (!view) return;
    if (!placeholder) placeholder = ui::UIImage::imageNamed("chatListCellHead");
    const auto profile = profileOf(username);
    if (!profile) {
        view->setImage(placeholder);
        return;
    }
    ui::ImageLoader::setImageWithURL(view, profile->avatarURL, placeholder);
}
