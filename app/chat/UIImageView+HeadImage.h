#pragma once
// A chat user's picture in an image view: the cached profile's picture through the image
// loader (with the placeholder meanwhile), else the placeholder alone. The placeholder is the
// picture "chatListCellHead" when none is given. Main thread.
#include <memory>
#include <string>

namespace ui {
class UIImage;
class UIImageView;
}  // namespace ui

void imageWithUsername(const std::shared_ptr<ui::UIImageView>& view, const std::string& username,
                       std::shared_ptr<ui::UIImage> placeholder);
