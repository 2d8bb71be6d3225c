// Voice bodies: {"type":"audio","url","filename","secret","length","file_length"} on the wire
// ("length" is the duration); stored with the local path, the duration, the length and the
// download state.
#include "ChatService/KQChatManager/internal/DirectoryUtils.h"
#include "ChatService/KQChatManager/internal/KQBodyCodecParts.h"
#include "ChatService/KQChatManager/types/KQChatVoice.h"
#include "ChatService/KQChatManager/types/KQVoiceMessageBody.h"

using platform::Value;
namespace J = KQModelJSON;
namespace P = KQBodyCodecParts;

namespace {

// Converts voice bodies between JSON and objects. As with video, "length" holds the duration on
// the wire but the file length in a stored row, where the duration has its own key, so a reader
// for one form cannot be used for the other.
class VoiceCodec final : public KQMessageBodyCodecFor<KQVoiceMessageBody> {
public:
    KQMessageBodyType type() const override { return KQMessageBodyTypeVoice; }
    std::string_view wireTag() const override { return "audio"; }

    std::shared_ptr<IKQMessageBody> fromWire(const Value& d, const std::string& chatter) const override {
        auto url = J::stringValue(d, "url");
        auto object = KQChatVoice::initWithFile(J::kPlaceholderFilePath, J::stringValue(d, "filename"));
        // Without a url there is no name to derive a file from, and the object keeps its
        // placeholder path.
        if (url) {
            // The file is named after the url's last part as it stands; unlike the video codec, no
            // extension is added.
            if (auto path = P::fileInFolder(DirectoryUtils::chatAudioDirForChatter(chatter), J::lastPathComponent(*url)))
                object->setLocalPath(path);
        }
        object->setDuration(J::integerValue(d, "length"));
        object->setFileLength(J::integerValue(d, "file_length"));
        auto body = KQVoiceMessageBody::initWithChatObject(object);
        // Handed the url separately because the body has not been given one yet.
        P::finishReceivedAttachment(*body, d, url);
        return body;
    }
    std::shared_ptr<IKQMessageBody> fromStored(const Value& d) const override {
        auto object = KQChatVoice::initWithFile(J::kPlaceholderFilePath, J::stringValue(d, "filename"));
        auto body = KQVoiceMessageBody::initWithChatObject(object);
        body->setLocalPath(J::stringValue(d, "localPath"));
        body->setRemotePath(J::stringValue(d, "url"));
        body->setDuration(J::integerValue(d, "duration"));
        // Stored "length" is the file length; reading it as the duration would mix up the two
        // numbers.
        body->setFileLength(J::integerValue(d, "length"));
        // The secret is never left unset here: a row without one gives an empty string.
        body->setSecretKey(J::stringValue(d, "secret").value_or(""));
        body->setAttachmentDownloadStatus(P::status(d, "attachmentDownloadStatus"));
        // Links the content back to its body, which has to exist first.
        object->setMessageBody(body);
        return body;
    }

protected:
    Value wire(const KQVoiceMessageBody& body) const override {
        Value o = Value::object();
        o["type"] = "audio";
        P::putIfSet(o, "url", body.remotePath());
        P::putIfSet(o, "filename", body.displayName());
        // Left out when empty, so a body restored without a secret does not send a blank one.
        P::putIfNotEmpty(o, "secret", body.secretKey());
        o["length"] = body.duration();
        o["file_length"] = body.fileLength();
        return o;
    }
    Value stored(const KQVoiceMessageBody& body) const override {
        Value o = P::typed(KQMessageBodyTypeVoice);
        P::putIfSet(o, "url", body.remotePath());
        P::putIfSet(o, "filename", body.displayName());
        o["duration"] = body.duration();
        // The local path and download state are written only here and not in the wire form, as
        // they describe this device's copy.
        P::putIfSet(o, "localPath", body.localPath());
        P::putIfSet(o, "secret", body.secretKey());
        o["attachmentDownloadStatus"] = std::uint64_t(body.attachmentDownloadStatus());
        o["length"] = body.fileLength();
        return o;
    }
};

}  // namespace

const KQMessageBodyCodec& KQBodyCodecParts::voiceCodec() {
    // Created on first use and shared from then on; the returned reference stays valid until the
    // program ends.
    static const VoiceCodec codec;
    return codec;
}
