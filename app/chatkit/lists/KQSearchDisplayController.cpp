/*
 * Connects a search results table to callbacks supplied by the owner. The factory makes the
 * controller serve as its own data source and delegate. A table event then fetches the matching
 * callback through its locked getter and either forwards the arguments or falls back to a default.
 * The lock covers only the copying of a callback, so the callback itself runs with the lock
 * released and may replace itself.
 */
#include "chatkit/lists/KQSearchDisplayController.h"

#include "platform/foundation/Bundle.h"

using namespace ui;

namespace {
constexpr double kResultRowHeight = 50;
}  // namespace

std::shared_ptr<KQSearchDisplayController> KQSearchDisplayController::initWithSearchBar(
    const std::shared_ptr<UISearchBar>& searchBar, const std::shared_ptr<UIViewController>& contents) {
    auto controller = make<KQSearchDisplayController>(searchBar, contents);
    // The wiring waits until make has returned, since it needs the shared pointer to the finished
    // object, which a constructor cannot hand out.
    controller->setSearchResultsDataSource(controller);
    controller->setSearchResultsDelegate(controller);
    controller->setSearchResultsTitle(platform::Bundle::mainBundle()->localizedStringForKey("searchResults", "", ""));
    return controller;
}

// Each use generates one getter and one setter for a field. The getter returns a copy made under
// the lock, so a caller can test and run that copy while another thread replaces the stored one. A
// new callback needs its two declarations in the class as well as a use here.
#define KQ_CALLBACK_ACCESSORS(Type, getter, setter, field)   \
    KQSearchDisplayController::Type KQSearchDisplayController::getter() const { \
        std::lock_guard lock(callbacksLock_);                   \
        return field;                                           \
    }                                                           \
    void KQSearchDisplayController::setter(Type callback) {    \
        std::lock_guard lock(callbacksLock_);                   \
        field = std::move(callback);                            \
    }
KQ_CALLBACK_ACCESSORS(CellCallback, cellForRowAtIndexPathCompletion, setCellForRowAtIndexPathCompletion, cellForRow_)
KQ_CALLBACK_ACCESSORS(BoolCallback, canEditRowAtIndexPath, setCanEditRowAtIndexPath, canEdit_)
KQ_CALLBACK_ACCESSORS(HeightCallback, heightForRowAtIndexPathCompletion, setHeightForRowAtIndexPathCompletion, height_)
KQ_CALLBACK_ACCESSORS(RowCallback, didSelectRowAtIndexPathCompletion, setDidSelectRowAtIndexPathCompletion, didSelect_)
KQ_CALLBACK_ACCESSORS(RowCallback, didDeselectRowAtIndexPathCompletion, setDidDeselectRowAtIndexPathCompletion,
                      didDeselect_)
#undef KQ_CALLBACK_ACCESSORS

UITableViewDataSource::Cell KQSearchDisplayController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                    const NSIndexPath& ip) {
    // The same copy is tested and then called. Asking the getter twice could find a callback the
    // first time and none the second.
    if (const auto callback = cellForRowAtIndexPathCompletion()) return callback(table, ip);
    auto cell = table->dequeueReusableCellWithIdentifier("ContactListCell");
    // The app's base cell is not built yet: a plain cell of the default style stands in.
    if (!cell) cell = UITableViewCell::initWithStyle(UITableViewCellStyleDefault, "ContactListCell");
    return cell;
}

std::optional<bool> KQSearchDisplayController::tableViewCanEditRowAtIndexPath(const Table& table,
                                                                             const NSIndexPath& ip) {
    const auto callback = canEditRowAtIndexPath();
    // Without a callback the optional holds false rather than being empty, so the table gets a
    // definite no.
    return callback ? callback(table, ip) : false;
}

std::optional<double> KQSearchDisplayController::tableViewHeightForRowAtIndexPath(const Table& table,
                                                                                 const NSIndexPath& ip) {
    const auto callback = heightForRowAtIndexPathCompletion();
    return callback ? callback(table, ip) : kResultRowHeight;
}

void KQSearchDisplayController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& ip) {
    if (const auto callback = didSelectRowAtIndexPathCompletion()) callback(table, ip);
}

void KQSearchDisplayController::tableViewDidDeselectRowAtIndexPath(const Table& table, const NSIndexPath& ip) {
    if (const auto callback = didDeselectRowAtIndexPathCompletion()) callback(table, ip);
}
