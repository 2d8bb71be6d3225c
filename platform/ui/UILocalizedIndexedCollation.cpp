/*
 * Sorts strings into lettered sections by asking ICU for a bucket and translating the bucket
 * number into a section number. The constructor builds both the titles and the translation table,
 * which do not change afterwards, so lookups only read. Instances are cached per locale
 * identifier.
 */
#include "platform/ui/UILocalizedIndexedCollation.h"

#include <unicode/alphaindex.h>

#include <map>
#include <mutex>

#include "platform/i18n/Locale.h"

namespace ui {

namespace {
constexpr const char* kOverflowTitle = "#";

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}
}  // namespace

struct UILocalizedIndexedCollation::Index {
    std::unique_ptr<icu::AlphabeticIndex::ImmutableIndex> immutable;
};

UILocalizedIndexedCollation::UILocalizedIndexedCollation(std::string localeIdentifier) : index_(std::make_unique<Index>()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::AlphabeticIndex builder(icu::Locale::createCanonical(localeIdentifier.c_str()), status);
    if (U_SUCCESS(status)) index_->immutable.reset(builder.buildImmutableIndex(status));
    // A failed build leaves no index. The collation still works, with "#" as its sole section.
    if (U_FAILURE(status)) index_->immutable.reset();
    long overflow = -1;
    if (index_->immutable) {
        const int32_t buckets = index_->immutable->getBucketCount();
        // -1 marks buckets that have no letter of their own until the overflow section's number is
        // known.
        sectionOfBucket_.assign(std::size_t(buckets), -1);
        for (int32_t b = 0; b < buckets; ++b) {
            const icu::AlphabeticIndex::Bucket* bucket = index_->immutable->getBucket(b);
            // ICU also has underflow, inflow and overflow buckets around the letters; these get no
            // title here.
            if (bucket && bucket->getLabelType() == U_ALPHAINDEX_NORMAL) {
                // The title's position is taken before it is pushed. With an underflow bucket 0
                // and "A" in bucket 1, bucket 1 maps to section 0.
                sectionOfBucket_[std::size_t(b)] = long(titles_.size());
                titles_.push_back(utf8(bucket->getLabel()));
            }
        }
    }
    // "#" comes last, so its number equals the count of letters: 26 letters give section 26. The
    // loop below sends every unlettered bucket there.
    overflow = long(titles_.size());
    titles_.push_back(kOverflowTitle);
    for (auto& s : sectionOfBucket_)
        if (s < 0) s = overflow;
}

UILocalizedIndexedCollation::~UILocalizedIndexedCollation() = default;

std::shared_ptr<UILocalizedIndexedCollation> UILocalizedIndexedCollation::currentCollation() {
    return collationForLocale(platform::Locale::current().identifier());
}

std::shared_ptr<UILocalizedIndexedCollation> UILocalizedIndexedCollation::collationForLocale(const std::string& id) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<UILocalizedIndexedCollation>> made;
    std::lock_guard lock(mutex);
    // A new identifier inserts a null entry, filled on the next line. The lock is held throughout,
    // so two callers cannot build the same locale twice.
    auto& collation = made[id];
    if (!collation) collation = std::make_shared<UILocalizedIndexedCollation>(id);
    return collation;
}

long UILocalizedIndexedCollation::sectionForString(const std::string& text) const {
    // The constructor always adds "#", so the list is never empty and this index is valid.
    const long overflow = long(titles_.size()) - 1;
    if (!index_->immutable) return overflow;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t bucket = index_->immutable->getBucketIndex(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status) || bucket < 0 || std::size_t(bucket) >= sectionOfBucket_.size()) return overflow;
    return sectionOfBucket_[std::size_t(bucket)];
}

}  // namespace ui
