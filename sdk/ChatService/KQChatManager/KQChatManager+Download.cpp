// KQChatManager: the download of received attachments from the service's file store: on
// demand (whole files or thumbnails) and automatically for image and video thumbnails and
// voice recordings, at most kMaxAutomaticDownloads messages at a time.
#include <cctype>
#include <filesystem>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/internal/KQDownloadFlights.h"
#include "ChatService/KQChatManager/internal/KQDownloadQueue.h"
#include "ChatService/KQChatManager/types/IKQFileMessageBody.h"
#include "ChatService/KQChatManager/types/KQImageMessageBody.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQVideoMessageBody.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/DNS/KQHostModel.h"
#include "Utility/IMCommon/XDHttpManager.h"
#include "Utility/database/DXDBManager.h"
#include "platform/foundation/FileIO.h"
#include "platform/net/HTTPRequest.h"

namespace {

namespace fs = std::filesystem;
using platform::Value;
using MessagePtr = std::shared_ptr<KQMessage>;
using BodyPtr = std::shared_ptr<IKQMessageBody>;

// These keys make up one task as built by task(). fetchFile and fetchTask read them back from the
// Value, so a key renamed in one place only would read as absent.
constexpr const char* kDownloadPath = "downloadPath";
constexpr const char* kSavePath = "savePath";
constexpr const char* kSecretKey = "secretKey";
constexpr const char* kServerThumbnail = "isThumbsGeneratedOnServer";

// The error_code overload keeps a missing or unreadable path from throwing: it simply counts as no
// file. A directory is no regular file, so it counts as absent too.
bool fileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// An unset path or secret becomes the empty string, so the checks below need only test for empty.
std::string text(const std::optional<std::string>& value) { return value.value_or(""); }

// One transfer as data: what to fetch, where to save it, and the optional secret and thumbnail
// ask. Paths are taken as given; whoever builds the task decides whether an empty one is allowed.
Value task(const std::string& remote, const std::string& save, const std::string& secret, bool serverThumbnail) {
    Value t{{kDownloadPath, remote}, {kSavePath, save}};
    // An empty secret is left out rather than stored empty. field() reads a missing key as empty,
    // so fetchTask sends no secret header in that case.
    if (!secret.empty()) t[kSecretKey] = secret;
    // The key is stored only when true, because fetchTask tests for its presence and not for its
    // value.
    if (serverThumbnail) t[kServerThumbnail] = true;
    return t;
}

// Reads a text field without throwing: a missing key, or a value that is not a string, gives the
// empty string.
std::string field(const Value& t, const char* key) {
    auto it = t.find(key);
    return it != t.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The remote path with its percent escapes removed (UTF-8 bytes).
std::string unescaped(const std::string& s) {
    // The value of one hex digit, or -1 for any other character, which is how the loop below tells
    // a real escape from a stray percent sign.
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Only a percent sign followed by two hex digits is an escape. In "100%" or "%zz" it is
        // copied as it stands. The bound i + 2 < size lets an escape end exactly at the last
        // character: "%41" has size 3, and 0 + 2 < 3 holds.
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            // For "%2F" this gives 2 * 16 + 15 = 47, the slash. The result is a byte and not a
            // character, so a multi-byte UTF-8 letter is put together over several rounds.
            out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
            // Skips the two digits; the loop's own increment passes the percent sign.
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Escapes what may not stand in a URL; the URL's own delimiters stay.
std::string escaped(const std::string& s) {
    // The percent sign is not in this set, so a literal one is written as "%25". An address that
    // already holds escapes must therefore go through unescaped() first, or its escapes would be
    // escaped again.
    static const std::string keep = "-._~:/?#[]@!$&'()*+,;=";
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // The loop variable is unsigned because std::isalnum must not be given a negative value, and
    // because the shift below needs the byte as 0 to 255.
    for (unsigned char c : s) {
        if (std::isalnum(c) || keep.find(static_cast<char>(c)) != std::string::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // High half first, then the low half: a space is 0x20, so it becomes "%20".
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

// Hands a result to the caller's completion on the queue it asked for, or on the main queue if it
// named none. The arguments are captured by value, since the block runs after this function has
// returned.
void submit(const KQChatManager::MessageCallback& completion, const KQChatManager::Queue& queue,
            const MessagePtr& message, const KQChatManager::ErrorPtr& error) {
    // A caller without a completion still gets its download; there is just nobody to tell.
    if (!completion) return;
    (queue ? queue : platform::DispatchQueue::main())->async([completion, message, error] { completion(message, error); });
}

KQChatManager::ErrorPtr error(std::int64_t code, const char* key) { return KQError::errorWithCodeAndKey(code, key); }

}  // namespace

// ---- addresses ---------------------------------------------------------------------------------

std::optional<std::string> KQChatManager::remoteUrlForMessageBody(const BodyPtr& body) {
    // A body that is no file body, or one without a remote path, has no address at all, which is
    // reported as nullopt rather than as an empty string.
    auto file = std::dynamic_pointer_cast<IKQFileMessageBody>(body);
    if (!file || !file->remotePath()) return std::nullopt;
    // Unescaping before escaping gives the same result for raw and for escaped input: "a b" and
    // "a%20b" both end as "a%20b".
    return escaped(unescaped(*file->remotePath()));
}

// Turns a message's remote path into the address to fetch, or refuses with KQErrorIllegalURI.
// fetchTask calls it before each transfer, and _downloadAttachmentsForMessage calls it earlier
// still, to refuse before anything is announced.
std::optional<std::string> KQChatManager::_downloadAddressForRemotePath(const std::string& remotePath,
                                                                        ErrorPtr* errorOut) {
    // All refusals go through here, so a nullopt result comes with an error whenever the caller
    // passed a place for one.
    auto refuse = [&]() -> std::optional<std::string> {
        if (errorOut) *errorOut = error(KQErrorIllegalURI, "KQErrorIllegalURI");
        return std::nullopt;
    };
    ErrorPtr hostError;
    auto host = KQConfigManager::shareManager()->getHostWithType(KQConfigManager::kServerTypeRest, &hostError);
    // Without a REST host there is nothing to check the path against, so the address is refused
    // instead of being used unchecked.
    if (!host || hostError) return refuse();
    // Only a URL on the REST host is fetched: the token and the share secret never reach
    // another host, and only the path travels.
    auto address = host->addressOnHost(remotePath);
    if (!address) return refuse();
    return address;
}

// ---- task lists ----------------------------------------------------------------------------------

std::vector<Value> KQChatManager::_downloadPathsForMessageBody(const BodyPtr& body, bool /*isEncryptedOnServer*/,
                                                               bool fullDownload) {
    // The task list for downloads on demand. Files already on disk are left out, so an empty list
    // means there is nothing to do, and _downloadMessage then reports success.
    std::vector<Value> tasks;
    auto file = std::dynamic_pointer_cast<IKQFileMessageBody>(body);
    if (!file) return tasks;
    if (fullDownload) {
        // The save path may be empty here, unlike in the thumbnail branches: the task is still
        // made, and _downloadMessage answers it with KQErrorAttachmentNotFound instead of passing
        // over it in silence.
        if (!text(file->remotePath()).empty() && !fileExists(text(file->localPath())))
            tasks.push_back(task(text(file->remotePath()), text(file->localPath()), text(file->secretKey()), false));
        return tasks;
    }
    if (auto image = std::dynamic_pointer_cast<KQImageMessageBody>(body)) {
        const std::string remote = text(image->thumbnailRemotePath()), local = text(image->thumbnailLocalPath());
        // A thumbnail without a remote or a local path yields no task, so asking for it is no
        // error.
        if (!remote.empty() && !local.empty() && !fileExists(local)) {
            const std::string secret = text(image->thumbnailSecretKey());
            // No thumbnail secret: the sender uploaded no thumbnail; the store makes one.
            tasks.push_back(secret.empty() ? task(remote, local, text(image->secretKey()), true)
                                           : task(remote, local, secret, false));
        }
    } else if (auto video = std::dynamic_pointer_cast<KQVideoMessageBody>(body)) {
        const std::string remote = text(video->thumbnailRemotePath()), local = text(video->thumbnailLocalPath());
        if (!remote.empty() && !local.empty() && !fileExists(local))
            tasks.push_back(task(remote, local, text(video->thumbnailSecretKey()), false));
    }
    return tasks;
}

// The task list for automatic downloads: thumbnails of images and videos, and whole voice
// recordings. Unlike the overload above it does not look at the disk, so its callers skip the
// files that are already there.
std::vector<Value> KQChatManager::_downloadPathsForMessageBody(const BodyPtr& body, bool isEncryptedOnServer) {
    std::vector<Value> tasks;
    if (!body) return tasks;
    switch (body->messageBodyType()) {
        case KQMessageBodyTypeImage:
            if (auto image = std::dynamic_pointer_cast<KQImageMessageBody>(body)) {
                const std::string remote = text(image->thumbnailRemotePath()), local = text(image->thumbnailLocalPath());
                if (remote.empty() || local.empty()) break;
                // Here the message's encryption flag decides, not the presence of a thumbnail
                // secret as in the overload above. The plain case fetches with the image's own
                // secret and asks the store for a thumbnail.
                if (isEncryptedOnServer) tasks.push_back(task(remote, local, text(image->thumbnailSecretKey()), false));
                else tasks.push_back(task(remote, local, text(image->secretKey()), true));
            }
            break;
        case KQMessageBodyTypeVideo:
            if (auto video = std::dynamic_pointer_cast<KQVideoMessageBody>(body)) {
                const std::string remote = text(video->thumbnailRemotePath()), local = text(video->thumbnailLocalPath());
                if (!remote.empty() && !local.empty())
                    tasks.push_back(task(remote, local, text(video->thumbnailSecretKey()), false));
            }
            break;
        // A voice recording has no thumbnail, so the file itself is fetched, with the file's own
        // path and secret.
        case KQMessageBodyTypeVoice:
            if (auto voice = std::dynamic_pointer_cast<IKQFileMessageBody>(body)) {
                const std::string remote = text(voice->remotePath()), local = text(voice->localPath());
                if (!remote.empty() && !local.empty()) tasks.push_back(task(remote, local, text(voice->secretKey()), false));
            }
            break;
        default: break;
    }
    return tasks;
}

// ---- one transfer ------------------------------------------------------------------------------

namespace {

using Flights = KQDownloadFlights;

// Where an enciphered file is fetched before it is deciphered into its save path.
std::string cipherPath(const std::string& save) { return save + ".cipher"; }

// GET of one task into `into` with the REST token, its secret and the thumbnail ask.
KQChatManager::ErrorPtr fetchTask(KQChatManager& chat, const Value& t, const std::string& into, const std::string& token,
                                  const XDHttpManager::ProgressHandler& progress) {
    KQChatManager::ErrorPtr failure;
    const std::string remote = field(t, kDownloadPath);
    // The address is resolved before any header is built, so a refused path ends here and the
    // token and secret are put into no request.
    auto address = chat._downloadAddressForRemotePath(remote, &failure);
    if (!address) return failure;
    Value headers = Value::object();
    // An empty token or secret sends no header at all, rather than an empty one.
    if (!token.empty()) headers["Authorization"] = token;
    if (!field(t, kSecretKey).empty()) headers["share-secret"] = field(t, kSecretKey);
    if (t.contains(kServerThumbnail)) headers["thumbnail"] = "true";
    std::error_code ec;
    // The folder may not exist yet. A failure to create it is not examined here; the error
    // returned is the one the transfer itself sets.
    fs::create_directories(fs::path(into).parent_path(), ec);
    XDHttpManager::shareManager()->downloadWithFullPath(*address, into, headers, Value::object(), -1, progress,
                                                        nullptr, &failure);
    return failure;
}

// One task's file, whole and plain at its save path, or the reason it is not. Runs as the only
// transfer into that path: a file found there was completed by an earlier transfer.
Flights::Outcome fetchFile(KQChatManager& chat, const Value& t, const std::string& token, const MessagePtr& message,
                           const Flights::Progress& progress) {
    const std::string save = field(t, kSavePath);
    // This check has to be made inside the flight: a caller may have planned its task before
    // another transfer into the same path finished. Finding the file now saves a second fetch.
    if (fileExists(save)) return {Flights::Result::Present, nullptr};
    const bool enciphered = message->isEncryptedOnServer();
    // The transfer (and its resumable partial file) of an enciphered file stays beside the path.
    const std::string into = enciphered ? cipherPath(save) : save;
    // Enciphered bytes go to the side path, so a file found at the save path is not mistaken for a
    // deciphered one while the transfer is still going on.
    if (auto failure = fetchTask(chat, t, into, token, progress)) return {Flights::Result::Failed, failure};
    std::error_code ec;
    // The size is read from disk after the transfer. The non-throwing form reports a missing file
    // through ec, which is treated like an empty reply.
    const auto size = fs::file_size(into, ec);
    if (ec || size == 0) {
        if (enciphered) fs::remove(into, ec);
        return {Flights::Result::Empty, nullptr};
    }
    if (!enciphered) return {Flights::Result::Written, nullptr};
    auto saved = platform::readFileData(into);
    auto cryptor = chat.chatCryptor();
    // The file is read whole into memory and deciphered in one go. A failed read, a missing
    // cryptor and a failed decryption all leave plain empty, and so end as Undecipherable.
    auto plain = saved && cryptor ? cryptor->decryptData(*saved, {message}) : std::nullopt;
    // The atomic write keeps a half-written file from appearing at the save path, where fileExists
    // would take it for a finished download.
    const bool written = plain && platform::writeFileAtomically(save, *plain, 0644);
    // The cipher file goes whether or not deciphering worked, so the next attempt starts from a
    // fresh fetch and not from bytes that failed before.
    fs::remove(into, ec);
    return {written ? Flights::Result::Written : Flights::Result::Undecipherable, nullptr};
}

}  // namespace

// Fetches the files of a message one after another and stops at the first failure. Files fetched
// before that stay on disk, and since the task list skips what exists, a second call continues
// with the rest. It touches no status; fetchMessage does that around it.
KQChatManager::ErrorPtr KQChatManager::_downloadMessage(const MessagePtr& message, const std::string& token,
                                                        bool fullDownload, const Progress& progress) {
    for (const auto& body : message->messageBodies()) {
        for (const auto& t : _downloadPathsForMessageBody(body, message->isEncryptedOnServer(), fullDownload)) {
            const std::string save = field(t, kSavePath);
            if (field(t, kDownloadPath).empty() || save.empty())
                return error(KQErrorAttachmentNotFound, "KQErrorAttachmentNotFound");
            // With 50 of 200 bytes received this reports 0.25. A total of 0 is reported as 0
            // rather than divided by.
            auto onProgress = [&](std::uint64_t received, std::uint64_t total) {
                if (progress)
                    progress->setProgress(total == 0 ? 0.0f : static_cast<float>(double(received) / double(total)),
                                          message, body);
            };
            // The flight is keyed by the save path, since fetchFile relies on being the only
            // transfer into it. The lambdas capture by reference, so run must be done with them
            // before it returns.
            const auto outcome = downloadFlights_->run(
                save, onProgress, [&](const Flights::Progress& report) { return fetchFile(*this, t, token, message, report); });
            const bool failed = outcome.result == Flights::Result::Failed;
            // Any outcome but Failed reports 1, also Present, so a file that another transfer
            // brought still ends with full progress.
            if (progress) progress->setProgress(failed ? 0.0f : 1.0f, message, body);
            if (failed) return outcome.error;
            // An empty reply, or a file that does not decipher, is no attachment: the fetch failed.
            if (outcome.result == Flights::Result::Empty || outcome.result == Flights::Result::Undecipherable)
                return error(KQErrorAttachmentDownloadFailure, "KQErrorAttachmentDownloadFailure");
        }
    }
    return nullptr;
}

// The automatic counterpart of _downloadMessage for one body: no progress, and only a failed
// transfer is returned as an error. Other outcomes pass, and the caller judges them by the files
// on disk.
KQChatManager::ErrorPtr KQChatManager::_downloadMessageBody(const BodyPtr& body, bool isEncryptedOnServer,
                                                            const std::string& token, const MessagePtr& message) {
    for (const auto& t : _downloadPathsForMessageBody(body, isEncryptedOnServer)) {
        const std::string save = field(t, kSavePath);
        // A file already here (fetched and deciphered on demand) is the member's: not again.
        if (fileExists(save)) continue;
        // The same flights serve downloads on demand, so an automatic fetch and a user's request
        // for the same save path are coordinated through one object.
        const auto outcome =
            downloadFlights_->run(save, nullptr, [&](const Flights::Progress&) { return fetchFile(*this, t, token, message, nullptr); });
        // A file that is missing afterwards (it did not decipher) fails the download once all
        // bodies are fetched.
        if (outcome.result == Flights::Result::Failed) return outcome.error;
    }
    return nullptr;
}

// Deciphers a file in place and returns the path it was given in every case, so the result does
// not tell whether deciphering worked. A path without a file is left alone.
std::string KQChatManager::_decryptFile(const std::string& path, const MessagePtr& message) {
    if (!fileExists(path)) return path;
    auto cipher = platform::readFileData(path);
    auto cryptor = chatCryptor();
    auto plain = cipher && cryptor ? cryptor->decryptData(*cipher, {message}) : std::nullopt;
    std::error_code ec;
    // The whole cipher text is in memory by now. Removing the file first means that enciphered
    // bytes do not stay at the path if deciphering failed.
    fs::remove(path, ec);
    if (plain) platform::writeFileAtomically(path, *plain, 0644);
    return path;
}

// ---- statuses ------------------------------------------------------------------------------------

void KQChatManager::saveMessageDownloadStatus(const MessagePtr& message, bool fullDownload,
                                              KQAttachmentDownloadStatus status) {
    if (!message) return;
    for (const auto& body : message->messageBodies()) {
        // Image and video are tested before the general file type: _downloadPathsForMessageBody
        // shows that they pass as file bodies too, and the last branch would set the attachment
        // status where the thumbnail status is meant.
        if (auto image = std::dynamic_pointer_cast<KQImageMessageBody>(body)) {
            fullDownload ? image->setAttachmentDownloadStatus(status) : image->setThumbnailDownloadStatus(status);
        } else if (auto video = std::dynamic_pointer_cast<KQVideoMessageBody>(body)) {
            fullDownload ? video->setAttachmentDownloadStatus(status) : video->setThumbnailDownloadStatus(status);
        } else if (auto file = std::dynamic_pointer_cast<IKQFileMessageBody>(body)) {
            file->setAttachmentDownloadStatus(status);
        }
    }
    // The running state is kept in memory only. Final states are written to the database, so a
    // download cut short by the end of the process is not stored as still running.
    if (status != KQAttachmentDownloading)
        DXDBManager::sharedInstance()->updateMessageForID(message->messageId().value_or(""), message->messageBodies());
}

// ---- on demand -------------------------------------------------------------------------------------

std::shared_ptr<KQMessage> KQChatManager::fetchMessage(const MessagePtr& message, bool fullDownload,
                                                       const Progress& progress, ErrorPtr* errorOut) {
    // Nothing to fetch is not a failure: the caller's error is cleared and the message is handed
    // back as it came, with no status change.
    if (!message || message->messageBodies().empty()) {
        if (errorOut) *errorOut = nullptr;
        return message;
    }
    // Blocks until the transfers are over, so the asynchronous forms call it on a global queue.
    // The status is set before and after the work, and a null failure is what counts as success.
    saveMessageDownloadStatus(message, fullDownload, KQAttachmentDownloading);
    auto failure = _downloadMessage(message, KQConfigManager::shareManager()->restToken(), fullDownload, progress);
    saveMessageDownloadStatus(message, fullDownload, failure ? KQAttachmentDownloadFailed : KQAttachmentDownloadSucceeded);
    if (errorOut) *errorOut = failure;
    return message;
}

std::shared_ptr<KQMessage> KQChatManager::fetchMessage(const MessagePtr& message, const Progress& progress,
                                                       ErrorPtr* errorOut) {
    return fetchMessage(message, true, progress, errorOut);
}

std::shared_ptr<KQMessage> KQChatManager::fetchMessageThumbnail(const MessagePtr& message, const Progress& progress,
                                                                ErrorPtr* errorOut) {
    return fetchMessage(message, false, progress, errorOut);
}

// The delegate form: the outcome goes to all chat delegates. Capturing self keeps the manager
// alive until the download has been reported.
void KQChatManager::asyncFetchMessage(const MessagePtr& message, const Progress& progress) {
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self, message, progress] {
        ErrorPtr failure;
        auto fetched = self->fetchMessage(message, progress, &failure);
        self->delegates_->invoke([fetched, failure](KQChatManagerDelegate& d) { d.didFetchMessage(fetched, failure); });
    });
}

// The completion form: the outcome goes to this caller only, through submit, and the delegates are
// not told.
void KQChatManager::asyncFetchMessage(const MessagePtr& message, const Progress& progress,
                                      MessageCallback completion, Queue queue) {
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self, message, progress, completion, queue] {
        ErrorPtr failure;
        auto fetched = self->fetchMessage(message, progress, &failure);
        submit(completion, queue, fetched, failure);
    });
}

void KQChatManager::asyncFetchMessageThumbnail(const MessagePtr& message, const Progress& progress) {
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self, message, progress] {
        ErrorPtr failure;
        self->fetchMessageThumbnail(message, progress, &failure);
        self->delegates_->invoke(
            [message, failure](KQChatManagerDelegate& d) { d.didFetchMessageThumbnail(message, failure); });
    });
}

