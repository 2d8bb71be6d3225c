#pragma once
// The inline picture of a face escape: the number it stands for, its picture, and a square as
// tall as the line it sits on, 3 points below the baseline. Main thread.
#include <memory>
#include <string>

#include "platform/ui/NSTextAttachment.h"

class KQTextAttachment : public ui::NSTextAttachment {
public:
    static std::shared_ptr<KQTextAttachment> make() { return std::make_shared<KQTextAttachment>(); }

    // The number part of the escape (digits only, without the kind).
    const std::string& imageName() const { return imageName_; }
    void setImageName(std::string name) { imageName_ = std::move(name); }

    // (0, −3, h, h) with h the height of the proposed line fragment.
    ui::CGRect attachmentBoundsForProposedLineFragment(ui::CGRect lineFragment, ui::CGPoint glyphPosition,
                                                       std::size_t characterIndex) const override;

private:
    std::string imageName_;
};
