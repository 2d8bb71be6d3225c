#pragma once
// The me tab's menu row, from the nib "ListCell" (registerShellScenes), which also gives it
// the reuse identifier "ListCell": the row's icon at the left, its title after it and a grey
// detail at the right before the disclosure indicator. The page that shows it fills the three
// outlets. Main thread.
#include <memory>

#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableViewCell.h"

class ListCell : public ui::UITableViewCell {
public:
    using UITableViewCell::UITableViewCell;

    // Outlets (the nib sets them; the content view holds them).
    std::weak_ptr<ui::UIImageView> typeImage;
    std::weak_ptr<ui::UILabel> typeName, MBLabel;
};
