/*
 * Builds one reusable table cell that can appear in three forms, and lays it out by hand.
 * initialize creates the parts for all the forms once; setCellType then hides what a form doesn't
 * use and sets the frames of the rest from the screen width. For a member row the order is
 * cellWithTableView, fillMember, setCellType, since the label frames come from the texts already
 * in them.
 */
#include "wallet/RecommentCell.h"

#include <limits>

#include "base/AppSettings.h"
#include "base/NSString+Size.h"
#include "base/NSString+TimeString.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/packages/ImageLoader.h"

using namespace ui;

void RecommentCell::initialize() {
    UITableViewCell::initialize();
    background = UIImageView::initWithFrame(CGRectZero);
    background->setContentMode(UIViewContentModeScaleAspectFill);
    background->setClipsToBounds(true);
    iconBack = UIImageView::initWithFrame(CGRectZero);
    iconBack->setBackgroundColor(UIColor::clearColor());
    iconBack->setClipsToBounds(true);
    // Half of the 70-point side set in setCellType, which makes the ring a circle. The radii 32
    // and 27 below pair with sides of 64 and 54 in the same way, so a new size needs a new radius.
    iconBack->layer()->cornerRadius = 35;
    iconBack->layer()->borderWidth = 1;
    iconBack->layer()->borderColor = UIColor::colorWithRed(0.922, 1.0, 0.78, 1);
    icon = UIImageView::initWithFrame(CGRectZero);
    icon->setClipsToBounds(true);
    icon->layer()->cornerRadius = 32;
    infoIcon = UIImageView::initWithFrame(CGRectZero);
    infoIcon->setClipsToBounds(true);
    infoIcon->layer()->cornerRadius = 27;
    sex = UIImageView::initWithFrame(CGRectZero);
    const auto label = [](double size, NSTextAlignment alignment) {
        auto l = UILabel::initWithFrame(CGRectZero);
        l->setFont(UIFont::systemFontOfSize(size));
        l->setTextAlignment(alignment);
        return l;
    };
    nickName = label(13, NSTextAlignmentLeft);
    sectionTitle = label(15, NSTextAlignmentCenter);
    sectionTitle->setTextColor(UIColor::blackColor());
    storeName = label(13, NSTextAlignmentLeft);
    level = label(13, NSTextAlignmentCenter);
    signupTime = label(13, NSTextAlignmentLeft);
    signupTime->setTextColor(UIColor::darkGrayColor());
    // The order here is the stacking order: background goes in first so that the ring, avatar and
    // nickname lie over it, and icon follows iconBack to sit inside the ring.
    for (const std::shared_ptr<UIView>& v : std::initializer_list<std::shared_ptr<UIView>>{
             background, iconBack, icon, nickName, sectionTitle, infoIcon, storeName, level, signupTime, sex})
        contentView()->addSubview(v);
}

std::shared_ptr<RecommentCell> RecommentCell::cellWithTableView(const std::shared_ptr<UITableView>& table) {
    auto cell = std::dynamic_pointer_cast<RecommentCell>(table->dequeueReusableCellWithIdentifier("RecommentCell"));
    // A new cell takes the identifier asked for above, so the table can hand it out again once it
    // scrolls away.
    return cell ? cell : makeCell<RecommentCell>(UITableViewCellStyleDefault, "RecommentCell");
}

std::string RecommentCell::sexImageName(const std::optional<std::string>& sex) {
    if (!sex) return {};
    return *sex == "女" ? "popularize_sex_nv" : "popularize_sex_nan";
}

std::string RecommentCell::returnTime(long long seconds) {
    return formatTimeInDeviceZone(double(seconds), "yyyy/MM/dd HH:mm:ss");
}

