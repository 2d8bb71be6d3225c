// File bodies: {"type":"file","url","filename","secret","file_length"} on the wire; stored with
// the local path, the length and the download state.
#include "ChatService/KQChatManager/internal/DirectoryUtils.h"
#include "ChatService/KQChatManager/internal/KQBodyCodecParts.h"
#include "ChatService/KQChatManager/types/KQChatFile.h"
#include "ChatService/KQChatManager/types/KQFileMessageBody.h"

using platform::Value;
namespace J = KQModelJSON;
namespace P = KQBodyCodecParts;

namespace {

// Wraps a KQChatFile in a body and writes it in two dictionary forms whose keys differ, so each
// reader must stay matched with its own writer: fromWire with wire, fromStored with stored.
class FileCodec final : public KQMessageBodyCodecFor<KQFileMessageBody> {
public:
    KQMessageBodyType type() const override { return KQMessageBodyTypeFile; }
    std::string_view wireTag() const override { return "file"; }

    std::shared_ptr<IKQMessageBody> fromWire(const Value& d, const std::string& chatter) const override {
        auto url = J::stringValue(d, "url");
        auto object = KQChatFile::initWithFile(J::kPlaceholderFilePath, J::stringValue(d, "filename"));
        if (url) {
            // The local name comes from the url, not from the filename sent: a url ending in /abc
            // names the file abc in the chatter's folder. Without a url, or when fileInFolder
            // yields nothing, no local path is set here.
            if (auto path = P::fileInFolder(DirectoryUtils::chatFileDirForChatter(chatter), J::lastPathComponent(*url)))
                object->setLocalPath(path);
        }
        object->setFileLength(J::integerValue(d, "file_length"));
        auto body = KQFileMessageBody::initWithChatObject(object);
        // This method sets no remote path, secret or download state itself; the shared helper gets
        // the body, the dictionary and the url once the file object is complete.
        P::finishReceivedAttachment(*body, d, url);
        return body;
    }
    std::shared_ptr<IKQMessageBody> fromStored(const Value& d) const override {
        auto object = KQChatFile::initWithFile(J::kPlaceholderFilePath, J::stringValue(d, "filename"));
        auto body = KQFileMessageBody::initWithChatObject(object);
        body->setLocalPath(J::stringValue(d, "localPath"));
        body->setRemotePath(J::stringValue(d, "url"));
        // The row uses the key length where the wire uses file_length; swapping them would lose
        // the size on reading.
        body->setFileLength(J::integerValue(d, "length"));
        // A row without a secret gives the body an empty string, not an absent value.
        body->setSecretKey(J::stringValue(d, "secret").value_or(""));
        body->setAttachmentDownloadStatus(P::status(d, "attachmentDownloadStatus"));
        object->setMessageBody(body);
        return body;
    }

protected:
    Value wire(const KQFileMessageBody& body) const override {
        Value o = Value::object();
        o["type"] = "file";
        P::putIfSet(o, "url", body.remotePath());
        P::putIfSet(o, "filename", body.displayName());
        // Uses putIfNotEmpty where the url and filename use putIfSet, because a body loaded from a
        // row can carry a secret that is set but empty.
        P::putIfNotEmpty(o, "secret", body.secretKey());
        o["file_length"] = body.fileLength();
        return o;
    }
    Value stored(const KQFileMessageBody& body) const override {
        Value o = P::typed(KQMessageBodyTypeFile);
        P::putIfSet(o, "url", body.remotePath());
        P::putIfSet(o, "filename", body.displayName());
        P::putIfSet(o, "localPath", body.localPath());
        P::putIfSet(o, "secret", body.secretKey());
        o["length"] = body.fileLength();
        // Stored as the enum's number, so renumbering the states would change the meaning of rows
        // already written.
        o["attachmentDownloadStatus"] = std::uint64_t(body.attachmentDownloadStatus());
        return o;
    }
};

}  // namespace

const KQMessageBodyCodec& KQBodyCodecParts::fileCodec() {
    // Built once on the first call, even when several threads arrive together, and kept until the
    // process ends, so the returned reference stays valid.
    static const FileCodec codec;
    return codec;
}
