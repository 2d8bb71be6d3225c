/*
 * Turns messages into time rows and message rows, and keeps the shown list of rows in step with
 * the loaded messages. The building half (format and the Cursor methods) works on what it is
 * handed and threads a tag from message to message; the rows it returns are then given to
 * prependPage, replaceWithPage, appendRows or resetRows. After a page the list takes its tag from
 * the newest loaded message, while appendRows and resetRows store the tag the builder ended with.
 * Cursor and list each hold a tag of their own, so rows built from a cursor must be applied in the
 * order they were built.
 */
#include "chatkit/messages/VelkMessageRows.h"

#include <algorithm>
#include <set>

#include "ChatService/KQChatManager/types/KQMessage.h"
#include "chatkit/messages/VelkMessageModel.h"
#include "chatkit/util/NSDate+Category.h"

namespace {

bool isTimeRow(const VelkMessageRows::Row& row) { return std::holds_alternative<std::string>(row); }

}  // namespace

// ---- building ----------------------------------------------------------------------------------

bool VelkMessageRows::needsTimeRow(double tag, double timestamp) {
    // Times are in milliseconds and the gap in seconds. With the tag at 100000, a message at
    // 160000 gives -60 and no time row; one at 161000 gives -61 and gets one.
    const double gap = (tag - timestamp) / 1000.0;
    return gap < -kTimeRowGapSeconds || tag < 0 || gap > kTimeRowGapSeconds;
}

// The callback takes seconds, the kit's formatter milliseconds. An unset callback or a nullopt
// answer falls back to the kit's text; an empty string is an answer and stays.
std::string VelkMessageRows::timeRowText(double timestamp, const TimeText& text) {
    std::optional<std::string> answered;
    if (text) answered = text(timestamp / 1000.0);
    return answered ? *answered
                    : chatkit::formattedTime(chatkit::dateWithTimeIntervalInMilliSecondSince1970(timestamp));
}

VelkMessageRows::Rows VelkMessageRows::format(const Messages& messages, double& tag, const TimeText& text,
                                              const ModelFor& modelFor) {
    Rows rows;
    for (const auto& message : messages) {
        if (!message) continue;
        const double ts = static_cast<double>(message->timestamp());
        if (needsTimeRow(tag, ts)) {
            rows.emplace_back(timeRowText(ts, text));
            // The tag moves only with a time row, so gaps are measured from the last time row and
            // not from the previous message. From a tag of -1, messages at 100 s, 140 s and 180 s
            // get time rows at 100 and at 180, which lies 80 s from the tag.
            tag = ts;
        }
        if (auto model = modelFor ? modelFor(message) : nullptr) rows.emplace_back(std::move(model));
    }
    return rows;
}

VelkMessageRows::Rows VelkMessageRows::Cursor::page(const Messages& page, bool older, const TimeText& text,
                                                    const ModelFor& modelFor) {
    // An older page comes after a pull-down, which starts the tag afresh; a replacing page
    // goes on from the tag as the list left it.
    double pageTag = older ? -1 : tag;
    Rows rows = format(page, pageTag, text, modelFor);
    oldest = page.front()->timestamp();
    if (!older || !newest) newest = page.back()->timestamp();
    // The next arrival goes below the newest message, so the tag must not stay at the end of an
    // older page. With newest at 500000 and an older page ending at 200000, the tag becomes
    // 500000.
    tag = static_cast<double>(*newest);
    return rows;
}

VelkMessageRows::Rows VelkMessageRows::Cursor::arrival(const Message& message, const TimeText& text,
                                                       const ModelFor& modelFor) {
    // The cursor's own tag goes in by reference and moves along with a time row. The message must
    // not be null: its timestamp is read below.
    Rows rows = format({message}, tag, text, modelFor);
    newest = message->timestamp();
    if (!oldest) oldest = message->timestamp();
    return rows;
}

VelkMessageRows::Rows VelkMessageRows::Cursor::again(const Messages& messages, const TimeText& text,
                                                     const ModelFor& modelFor) {
    return format(messages, tag, text, modelFor);
}

// ---- the list ----------------------------------------------------------------------------------

VelkMessageRows::Model VelkMessageRows::modelAt(long row) const {
    if (row < 0 || row >= long(rows_.size())) return nullptr;
    const auto* model = std::get_if<Model>(&rows_[std::size_t(row)]);
    return model ? *model : nullptr;
}

std::optional<long> VelkMessageRows::rowOfMessageId(const std::string& messageId) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const auto* row = std::get_if<Model>(&rows_[i]);
        if (row && *row && (*row)->messageId() == messageId) return long(i);
    }
    return std::nullopt;
}

