#pragma once
// The group screens' search: the bar that heads their table, and the search display over it
// whose result rows show a group's head and subject and open the group on a tap.
#include <functional>
#include <memory>

#include "chatkit/lists/KQSearchBar.h"
#include "chatkit/lists/KQSearchDisplayController.h"

class KQGroup;

struct GroupSearchDisplay {
    std::shared_ptr<KQSearchBar> bar;
    std::shared_ptr<KQSearchDisplayController> display;

    // Accessibility identifiers of the bar, its field and the results table.
    struct Names {
        const char* bar;
        const char* field;
        const char* results;
    };
    // The display hears the bar first, then `screen` (its delegates). A result row is
    // `rowHeight` high; a tap ends the editing and hands the group to `open`.
    template <class Screen>
    static GroupSearchDisplay make(const std::shared_ptr<Screen>& screen, double width, double rowHeight, Names names,
                                   std::function<void(const std::shared_ptr<KQGroup>&)> open) {
        return make(screen, std::static_pointer_cast<ui::UISearchDisplayDelegate>(screen),
                    std::static_pointer_cast<ui::UISearchBarDelegate>(screen), width, rowHeight, names, std::move(open));
    }
    static GroupSearchDisplay make(const std::shared_ptr<ui::UIViewController>& screen,
                                   const std::shared_ptr<ui::UISearchDisplayDelegate>& displayDelegate,
                                   const std::shared_ptr<ui::UISearchBarDelegate>& barDelegate, double width,
                                   double rowHeight, Names names, std::function<void(const std::shared_ptr<KQGroup>&)> open);
};
