#include "wallet/MyAllyViewController.h"

#include "api/AppClients.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "wallet/RecommentCell.h"

using namespace ui;

namespace {

std::string allyDefault(const char* key) {
    return platform::UserDefaults::standardUserDefaults().stringForKey(key).value_or("");
}

// Accounts are phone numbers and Latin letters: folding ASCII letters is the whole case rule.
std::string allyFoldCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

}  // namespace

MyAllyViewController::MyAllyViewController(std::shared_ptr<AppSession> session) : session_(std::move(session)) {}

MyAllyViewController::~MyAllyViewController() {
    if (textObserver_) platform::NotificationCenter::defaultCenter().removeObserver(textObserver_);
}

void MyAllyViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    const CGRect bounds = view()->bounds();
    view()->setBackgroundColor(UIColor::whiteColor());
    searchText = UITextField::initWithFrame(CGRectMake(8, 8, bounds.size.width - 16, 30));
    searchText->setBorderStyle(UITextBorderStyleRoundedRect);
    searchText->setPlaceholder("搜索帐号");
    searchText->setFont(UIFont::systemFontOfSize(13));
    searchText->setDelegate(selfAs<MyAllyViewController>());
    view()->addSubview(searchText);
    tableView = UITableView::initWithFrame(CGRectMake(0, 46, bounds.size.width, bounds.size.height - 46),
                                           UITableViewStylePlain);
    tableView->setAccessibilityIdentifier("allyTable");
    tableView->setAutoresizingMask(UIViewAutoresizingFlexibleHeight);
    tableView->setDataSource(selfAs<MyAllyViewController>());
    tableView->setDelegate(selfAs<MyAllyViewController>());
    tableView->setTableFooterView(UIView::initWithFrame(CGRectZero));
    tableView->setSeparatorStyle(UITableViewCellSeparatorStyleSingleLine);
    tableView->setSeparatorInset(UIEdgeInsetsZero);
    view()->addSubview(tableView);
    view()->addGestureRecognizer(
        UITapGestureRecognizer::initWithTarget(selfAs<MyAllyViewController>(), &MyAllyViewController::endE));
    if (platform::UserDefaults::standardUserDefaults().boolForKey("is_store")) getAlly();
    else getAllyInfo();
    std::weak_ptr<MyAllyViewController> weak = selfAs<MyAllyViewController>();
    textObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        UITextFieldTextDidChangeNotification, nullptr, nullptr, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->changeText();
        });
}

void MyAllyViewController::getAlly() { load(true); }
void MyAllyViewController::getAllyInfo() { load(false); }

void MyAllyViewController::load(bool owner) {
    std::weak_ptr<MyAllyViewController> weak = selfAs<MyAllyViewController>();
    session_->clients().wallet->allies(owner, allyDefault("username"), allyDefault("doublestoreid"), tag,
                                       [weak](const api::Result<std::vector<api::SchemeMember>>& r) {
        auto self = weak.lock();
        if (!self || r.failure == api::Failure::network || r.failure == api::Failure::refused) return;
        // A fail reply or one without a list is no member at all.
        self->pubArray = r.ok() ? r.value : std::vector<api::SchemeMember>{};
        self->array = self->pubArray;
        self->tableView->reloadData();
    });
}

std::vector<api::SchemeMember> MyAllyViewController::matching(const std::vector<api::SchemeMember>& all,
                                                              const std::string& typed) {
    if (typed.empty()) return all;
    const std::string needle = allyFoldCase(typed);
    std::vector<api::SchemeMember> out;
    for (const auto& m : all)
        if (m.memberName && allyFoldCase(*m.memberName).find(needle) != std::string::npos) out.push_back(m);
    return out;
}

void MyAllyViewController::changeText() {
    array = matching(pubArray, searchText ? searchText->text() : std::string());
    if (tableView) tableView->reloadData();
}

void MyAllyViewController::endE() { view()->endEditing(true); }

long MyAllyViewController::tableViewNumberOfRowsInSection(const Table&, long) { return long(array.size()); }

std::shared_ptr<UITableViewCell> MyAllyViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                     const NSIndexPath& indexPath) {
    auto cell = RecommentCell::cellWithTableView(table);
    cell->fillMember(array[std::size_t(indexPath.row)]);
    cell->setCellType(2);
    return cell;
}

std::optional<double> MyAllyViewController::tableViewHeightForRowAtIndexPath(const Table&, const NSIndexPath&) {
    return UIScreen::mainScreen()->bounds().size.width / 3.5;
}

void MyAllyViewController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& indexPath) {
    table->deselectRowAtIndexPath(indexPath, true);
    view()->endEditing(true);
}
