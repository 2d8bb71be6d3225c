#pragma once
// The chat screen's rows: message rows and the time rows between them, the loaded messages
// (oldest first) and the time tag that decides where time rows go. A message gets a time row
// when it lies more than 60 s either way from the tag (or the tag is negative); the tag then
// becomes its time.
//
// Rows are built off the main thread from copies with a Cursor (the builder's view of the
// list) and applied to a VelkMessageRows on the main thread in one step. Neither touches
// views, the chat manager or queues; the time text and the model of a message come from the
// caller.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "chatkit/messages/IMessageModel.h"

class KQMessage;

class VelkMessageRows {
public:
    using Model = std::shared_ptr<IMessageModel>;
    using Message = std::shared_ptr<KQMessage>;
    using Messages = std::vector<Message>;
    // A row: a time text or a message model.
    using Row = std::variant<std::string, Model>;
    using Rows = std::vector<Row>;
    // The text of a time row (seconds since 1970); nullopt: the kit's clock-style text.
    using TimeText = std::function<std::optional<std::string>(double)>;
    // The model of a message; null: the message gets no row.
    using ModelFor = std::function<Model(const Message&)>;

    // Two messages further apart than this get a time row between them.
    static constexpr double kTimeRowGapSeconds = 60;

    // ---- building (any thread) -----------------------------------------------------------------
    // Whether a message at `timestamp` (ms) gets a time row after the tag (ms).
    static bool needsTimeRow(double tag, double timestamp);
    // The time row's text of a message time (ms).
    static std::string timeRowText(double timestamp, const TimeText& text);
    // The time rows and models of the messages in their order, from `tag` (advanced). Null
    // messages are skipped.
    static Rows format(const Messages& messages, double& tag, const TimeText& text, const ModelFor& modelFor);

    // What the builder knows of the list: the tag as the rows built so far leave it and the
    // oldest and newest timestamps loaded. Owned by the one builder, used by one thread at a time.
    struct Cursor {
        double tag = -1;
        std::optional<std::int64_t> oldest, newest;

        // The rows of a page as the loader hands it (oldest first, no nulls, not empty): an
        // older page (`older`), built from a fresh tag, or one that replaces the list, built
        // from the tag as it stands (its first message gets a time row only when due).
        Rows page(const Messages& page, bool older, const TimeText& text, const ModelFor& modelFor);
        // The rows of a message arriving or sent after those built so far.
        Rows arrival(const Message& message, const TimeText& text, const ModelFor& modelFor);
        // The rows of the messages again, from the current tag.
        Rows again(const Messages& messages, const TimeText& text, const ModelFor& modelFor);
    };

    // ---- the list (main thread) ----------------------------------------------------------------
    const Rows& rows() const { return rows_; }
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const Row& operator[](std::size_t row) const { return rows_[row]; }
    // The model of a row; null for a time row or a row out of range.
    Model modelAt(long row) const;
    // The loaded messages, oldest first.
    const Messages& messages() const { return messages_; }
    // Milliseconds; negative: the next message gets a time row.
    double timeTag() const { return tag_; }
    void resetTimeTag() { tag_ = -1; }

    // The row of the message's model.
    std::optional<long> rowOfMessageId(const std::string& messageId) const;

    // What an older page changed: the rows put in front and the messages it added.
    struct PageChange {
        long rowsInFront = 0;
        Messages added;
    };
    // An older page in front of the list. Messages already listed are left out with their
    // model rows and any time row that then leads no message; the list's top time row goes
    // when the page has a time row of the same text.
    PageChange prependPage(Messages page, Rows rows);
    // A page that replaces the list.
    void replaceWithPage(Messages page, Rows rows);
    // A message arriving or sent: listed at once, its rows come later with appendRows.
    void addMessage(const Message& message);
    // The rows of an added message and the tag they leave; false, and nothing changes, when
    // the message has a row already.
    bool appendRows(const Message& message, const Rows& rows, double tag);
    // All rows built again (the loaded messages stay).
    void resetRows(Rows rows, double tag);
    // Replaces the kit's own model (VelkMessageModel) of the message with `model`; the row
    // replaced, nullopt when there is none or `model` is null.
    std::optional<long> replaceModel(const std::string& messageId, const Model& model);
    // Removes a message row and its message; its time row goes too when it leads no other
    // message. The removed rows, ascending; none when `row` is not a message row.
    std::vector<long> removeRow(long row);
    void clear();

private:
    Messages messages_;
    Rows rows_;
    double tag_ = 0;
};
