// Image bodies: {"type":"img","url","filename","thumb_secret","secret","thumb","size",
// "file_length"} on the wire; stored with the image's and the thumbnail's files, sizes, lengths
// and download states.
#include "ChatService/KQChatManager/internal/DirectoryUtils.h"
#include "ChatService/KQChatManager/internal/KQBodyCodecParts.h"
#include "ChatService/KQChatManager/types/KQChatImage.h"
#include "ChatService/KQChatManager/types/KQImageMessageBody.h"
#include "ChatService/KQChatManager/types/KQMessage.h"

using platform::Value;
namespace J = KQModelJSON;
namespace P = KQBodyCodecParts;

namespace {

// Translates an image body between three forms: the wire object, the stored object and the body in
// memory. fromWire() has to work out what the sender leaves out, such as local paths and the
// thumbnail's size, while fromStored() reads back what stored() saved. The key names differ
// between wire and storage, so the two pairs of methods cannot be mixed.
class ImageCodec final : public KQMessageBodyCodecFor<KQImageMessageBody> {
public:
    KQMessageBodyType type() const override { return KQMessageBodyTypeImage; }
    std::string_view wireTag() const override { return "img"; }

    std::shared_ptr<IKQMessageBody> fromWire(const Value& d, const std::string& chatter) const override {
        auto url = J::stringValue(d, "url");
        auto displayName = J::stringValue(d, "filename");
        const auto folder = DirectoryUtils::chatImageDirForChatter(chatter);
        const std::string imageName = url ? J::lastPathComponent(*url) : "";

        // The image starts on the placeholder path and gets a local path only when fileInFolder
        // yields one for the name taken from the URL.
        auto image = KQChatImage::initWithFile(J::kPlaceholderFilePath, displayName);
        if (auto path = P::fileInFolder(folder, imageName)) image->setLocalPath(path);
        image->setFileLength(J::integerValue(d, "file_length"));
        const platform::CGSize size = P::readSize(d, "size");
        image->setSize(size);

        // Without a "thumb" entry the full image's URL serves as the thumbnail's remote path too.
        const auto thumbRemote = J::stringValue(d, "thumb") ? J::stringValue(d, "thumb") : url;
        std::string thumbName = thumbRemote ? J::lastPathComponent(*thumbRemote) : "";
        // Both files live in the same chat folder, so equal names would make the thumbnail and the
        // full image share one file. For a URL ending in "abc" and no "thumb", the image is looked
        // up as "abc" and the thumbnail as "thumb_abc".
        if (thumbName == imageName) thumbName = "thumb_" + imageName;
        auto thumbnail = KQChatImage::initWithFile(J::kPlaceholderFilePath, displayName);
        if (auto path = P::fileInFolder(folder, thumbName)) thumbnail->setLocalPath(path);
        // The wire carries only the full image's size, so the thumbnail's is calculated from it.
        thumbnail->setSize(KQMessage::_calculateThumbSize(size));

        auto body = KQImageMessageBody::initWithImage(image, thumbnail);
        // Keep this ahead of the thumbnail secret below, which may fall back on the body's own
        // secretKey().
        P::finishReceivedAttachment(*body, d, url);
        body->setThumbnailDownloadStatus(KQAttachmentDownloadPending);
        body->setThumbnailUuid(P::lastComponent(thumbRemote));
        body->setThumbnailRemotePath(thumbRemote);
        auto thumbSecret = J::stringValue(d, "thumb_secret");
        // The fallback matters when "thumb_secret" is missing, for instance when the thumbnail
        // shares the full image's URL.
        body->setThumbnailSecretKey(thumbSecret ? thumbSecret : body->secretKey());
        return body;
    }

