#pragma once
// One party's media description: the ICE library's content JSON (the "sdp_json_string" of
// the Jingle IQs) with a parsed view of it, and its form as Jingle "content" elements.
//
// Filled once by its maker (the ICE manager or the Jingle IQ reader) before it is shared;
// read from any thread after that.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CallService/KQCallManager/internal/KQCandidate.h"
#include "xmpp/XMPPElement.h"

class KQSDP;
using KQSDPPtr = std::shared_ptr<KQSDP>;

class KQSDP {
public:
    // Stores the text and fills the parsed view: "pwd", "ufrag", "relayMS" ("caller" and
    // "callee"), "candidates" (components above 2 are video, renumbered from 1). Nothing
    // changes when the text is the stored one.
    void setCandidatesJsonString(const std::string& json);
    // Fills the object from a received "jingle" element: its "sdp_json_string" when
    // non-empty, else the candidates of its contents (and the content JSON built from them);
    // the media type from the contents' descriptions.
    void constructFromJingleNode(const XMPPElement& jingle);
    // "content" elements: audio, then video for a video description; empty without audio
    // candidates, or for video without video candidates.
    std::vector<XMPPElementPtr> toContentElements() const;

    std::int32_t candidatesStrLen() const { return candidatesStrLen_; }
    void setCandidatesStrLen(std::int32_t length) { candidatesStrLen_ = length; }
    const std::string& candidatesJsonString() const { return candidatesJsonString_; }
    std::int64_t mediaType() const { return mediaType_; }
    void setMediaType(std::int64_t type) { mediaType_ = type; }
    const std::string& pwd() const { return pwd_; }
    const std::string& ufrag() const { return ufrag_; }
    const std::vector<KQCandidatePtr>& audioCandidates() const { return audioCandidates_; }
    const std::vector<KQCandidatePtr>& videoCandidates() const { return videoCandidates_; }
    // "caller" and "callee".
    const std::map<std::string, KQCandidatePtr>& relayCandidates() const { return relayCandidates_; }

private:
    std::int32_t candidatesStrLen_ = 0;
    std::string candidatesJsonString_;
    std::int64_t mediaType_ = 0;
    std::string pwd_;
    std::string ufrag_;
    std::vector<KQCandidatePtr> audioCandidates_;
    std::vector<KQCandidatePtr> videoCandidates_;
    std::map<std::string, KQCandidatePtr> relayCandidates_;
};
