/*
 * Computes the rectangles and row height of a notice card from the screen width and the measured
 * time and link texts. setModel does it all at once, so it must run again when the model or the
 * width changes.
 */
#include "shell/NotiAPNSCellFrame.h"

#include "platform/ui/UIFont.h"
#include "platform/ui/UIScreen.h"
#include "base/NSString+Size.h"
#include "base/NSString+TimeString.h"

using ui::CGRectMake;
using ui::CGSizeMake;

std::string NotiAPNSCellFrame::returnTime(double secondsSince1970) {
    return formatTimeInDeviceZone(secondsSince1970, "yyyy/MM/dd HH:mm");
}

bool NotiAPNSCellFrame::hasLink(const NotifyModel& model) {
    // Also rejects the texts that Foundation prints for null objects.
    return model.url && !model.url->empty() && *model.url != "<null>" && *model.url != "(null)";
}

void NotiAPNSCellFrame::setModel(const NotifyModel& model) {
    model_ = model;
    const double W = ui::UIScreen::mainScreen()->bounds().size.width;
    // The card leaves 20 points on each side; at a width of 375, g is 335.
    const double g = W - 40;
    const auto time = sizeWithFontMaxSize(returnTime(model.push_time), ui::UIFont::systemFontOfSize(17),
                                          CGSizeMake(W, 1e9));
    const double tw = time.width, th = time.height;
    timeFrame = CGRectMake(W / 2 - tw / 2, 16, tw, th);
    titleFrame = CGRectMake(8, 8, g - 32 - 16.7, 16.7);
    typeFrame = CGRectMake(g - 8 - 16.7, 8, 16.7, 16.7);
    readFrame = CGRectMake(g - 8 - 16.7 - 8 - 16.7, 8, 20.04, 16.7);
    imageFrame = CGRectMake(8, 28.7, 50, 50);
    alertFrame = CGRectMake(62, 28.7, g - 50 - 8 - 4 - 8, 50);
    // Top of the card: the time's 16-point offset, its height and a 4-point gap, so th = 20 gives
    // 40.
    const double A = th + 16 + 4;
    if (hasLink(model)) {
        const auto link = sizeWithFontMaxSize(kLinkTitle, ui::UIFont::systemFontOfSize(13), CGSizeMake(g - 16, 1e9));
        lineFrame = CGRectMake(8, 86.7, g - 16, 0.5);
        URLFrame = CGRectMake(g - 8 - link.width, 90.7, link.width, link.height);
        const double B = link.height + 90.7 + 8;
        backgroundFrame = CGRectMake(20, A, g, B);
        cellHeight = A + B + 1;
    } else {
        lineFrame = URLFrame = CGRectMake(0, 0, 0, 0);
        backgroundFrame = CGRectMake(20, A, g, 86.7);
        // 86.7 is the picture's bottom edge, 78.7, plus 8; with A = 40 the row is 126.7 high.
        cellHeight = A + 86.7;
    }
}
