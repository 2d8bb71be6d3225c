#pragma once
// A screen that sorts any records into the locale's letter sections (the text each record is
// sectioned by comes from a callback), shows a section index, and lets the user pick one
// record (a callback) or several (editing mode, then done). Records come from the delegate
// when the view loads; a second load appends sections. Main thread.
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIButton.h"
#include "platform/ui/UILocalizedIndexedCollation.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UIViewController.h"

class KQChooseViewController;

class KQChooseViewDelegate {
public:
    virtual ~KQChooseViewDelegate() = default;
    using Screen = std::shared_ptr<KQChooseViewController>;
    using Records = std::vector<std::any>;
    // nullopt: not implemented (the screen stays empty).
    virtual std::optional<Records> viewControllerLoadDataSource(const Screen&) { return std::nullopt; }
    // nullopt: not implemented (the screen closes).
    virtual std::optional<bool> viewControllerDidFinishSelectedSources(const Screen&, const Records&) {
        return std::nullopt;
    }
};

class KQChooseViewController : public ui::UIViewController,
                               public ui::UITableViewDataSource,
                               public ui::UITableViewDelegate {
public:
    using Record = std::any;
    using Records = std::vector<std::any>;
    using Sections = std::vector<Records>;
    // The text a record is sectioned by; the order within a section (true: a before b).
    using ComparisonString = std::function<std::string(const Record&)>;
    using Comparison = std::function<bool(const Record&, const Record&)>;

    // initWithNibName:bundle: (both may be empty).
    static std::shared_ptr<KQChooseViewController> initWithNibName(const std::string& nibName = {},
                                                                   const std::string& bundle = {});
    KQChooseViewController();

    std::shared_ptr<KQChooseViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<KQChooseViewDelegate>& d) { delegate_ = d; }
    // The record store: sections of records.
    Sections& dataSource() { return dataSource_; }
    std::vector<std::string>& sectionTitles() { return sectionTitles_; }
    std::vector<ui::NSIndexPath>& selectedIndexPaths() { return selectedIndexPaths_; }
    std::shared_ptr<ui::UITableView> tableView();
    const std::shared_ptr<ui::UILocalizedIndexedCollation>& indexCollation() const { return indexCollation_; }
    // The navigation bar's choose / done button (null before the view loads).
    const std::shared_ptr<ui::UIButton>& chooseButton() const { return chooseButton_; }

    bool mulChoice() const { return mulChoice_; }
    void setMulChoice(bool v) { mulChoice_ = v; }
    bool defaultEditing() const { return defaultEditing_; }
    void setDefaultEditing(bool v) { defaultEditing_ = v; }
    bool showAllIndex() const { return showAllIndex_; }
    void setShowAllIndex(bool v) { showAllIndex_ = v; }

    ComparisonString objectComparisonStringBlock;
    Comparison comparisonObjectSelector;
    std::function<void(const std::shared_ptr<KQChooseViewController>&)> viewDidLoadBlock;
    // Kept for owners; the kit never calls it.
    std::function<void()> loadDataSourceBlock;
    std::function<std::shared_ptr<ui::UITableViewCell>(const std::shared_ptr<ui::UITableView>&, const ui::NSIndexPath&)>
        cellForRowAtIndexPath;
    std::function<double(const Record&)> heightForRowAtIndexPathCompletion;
    std::function<void(const Record&)> didSelectRowAtIndexPathCompletion;

    // The collation's sections of the records plus one trailing section no record reaches;
    // sectionTitles becomes the collation's titles.
    Sections sortRecords(const Records& records);
    // The collation's section of the text (upper-cased); -1 for an empty text.
    long sectionForString(const std::optional<std::string>& text);
    virtual void loadDataSource();
    void chooseAction(const std::shared_ptr<ui::UIButton>& button);
    virtual void doneAction(const std::shared_ptr<ui::NSObject>& sender);

    void viewDidLoad() override;

    // Table.
    std::optional<long> numberOfSectionsInTableView(const Table&) override { return long(dataSource_.size()); }
    long tableViewNumberOfRowsInSection(const Table&, long section) override;
    Cell tableViewCellForRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;
    std::optional<bool> tableViewCanEditRowAtIndexPath(const Table&, const ui::NSIndexPath&) override { return true; }
    std::optional<ui::UITableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(const Table&,
                                                                                         const ui::NSIndexPath&) override;
    void tableViewCommitEditingStyleForRowAtIndexPath(const Table&, ui::UITableViewCellEditingStyle,
                                                      const ui::NSIndexPath&) override {}
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath& indexPath) override;
    std::optional<double> tableViewHeightForHeaderInSection(const Table&, long section) override;
    std::shared_ptr<ui::UIView> tableViewViewForHeaderInSection(const Table&, long section) override;
    std::optional<std::vector<std::string>> sectionIndexTitlesForTableView(const Table&) override;
    std::optional<long> tableViewSectionForSectionIndexTitleAtIndex(const Table&, const std::string& title,
                                                                    long index) override;
    void tableViewDidSelectRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;
    void tableViewDidDeselectRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;

private:
    const Record* recordAt(const ui::NSIndexPath& indexPath) const;
    bool sectionHasRecords(long section) const;

    std::weak_ptr<KQChooseViewDelegate> delegate_;
    Sections dataSource_;
    std::vector<std::string> sectionTitles_;
    std::vector<ui::NSIndexPath> selectedIndexPaths_;
    std::shared_ptr<ui::UITableView> tableView_;
    std::shared_ptr<ui::UILocalizedIndexedCollation> indexCollation_;
    std::shared_ptr<ui::UIButton> chooseButton_;
    bool mulChoice_ = false, defaultEditing_ = false, showAllIndex_ = false;
};
