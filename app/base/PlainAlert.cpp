/*
 * Builds the one-button alert and shows it at once.
 */
#include "base/PlainAlert.h"

#include "platform/ui/UIAlertView.h"

void showPlainAlert(const std::string& message) {
    ui::UIAlertView::initWithTitle("", message, nullptr, "OK")->show();
}
