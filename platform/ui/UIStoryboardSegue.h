/*
 * Carries three values fixed at construction and hands them out read-only; it does no presenting
 * itself.
 */
#pragma once
// A segue on its way: identifier, source and destination (prepareForSegue reads them).
#include <memory>
#include <string>

#include "platform/ui/NSObject.h"

namespace ui {

// A declaration is enough, since only shared pointers to the screens are held here.
class UIViewController;

class UIStoryboardSegue : public NSObject {
public:
    UIStoryboardSegue(std::string identifier, std::shared_ptr<UIViewController> source,
                      std::shared_ptr<UIViewController> destination)
        : identifier_(std::move(identifier)), source_(std::move(source)), destination_(std::move(destination)) {}
    const std::string& identifier() const { return identifier_; }
    const std::shared_ptr<UIViewController>& sourceViewController() const { return source_; }
    const std::shared_ptr<UIViewController>& destinationViewController() const { return destination_; }

private:
    std::string identifier_;
    // Strong references: both screens live at least as long as the segue.
    std::shared_ptr<UIViewController> source_, destination_;
};

}  // namespace ui