void RecommentCell::fillMember(const api::SchemeMember& m) {
    const auto placeholder = UIImage::imageNamed("user");
    // Serves both while the avatar loads and when the record has none. In the second case it is
    // set directly, so a reused cell doesn't keep the previous member's picture.
    if (m.avatar)
        ImageLoader::setImageWithURL(infoIcon,
                                     AppSettings::current()->serverRoot() + "data/upload/mobile/useravatar/" + *m.avatar,
                                     placeholder, ImageLoaderRefreshCached);
    else infoIcon->setImage(placeholder);
    // A missing value leaves just the prefix, so these labels are never empty and setCellType has
    // a real text height to measure.
    storeName->setText("店铺:" + m.storeName.value_or(""));
    nickName->setText("帐号:" + m.memberName.value_or(""));
    level->setText("等级:" + m.gradeName.value_or(""));
    signupTime->setText("注册时间:" + returnTime(m.time));
    const std::string image = sexImageName(m.sex);
    // Setting null clears the mark that a reused cell may still carry from another member.
    sex->setImage(image.empty() ? nullptr : UIImage::imageNamed(image));
}

void RecommentCell::setCellType(long type) {
    cellType_ = type;
    const double w = UIScreen::mainScreen()->bounds().size.width;
    // nickName serves both the header and the member row, so each of those branches must set its
    // frame. A type outside 0 to 2 hides all the parts.
    const bool header = type == 0, title = type == 1, member = type == 2;
    for (const auto& v : {background, iconBack, icon}) v->setHidden(!header);
    nickName->setHidden(!header && !member);
    sectionTitle->setHidden(!title);
    for (const std::shared_ptr<UIView>& v :
         std::initializer_list<std::shared_ptr<UIView>>{infoIcon, storeName, level, signupTime, sex})
        v->setHidden(!member);
    if (header) {
        background->setFrame(CGRectMake(0, 0, w, w / 2));
        iconBack->setFrame(CGRectMake((w - 70) / 2, w / 10, 70, 70));
        icon->setFrame(CGRectMake((w - 70) / 2 + 3, w / 10 + 3, 64, 64));
        nickName->setFrame(CGRectMake(8, w / 10 + 78, w - 16, 20));
    } else if (title) {
        sectionTitle->setFrame(CGRectMake(8, 7.5, w - 16, 20));
    } else if (member) {
        setBackgroundColor(UIColor::colorWithWhite(0.957, 1));
        const double h = w / 3.5;
        // Centres the 54-point avatar in the left half of the row. At w = 375, x is 66.75, the
        // text starts at x0 = 128.75 and may be v = 238.25 wide, ending at 367, which is 8 short
        // of the edge.
        const double x = (w / 2 - 54) / 2;
        infoIcon->setFrame(CGRectMake(x, (h - 54) / 2, 54, 54));
        const double x0 = x + 62, v = w - x - 70;
        const UIFont font = UIFont::systemFontOfSize(13);
        const double unlimited = std::numeric_limits<float>::max();
        // Measured with no width limit, the store name stays on one line, so its height can stand
        // for a line height in y0. The account and grade are limited to v and may wrap.
        const CGSize store = sizeWithFontMaxSize(storeName->text(), font, CGSizeMake(unlimited, unlimited));
        const CGSize nick = sizeWithFontMaxSize(nickName->text(), font, CGSizeMake(v, unlimited));
        const CGSize grade = sizeWithFontMaxSize(level->text(), font, CGSizeMake(v, unlimited));
        // Centres four lines with three gaps of 4, hence the 12. With h = 107 and a line height of
        // 16, y0 is (107 - 12 - 64) / 2 = 15.5. Each later line starts from the measured height of
        // the one above it.
        const double y0 = (h - 12 - 4 * store.height) / 2;
        storeName->setFrame(CGRectMake(x0, y0, store.width, store.height));
        const double y1 = y0 + store.height + 4;
        nickName->setFrame(CGRectMake(x0, y1, nick.width, nick.height));
        // The 10-point sex mark sits 2 points after the account text and is centred on its height.
        sex->setFrame(CGRectMake(x0 + nick.width + 2, y1 + (nick.height - 10) / 2, 10, 10));
        const double y2 = y1 + nick.height + 4;
        level->setFrame(CGRectMake(x0, y2, grade.width, grade.height));
        signupTime->setFrame(CGRectMake(x0, y2 + grade.height + 4, v, 20));
    }
}