void KQChatManager::asyncFetchMessageThumbnail(const MessagePtr& message, const Progress& progress,
                                               MessageCallback completion, Queue queue) {
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self, message, progress, completion, queue] {
        ErrorPtr failure;
        auto fetched = self->fetchMessageThumbnail(message, progress, &failure);
        submit(completion, queue, fetched, failure);
    });
}

// ---- automatic -------------------------------------------------------------------------------------

void KQChatManager::addMessageToDownloadQueue(const MessagePtr& message) {
    if (!message) return;
    // True from add means that a slot was free and the caller must start the download itself.
    // Otherwise the message waits until a finished download calls _downloadNextMessageAttachment.
    if (downloadQueue_->add(message)) asyncFetchAttachmentForMessage(message);
}

std::vector<std::shared_ptr<KQMessage>> KQChatManager::willDownloadMessages() const {
    return downloadQueue_->waiting();
}

std::size_t KQChatManager::downloadingMessageCount() const {
    return downloadQueue_->downloadingCount();
}

void KQChatManager::_removeMessageFromDownloadingQueue(const MessagePtr& message) {
    downloadQueue_->finished(message);
}

// Starts at most one waiting message. Each finished download calls it once, so one slot given back
// leads to at most one new start.
void KQChatManager::_downloadNextMessageAttachment() {
    if (auto next = downloadQueue_->takeNext()) asyncFetchAttachmentForMessage(next);
}