    // Restores paths, lengths, sizes and download statuses as they were saved, with no folder
    // lookup or size calculation as in fromWire(). The uuids are not stored; they are derived
    // again from the last component of each URL.
    std::shared_ptr<IKQMessageBody> fromStored(const Value& d) const override {
        auto image = KQChatImage::initWithFile(J::kPlaceholderFilePath, J::stringValue(d, "filename"));
        image->setLocalPath(J::stringValue(d, "localPath"));
        image->setFileLength(J::integerValue(d, "length"));
        image->setSize(P::readSize(d, "size"));
        auto thumbnail = KQChatImage::initWithFile(J::kPlaceholderFilePath, J::stringValue(d, "thumbFilename"));
        thumbnail->setLocalPath(J::stringValue(d, "thumbLocalPath"));
        thumbnail->setFileLength(J::integerValue(d, "thumbFileLength"));
        // The thumbnail's size has its own inner key names, which must stay equal to those
        // stored() passes to sizeObject.
        thumbnail->setSize(P::readSize(d, "thumbSize", "thumbWidth", "thumbHeight"));

        auto body = KQImageMessageBody::initWithImage(image, thumbnail);
        const auto url = J::stringValue(d, "url");
        const auto thumbUrl = J::stringValue(d, "thumbUrl");
        body->setRemotePath(url);
        body->setUuid(P::lastComponent(url));
        body->setThumbnailRemotePath(thumbUrl);
        body->setThumbnailUuid(P::lastComponent(thumbUrl));
        // A missing secret is set as an empty string, not as nullopt.
        body->setSecretKey(J::stringValue(d, "secret").value_or(""));
        body->setThumbnailSecretKey(J::stringValue(d, "thumbSecret").value_or(""));
        body->setAttachmentDownloadStatus(P::status(d, "attachmentDownloadStatus"));
        body->setThumbnailDownloadStatus(P::status(d, "thumbnailDownloadStatus"));
        // The images point back to their body, which is possible only once the body has been built
        // from them.
        image->setMessageBody(body);
        thumbnail->setMessageBody(body);
        return body;
    }

protected:
    // Local paths, download statuses and the thumbnail's size and length stay out, as they
    // describe this device's copies.
    Value wire(const KQImageMessageBody& body) const override {
        Value o = Value::object();
        o["type"] = "img";
        P::putIfSet(o, "url", body.remotePath());
        P::putIfSet(o, "filename", body.displayName());
        P::putIfNotEmpty(o, "thumb_secret", body.thumbnailSecretKey());
        P::putIfNotEmpty(o, "secret", body.secretKey());
        P::putIfSet(o, "thumb", body.thumbnailRemotePath());
        o["size"] = P::sizeObject(body.size());
        o["file_length"] = body.fileLength();
        return o;
    }
    // Each key here must match the one fromStored() reads: "length", "thumbUrl" and "thumbSecret"
    // stand where the wire has "file_length", "thumb" and "thumb_secret". Renaming one would lose
    // that value for messages already saved.
    Value stored(const KQImageMessageBody& body) const override {
        Value o = P::typed(KQMessageBodyTypeImage);
        P::putIfSet(o, "url", body.remotePath());
        P::putIfSet(o, "filename", body.displayName());
        P::putIfSet(o, "localPath", body.localPath());
        P::putIfSet(o, "secret", body.secretKey());
        o["size"] = P::sizeObject(body.size());
        o["length"] = body.fileLength();
        P::putIfSet(o, "thumbUrl", body.thumbnailRemotePath());
        P::putIfSet(o, "thumbFilename", body.thumbnailDisplayName());
        P::putIfSet(o, "thumbLocalPath", body.thumbnailLocalPath());
        P::putIfSet(o, "thumbSecret", body.thumbnailSecretKey());
        o["thumbnailDownloadStatus"] = std::uint64_t(body.thumbnailDownloadStatus());
        o["attachmentDownloadStatus"] = std::uint64_t(body.attachmentDownloadStatus());
        o["thumbSize"] = P::sizeObject(body.thumbnailSize(), "thumbWidth", "thumbHeight");
        o["thumbFileLength"] = body.thumbnailFileLength();
        return o;
    }
};

}  // namespace

const KQMessageBodyCodec& KQBodyCodecParts::imageCodec() {
    // Built on the first call, once even when threads race, and shared by every caller afterwards;
    // ImageCodec adds no fields of its own.
    static const ImageCodec codec;
    return codec;
}
