#pragma once
// The section letters of sorted lists for the device's locale (ICU's alphabetic index): the
// locale's index letters ("A" .. "Z" for English, pinyin letters for Chinese) and a trailing
// "#" that takes everything else (digits, symbols, other scripts). The collation of one
// locale is made once and shared. Main thread.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/NSObject.h"

namespace ui {

class UILocalizedIndexedCollation : public NSObject {
public:
    // For the current locale (platform::Locale::current()).
    static std::shared_ptr<UILocalizedIndexedCollation> currentCollation();
    static std::shared_ptr<UILocalizedIndexedCollation> collationForLocale(const std::string& localeIdentifier);

    const std::vector<std::string>& sectionTitles() const { return titles_; }
    const std::vector<std::string>& sectionIndexTitles() const { return titles_; }
    // The section of a text (sectionForObject:collationStringSelector: with the text the
    // selector gives): always one of sectionTitles, "#" for what no letter takes.
    long sectionForString(const std::string& text) const;
    long sectionForSectionIndexTitleAtIndex(long index) const { return index; }

    explicit UILocalizedIndexedCollation(std::string localeIdentifier);
    ~UILocalizedIndexedCollation() override;

private:
    struct Index;
    std::unique_ptr<Index> index_;
    std::vector<std::string> titles_;
    // ICU bucket number → section.
    std::vector<long> sectionOfBucket_;
};

}  // namespace ui