// Runs an automatic download in three passes: check all addresses, fetch body by body, then look
// on disk for each expected file. performFullDownload only selects which status field is written;
// the task list is the same either way.
KQChatManager::ErrorPtr KQChatManager::_downloadAttachmentsForMessage(const MessagePtr& message,
                                                                      bool performFullDownload) {
    if (!message || message->messageBodies().empty()) return nullptr;
    // An address that is refused fails the download before it is announced: the member hears
    // the refusal only.
    for (const auto& body : message->messageBodies())
        for (const auto& t : _downloadPathsForMessageBody(body, message->isEncryptedOnServer())) {
            // A file that is already here needs no address, so a bad remote path does not fail a
            // message whose files are complete.
            if (fileExists(field(t, kSavePath))) continue;
            ErrorPtr refused;
            if (!_downloadAddressForRemotePath(field(t, kDownloadPath), &refused)) {
                saveMessageDownloadStatus(message, performFullDownload, KQAttachmentDownloadFailed);
                return refused ? refused : error(KQErrorIllegalURI, "KQErrorIllegalURI");
            }
        }
    // Announced only after all addresses have passed. From here on the delegates have seen the
    // download begin, and asyncFetchAttachmentForMessage tells them how it ended.
    saveMessageDownloadStatus(message, performFullDownload, KQAttachmentDownloading);
    delegates_->invoke([message](KQChatManagerDelegate& d) { d.didMessageAttachmentsStatusChanged(message, nullptr); });
    const std::string token = KQConfigManager::shareManager()->restToken();
    for (const auto& body : message->messageBodies()) {
        if (auto failure = _downloadMessageBody(body, message->isEncryptedOnServer(), token, message)) {
            saveMessageDownloadStatus(message, performFullDownload, KQAttachmentDownloadFailed);
            return failure;
        }
    }
    for (const auto& body : message->messageBodies()) {
        // Success is judged by the file on disk and not by the transfer's outcome. That is how a
        // file that did not decipher, which _downloadMessageBody lets pass, still fails the
        // message.
        std::string fetched;
        if (auto image = std::dynamic_pointer_cast<KQImageMessageBody>(body)) fetched = text(image->thumbnailLocalPath());
        else if (auto video = std::dynamic_pointer_cast<KQVideoMessageBody>(body)) fetched = text(video->thumbnailLocalPath());
        else if (auto file = std::dynamic_pointer_cast<IKQFileMessageBody>(body)) fetched = text(file->localPath());
        else continue;  // bodies without files are not checked
        if (!fileExists(fetched)) {
            saveMessageDownloadStatus(message, performFullDownload, KQAttachmentDownloadFailed);
            return error(KQErrorAttachmentNotFound, "KQErrorAttachmentNotFound");
        }
    }
    saveMessageDownloadStatus(message, performFullDownload, KQAttachmentDownloadSucceeded);
    return nullptr;
}

// Runs one message that already holds a slot in the download queue. The message must have come
// from add or takeNext, because the slot is given back at the end.
void KQChatManager::asyncFetchAttachmentForMessage(const MessagePtr& message) {
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self, message] {
        auto failure = self->_downloadAttachmentsForMessage(message, false);
        if (failure) {
            self->delegates_->invoke(
                [message, failure](KQChatManagerDelegate& d) { d.didMessageAttachmentsStatusChanged(message, failure); });
        } else if (message) {
            self->delegates_->invoke([message](KQChatManagerDelegate& d) {
                d.didFetchingMessageAttachments(message, 1.0f);
                d.didMessageAttachmentsStatusChanged(message, nullptr);
            });
        }
        // Reached after success and failure alike. The slot has to be given back before the next
        // message is taken, or the queue would still count this one as downloading and could hold
        // the next back.
        self->_removeMessageFromDownloadingQueue(message);
        self->_downloadNextMessageAttachment();
    });
}
