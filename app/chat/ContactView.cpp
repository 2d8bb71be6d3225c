/*
 * Adds a delete badge to the kit's member tile and passes taps on it, with the tile's index, to
 * deleteContact.
 */
#include "chat/ContactView.h"

#include "platform/ui/UIImage.h"

std::shared_ptr<ContactView> ContactView::initWithFrame(ui::CGRect frame) { return ui::makeView<ContactView>(frame); }

// The base goes first, as the badge is placed from imageView's frame: an image ending at 60 puts
// the badge from 40 to 70, overhanging by ten.
void ContactView::initialize() {
    KQRemarkImageView::initialize();
    deleteButton = ui::UIButton::buttonWithType(ui::UIButtonTypeCustom);
    deleteButton->setFrame(ui::CGRectMake(imageView->frame().origin.x + imageView->frame().size.width - 20, 3, 30, 30));
    deleteButton->setImage(ui::UIImage::imageNamed("group_invitee_delete"), ui::UIControlStateNormal);
    deleteButton->setAccessibilityIdentifier("contactDelete");
    deleteButton->setHidden(true);
    deleteButton->addTarget(selfAs<ContactView>(), &ContactView::deleteAction, ui::UIControlEventTouchUpInside);
    addSubview(deleteButton);
}

void ContactView::setEditing(bool editing) {
    if (editing == this->editing()) return;
    KQRemarkImageView::setEditing(editing);
    deleteButton->setHidden(!editing);
}

void ContactView::deleteAction() {
    // Without a callback a tap does nothing.
    if (deleteContact) deleteContact(index());
}
