// Video bodies: {"type":"video","url","filename","secret","thumb_secret","thumb","length",
// "file_length","size"} on the wire ("length" is the duration); stored with the video's and
// the thumbnail's files and download states.
#include "ChatService/KQChatManager/internal/DirectoryUtils.h"
#include "ChatService/KQChatManager/internal/KQBodyCodecParts.h"
#include "ChatService/KQChatManager/types/KQChatVideo.h"
#include "ChatService/KQChatManager/types/KQVideoMessageBody.h"

using platform::Value;
namespace J = KQModelJSON;
namespace P = KQBodyCodecParts;

namespace {

// Converts video bodies between JSON and objects. The key "length" changes meaning between the two
// forms: on the wire it is the duration and "file_length" the size in storage terms, while a
// stored row keeps the duration under "duration" and the file length under "length". Swapping the
// keys would exchange the two values without an error.
class VideoCodec final : public KQMessageBodyCodecFor<KQVideoMessageBody> {
public:
    KQMessageBodyType type() const override { return KQMessageBodyTypeVideo; }
    std::string_view wireTag() const override { return "video"; }

    std::shared_ptr<IKQMessageBody> fromWire(const Value& d, const std::string& chatter) const override {
        auto url = J::stringValue(d, "url");
        const auto folder = DirectoryUtils::chatVideoDirForChatter(chatter);
        // A url ending in "/abc" gives "abc.mp4", the name the thumbnail is compared with below.
        const std::string videoName = url ? J::lastPathComponent(*url) + ".mp4" : "";

        auto video = KQChatVideo::initWithFile(J::kPlaceholderFilePath, J::stringValue(d, "filename"));
        if (url) {
            if (auto path = P::fileInFolder(folder, J::lastPathComponent(*url)))
                video->setLocalPath(J::appendingPathExtension(*path, "mp4"));
        }
        video->setDuration(J::integerValue(d, "length"));
        video->setFileLength(J::integerValue(d, "file_length"));
        auto body = KQVideoMessageBody::initWithChatObject(video);
        // Needs the finished body and comes before the thumbnail fields, because the thumbnail's
        // secret may fall back to the body's own.
        P::finishReceivedAttachment(*body, d, url);
        body->setThumbnailDownloadStatus(KQAttachmentDownloadPending);

        // Without a "thumb" entry the thumbnail is fetched from the video's own url.
        const auto thumbRemote = J::stringValue(d, "thumb") ? J::stringValue(d, "thumb") : url;
        std::string thumbName = thumbRemote ? J::lastPathComponent(*thumbRemote) : "";
        // Keeps the thumbnail from sharing the video's file: with a url ending in "/abc" and a
        // thumb ending in "/abc.mp4", both names would be "abc.mp4", so the thumbnail becomes
        // "thumb_abc.mp4". With no thumb its name is plain "abc", which already differs.
        if (thumbName == videoName) thumbName = "thumb_" + videoName;
        if (auto path = P::fileInFolder(folder, thumbName)) body->setThumbnailLocalPath(path);
        auto thumbSecret = J::stringValue(d, "thumb_secret");
        // A sender that gives no "thumb_secret" leaves the thumbnail to be opened with the video's
        // secret.
        body->setThumbnailSecretKey(thumbSecret ? thumbSecret : body->secretKey());
        body->setSize(P::readSize(d, "size"));
        body->setThumbnailUuid(P::lastComponent(thumbRemote));
        body->setThumbnailRemotePath(thumbRemote);
        return body;
    }

    std::shared_ptr<IKQMessageBody> fromStored(const Value& d) const override {
        auto video = KQChatVideo::initWithFile(J::kPlaceholderFilePath, J::stringValue(d, "filename"));
        // KQVideoMessageBodyInternal's constructor tests this flag, so it is cleared before the
        // body is built; the size, duration and thumbnail come from the row instead of from a
        // media file.
        video->setShouldGenerateThumbnail(false);
        auto body = KQVideoMessageBody::initWithChatObject(video);
        const auto url = J::stringValue(d, "url");
        const auto thumbUrl = J::stringValue(d, "thumbUrl");
        body->setLocalPath(J::stringValue(d, "localPath"));
        body->setRemotePath(url);
        // The uuid has no key of its own in the row; it is taken again from the last part of the
        // url, as is the thumbnail's.
        body->setUuid(P::lastComponent(url));
        body->setFileLength(J::integerValue(d, "length"));
        body->setDuration(J::integerValue(d, "duration"));
        body->setThumbnailSecretKey(J::stringValue(d, "thumbSecret"));
        body->setThumbnailRemotePath(thumbUrl);
        body->setThumbnailLocalPath(J::stringValue(d, "thumbLocalPath"));
        body->setThumbnailUuid(P::lastComponent(thumbUrl));
        body->setSize(P::readSize(d, "size"));
        // An absent secret becomes an empty string here, whereas the thumbnail's secret stays
        // unset.
        body->setSecretKey(J::stringValue(d, "secret").value_or(""));
        body->setAttachmentDownloadStatus(P::status(d, "attachmentDownloadStatus"));
        body->setThumbnailDownloadStatus(P::status(d, "thumbnailDownloadStatus"));
        video->setMessageBody(body);
        return body;
    }

protected:
    Value wire(const KQVideoMessageBody& body) const override {
        Value o = Value::object();
        o["type"] = "video";
        P::putIfSet(o, "url", body.remotePath());
        P::putIfSet(o, "filename", body.displayName());
        // Tested for emptiness and not just presence, since fromStored leaves an empty secret on a
        // body whose row had none.
        P::putIfNotEmpty(o, "secret", body.secretKey());
        P::putIfNotEmpty(o, "thumb_secret", body.thumbnailSecretKey());
        P::putIfNotEmpty(o, "thumb", body.thumbnailRemotePath());
        o["length"] = body.duration();
        o["file_length"] = body.fileLength();
        o["size"] = P::sizeObject(body.size());
        return o;
    }
    Value stored(const KQVideoMessageBody& body) const override {
        Value o = P::typed(KQMessageBodyTypeVideo);
        P::putIfSet(o, "url", body.remotePath());
        P::putIfSet(o, "filename", body.displayName());
        o["duration"] = body.duration();
        P::putIfSet(o, "localPath", body.localPath());
        P::putIfSet(o, "secret", body.secretKey());
        P::putIfSet(o, "thumbUrl", body.thumbnailRemotePath());
        P::putIfSet(o, "thumbLocalPath", body.thumbnailLocalPath());
        P::putIfSet(o, "thumbSecret", body.thumbnailSecretKey());
        // The states are written as plain numbers, so renumbering the enum would change the
        // meaning of rows already stored.
        o["thumbnailDownloadStatus"] = std::uint64_t(body.thumbnailDownloadStatus());
        o["attachmentDownloadStatus"] = std::uint64_t(body.attachmentDownloadStatus());
        o["size"] = P::sizeObject(body.size());
        o["length"] = body.fileLength();
        return o;
    }
};

}  // namespace

const KQMessageBodyCodec& KQBodyCodecParts::videoCodec() {
    // One codec serves all callers; it has no fields and its methods are const, so sharing it
    // needs no lock.
    static const VideoCodec codec;
    return codec;
}