VelkMessageRows::PageChange VelkMessageRows::prependPage(Messages page, Rows rows) {
    // Messages the list shows already keep their rows where they are.
    std::set<std::string> listed;
    for (const auto& row : rows_)
        if (const auto* model = std::get_if<Model>(&row); model && *model) listed.insert((*model)->messageId());
    // A message without an id cannot be recognised as listed, so it stays in the page along with
    // its row.
    auto shown = [&](const std::string& id) { return !id.empty() && listed.count(id) != 0; };
    if (!listed.empty()) {
        page.erase(std::remove_if(page.begin(), page.end(),
                                  [&](const Message& m) { return shown(m->messageId().value_or("")); }),
                   page.end());
        Rows kept;
        for (auto& row : rows) {
            const auto* model = std::get_if<Model>(&row);
            if (model && *model && shown((*model)->messageId())) continue;
            // A time row is kept only when a message row follows before the next time row.
            if (!kept.empty() && isTimeRow(kept.back()) && isTimeRow(row)) kept.pop_back();
            kept.push_back(std::move(row));
        }
        // The loop drops a time row when the next one comes, so a last one with no message after
        // it is left for here: T1 A T2 B with B listed ends as T1 A.
        if (!kept.empty() && isTimeRow(kept.back())) kept.pop_back();
        rows = std::move(kept);
    }

    messages_.insert(messages_.begin(), page.begin(), page.end());
    if (!rows_.empty() && isTimeRow(rows_.front())) {
        const auto& top = std::get<std::string>(rows_.front());
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            if (isTimeRow(*it) && std::get<std::string>(*it) == top) {
                // The text compared lives in the row erased here, so the search must end at once.
                rows_.erase(rows_.begin());
                break;
            }
        }
    }
    // Counts the rows put in front, not the time row that may have left the old top: 3 rows in
    // front of 5 make 8, or 7 when that one went.
    const long inFront = long(rows.size());
    rows_.insert(rows_.begin(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    if (!messages_.empty()) tag_ = static_cast<double>(messages_.back()->timestamp());
    return {inFront, std::move(page)};
}

void VelkMessageRows::replaceWithPage(Messages page, Rows rows) {
    messages_ = std::move(page);
    rows_ = std::move(rows);
    if (!messages_.empty()) tag_ = static_cast<double>(messages_.back()->timestamp());
}

void VelkMessageRows::addMessage(const Message& message) {
    if (message) messages_.push_back(message);
}

bool VelkMessageRows::appendRows(const Message& message, const Rows& rows, double tag) {
    // A replacing page applied in between may list the message already.
    const auto id = message ? message->messageId().value_or("") : std::string();
    // Refusing leaves the tag alone too. A message without an id cannot be looked up and is
    // appended.
    if (!id.empty() && rowOfMessageId(id)) return false;
    rows_.insert(rows_.end(), rows.begin(), rows.end());
    tag_ = tag;
    return true;
}

void VelkMessageRows::resetRows(Rows rows, double tag) {
    rows_ = std::move(rows);
    tag_ = tag;
}

std::optional<long> VelkMessageRows::replaceModel(const std::string& messageId, const Model& model) {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const auto* row = std::get_if<Model>(&rows_[i]);
        // Rows with a model of another class are passed over even when the id matches. The cast
        // gives null for a null model, so the id is read from a real one.
        if (!row || !std::dynamic_pointer_cast<VelkMessageModel>(*row) || (*row)->messageId() != messageId) continue;
        if (!model) return std::nullopt;
        rows_[i] = model;
        return long(i);
    }
    return std::nullopt;
}

std::vector<long> VelkMessageRows::removeRow(long r) {
    const auto model = modelAt(r);
    if (!model) return {};
    const auto message = model->message();
    // Matches by pointer, so it takes out the very message object the model holds, not one with an
    // equal id.
    messages_.erase(std::remove(messages_.begin(), messages_.end(), message), messages_.end());
    std::vector<long> gone{r};
    const bool timeAbove = r > 0 && isTimeRow(rows_[std::size_t(r - 1)]);
    const bool timeOrEndBelow = r + 1 >= long(rows_.size()) || isTimeRow(rows_[std::size_t(r + 1)]);
    // In T1 A T2 B, removing A at row 1 returns 0 and 1, as T1 would lead nothing. In T1 A B it
    // returns 1 alone, since T1 still leads B.
    if (timeAbove && timeOrEndBelow) gone.insert(gone.begin(), r - 1);
    // Erases from the highest row down, so the lower index still points at its row.
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) rows_.erase(rows_.begin() + *it);
    return gone;
}

void VelkMessageRows::clear() {
    messages_.clear();
    rows_.clear();
    tag_ = -1;
}
