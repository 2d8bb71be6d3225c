/*
 * Computes where each part of a post's detail row goes and how tall the row is. setModel measures
 * the text first, then stacks the photos and the time row beneath it, so each step needs the
 * heights found before it. The time text is made here too, because its width decides where the
 * buttons beside it start; timeText builds it by comparing the calendar parts of the post's moment
 * with those of now.
 */
#include "circle/SelfDynamicCommentCellFrame.h"

#include <cfloat>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <vector>

#include "circle/SelfDynamicFrames.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/i18n/DateFormatter.h"
#include "platform/i18n/Locale.h"
#include "platform/i18n/TimeZone.h"
#include "platform/ui/UIScreen.h"

using namespace ui;

namespace {

const char* detailPattern(long key) {
    switch (key) {
        case 0: return "dd";
        case 1: return "MM";
        case 2: return "yyyy";
        case 3: return "HH:mm";
        default: return nullptr;
    }
}

std::string detailFormat(platform::Date date, long key) {
    const char* pattern = detailPattern(key);
    if (!pattern) return {};
    platform::DateFormatter formatter;
    formatter.setDateFormat(pattern);
    return formatter.stringFromDate(date);
}

// The formatter of the time text's parts, kept per thread and made again when the device's
// time zone or locale changes (a formatter keeps the ones it was made with).
const platform::DateFormatter& partsFormatter() {
    thread_local std::unique_ptr<platform::DateFormatter> formatter;
    thread_local std::string madeFor;
    std::string setting = platform::TimeZone::defaultTimeZone().name() + "|" + platform::Locale::current().identifier();
    if (!formatter || setting != madeFor) {
        formatter = std::make_unique<platform::DateFormatter>();
        formatter->setDateFormat("yyyy MM dd HH:mm");
        madeFor = std::move(setting);
    }
    return *formatter;
}

}  // namespace

CGSize SelfDynamicCommentCellFrame::sizeWithText(const std::string& text, const UIFont& font, CGSize maxSize) {
    return selfdynamic::sizeWithText(text, font, maxSize);
}

std::string SelfDynamicCommentCellFrame::returnTime(const std::string& time, long key) {
    return detailFormat(platform::Date(double(std::strtoll(time.c_str(), nullptr, 10))), key);
}

std::string SelfDynamicCommentCellFrame::returnNowDateWithKey(long key) { return detailFormat(platform::Date::now(), key); }

std::string SelfDynamicCommentCellFrame::timeText(const std::string& time) {
    // The four parts of the moment and of now from one formatter ("yyyy MM dd HH:mm").
    const platform::DateFormatter& formatter = partsFormatter();
    const auto parts = [&](platform::Date date) {
        std::vector<std::string> out;
        std::istringstream words(formatter.stringFromDate(date));
        for (std::string w; words >> w;) out.push_back(w);
        return out;
    };
    const auto then = parts(platform::Date(double(std::strtoll(time.c_str(), nullptr, 10))));
    const auto now = parts(platform::Date::now());
    // The code below indexes four parts, so a formatted text that splits into another number of
    // words gives an empty time text.
    if (then.size() != 4 || now.size() != 4) return {};
    const std::string &year = then[0], &month = then[1], &day = then[2], &clock = then[3];
    // Calendar days are compared, not elapsed hours: a post from 23:50 read at 00:10 the next day
    // shows its month and day as well.
    if (year == now[0]) {
        if (month == now[1] && day == now[2]) return clock;
        return month + "月" + day + "日 " + clock;
    }
    return year + "年" + month + "月" + day + "日 " + clock;
}

void SelfDynamicCommentCellFrame::setModel(std::shared_ptr<SelfDynamicModel> model) {
    model_ = std::move(model);
    // With w = 320, b is 246: the text runs from 66 to 312 and leaves 8 free at the right edge.
    const double w = UIScreen::mainScreen()->bounds().size.width, b = w - 74;
    userIBGFrame = CGRectMake(8, 8, 54, 54);
    userIconFrame = CGRectMake(2, 2, 50, 50);
    userNickFrame = CGRectMake(66, 8, b, 20);
    const double h = sizeWithText(model_->friend_dynamic, UIFont::systemFontOfSize(15), CGSizeMake(b, DBL_MAX)).height;
    textFrame = CGRectMake(66, 31, b, h);
    const double y0 = h + 34;
    if (model_->text_type != 0 && model_->text_type != 1) return;
    const CGSize t = sizeWithText(timeText(model_->time), UIFont::systemFontOfSize(13), CGSizeMake(w / 3 + w / 3, DBL_MAX));
    double y = y0;
    imagesFrame.clear();
    if (model_->text_type == 0) {
        // With h = 18 and a time height of 16, y is 31 + 18 + 3 = 52 and the row is 76 high.
        cellHeight = y + t.height + 8;
    } else {
        const auto block = selfdynamic::photoBlock(model_->friend_photos);
        imageFrame = CGRectMake(66, y0, block.size.width, block.size.height);
        imagesFrame = block.tiles;
        // With the same sizes and a photo block 80 high, the time row moves to 135 and the row
        // becomes 154 high.
        y = y0 + block.size.height + 3;
        cellHeight = y + t.height + 3;
    }
    timeFrame = CGRectMake(66, y, t.width, t.height);
    const double p0 = 66 + t.width + 2;
    const auto me = platform::UserDefaults::standardUserDefaults().stringForKey("username");
    // Set only when the stored user name equals the author's. The button's 30 is reserved below
    // either way, so the other three do not shift.
    if (me && *me == model_->member_name) deleteFrame = CGRectMake(p0, y, 30, t.height);
    // Shares the free width out as three equal gaps; 93 is the sum of the button widths 25, 38 and
    // 30, and 8 is the right margin. For w = 320 and t.width = 61, p0 is 129 and r is 20, so the
    // buttons start at 179, 224 and 282, and the last one ends at 312.
    const double r = (w - p0 - 30 - 8 - 93) / 3;
    goodFrame = CGRectMake(p0 + 30 + r, y, 25, t.height);
    commentFrame = CGRectMake(goodFrame.origin.x + 25 + r, y, 38, t.height);
    reportFrame = CGRectMake(commentFrame.origin.x + 38 + r, y, 30, t.height);
}
