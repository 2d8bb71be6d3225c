/*
 * Adds a tap recogniser to the view on load and ends editing when a tap completes. One recogniser
 * is kept for the screen's life and is attached or detached as the flag changes.
 */
#include "chatkit/base/VelkViewController.h"

#include "platform/ui/UITapGestureRecognizer.h"
#include "platform/ui/UIView.h"

void VelkViewController::viewDidLoad() {
    ui::UIViewController::viewDidLoad();
    setEdgesForExtendedLayout(ui::UIRectEdgeNone);
    tapRecognizer = ui::UITapGestureRecognizer::initWithTarget(selfAs<VelkViewController>(),
                                                               &VelkViewController::tapViewAction);
    view()->addGestureRecognizer(tapRecognizer);
    endEditingWhenTap_ = true;
}

void VelkViewController::setEndEditingWhenTap(bool endEditing) {
    if (endEditing == endEditingWhenTap_) return;
    endEditingWhenTap_ = endEditing;
    // Before the view loads only the flag changes, and viewDidLoad then sets it to true.
    if (!tapRecognizer) return;
    if (endEditing) view()->addGestureRecognizer(tapRecognizer);
    else view()->removeGestureRecognizer(tapRecognizer);
}

void VelkViewController::tapViewAction(const std::shared_ptr<ui::UITapGestureRecognizer>& tap) {
    if (tap && tap->state() == ui::UIGestureRecognizerStateEnded) view()->endEditing(true);
}
