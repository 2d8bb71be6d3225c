#pragma once
// The layout of one notice card, computed once when the model is set: the time above the
// card and the card's parts (title, kind icon, read icon, picture, text, and for a notice
// with a link the line and the "详情链接" button). The time and the card lie in the cell's
// coordinates, the rest in the card's. W is the main screen's width, the card is W − 40 wide.
// Main thread.
#include "platform/ui/CGGeometry.h"
#include "session/NotifyModel.h"

class NotiAPNSCellFrame {
public:
    static constexpr const char* kLinkTitle = "详情链接";

    const NotifyModel& model() const { return model_; }
    NotifyModel& model() { return model_; }
    void setModel(const NotifyModel& model);

    ui::CGRect timeFrame, backgroundFrame, titleFrame, typeFrame, readFrame, imageFrame, alertFrame, lineFrame,
        URLFrame;
    double cellHeight = 0;

    // "yyyy/MM/dd HH:mm" of seconds since 1970 in the device's time zone.
    static std::string returnTime(double secondsSince1970);
    // Present, not empty and not a null placeholder.
    static bool hasLink(const NotifyModel& model);

private:
    NotifyModel model_;
};
