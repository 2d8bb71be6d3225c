/*
 * Holds the keyboard's table of code points and text codes and, below it, functions that each
 * encode one fixed code point. The table feeds two readers: allEmoticons, whose list
 * VelkEmoji::allEmoji hands on, and the pair list of VelkConvertToCommonEmoticonsHelper. The
 * single functions do not look at the table, so an emoji got from one of them may have no text
 * code and then passes through convertToCommonEmoticons unchanged. Every emoji string is made by
 * VelkEmoji::emojiWithCode.
 */
#include "chatkit/input/VelkEmojiEmoticons.h"

#include "chatkit/input/VelkEmoji.h"

const std::vector<VelkEmojiEmoticons::KeyboardEmoji>& VelkEmojiEmoticons::keyboardTable() {
    // A new entry needs a code point from 0x10000 to 0x3FFFF, because the converter seeks emoji by
    // the UTF-8 lead byte 0xF0, and a text code that starts with '[', the byte it seeks codes by.
    // Each code here has its one ']' at the end, so none is the start of another and the first
    // match is the right one. Case counts: "[(S)]" is an entry, "[(s)]" is not and stays plain
    // text. After a code is changed, text that holds the old one is no longer converted.
    static const std::vector<KeyboardEmoji> table{
        {0x1F60A, "[):]"},
        {0x1F603, "[:D]"},
        {0x1F609, "[;)]"},
        {0x1F62E, "[:-o]"},
        {0x1F60B, "[:p]"},
        {0x1F60E, "[(H)]"},
        {0x1F621, "[:@]"},
        {0x1F616, "[:s]"},
        {0x1F633, "[:$]"},
        {0x1F61E, "[:(]"},
        {0x1F62D, "[:'(]"},
        {0x1F610, "[:|]"},
        {0x1F607, "[(a)]"},
        {0x1F62C, "[8o|]"},
        {0x1F606, "[8-|]"},
        {0x1F631, "[+o(]"},
        {0x1F385, "[<o)]"},
        {0x1F634, "[|-)]"},
        {0x1F615, "[*-)]"},
        {0x1F637, "[:-#]"},
        {0x1F62F, "[:-*]"},
        {0x1F60F, "[^o)]"},
        {0x1F611, "[8-)]"},
        {0x1F496, "[(|)]"},
        {0x1F494, "[(u)]"},
        {0x1F319, "[(S)]"},
        {0x1F31F, "[(*)]"},
        {0x1F31E, "[(#)]"},
        {0x1F308, "[(R)]"},
        {0x1F60D, "[({)]"},
        {0x1F61A, "[(})]"},
        {0x1F48B, "[(k)]"},
        {0x1F339, "[(F)]"},
        {0x1F342, "[(W)]"},
        {0x1F44D, "[(D)]"},
    };
    return table;
}

// Keeps the table's order, so moving an entry moves its emoji in this list too; the converted text
// does not depend on that order.
std::vector<std::string> VelkEmojiEmoticons::allEmoticons() {
    std::vector<std::string> list;
    for (const auto& e : keyboardTable()) list.push_back(VelkEmoji::emojiWithCode(e.code));
    return list;
}

// U+1F600 becomes the bytes F0 9F 98 80. This face and the next two are not in the table; U+1F603
// is, as "[:D]".
std::string VelkEmojiEmoticons::grinningFace() { return VelkEmoji::emojiWithCode(0x1F600); }
std::string VelkEmojiEmoticons::grinningFaceWithSmilingEyes() { return VelkEmoji::emojiWithCode(0x1F601); }
std::string VelkEmojiEmoticons::faceWithTearsOfJoy() { return VelkEmoji::emojiWithCode(0x1F602); }
std::string VelkEmojiEmoticons::smilingFaceWithOpenMouth() { return VelkEmoji::emojiWithCode(0x1F603); }
std::string VelkEmojiEmoticons::smilingFaceWithOpenMouthAndSmilingEyes() { return VelkEmoji::emojiWithCode(0x1F604); }
std::string VelkEmojiEmoticons::smilingFaceWithOpenMouthAndColdSweat() { return VelkEmoji::emojiWithCode(0x1F605); }
// In the table as "[8-|]", while the two faces before it, U+1F604 and U+1F605, have no text code.
std::string VelkEmojiEmoticons::smilingFaceWithOpenMouthAndTightlyClosedEyes() { return VelkEmoji::emojiWithCode(0x1F606); }
std::string VelkEmojiEmoticons::smilingFaceWithHalo() { return VelkEmoji::emojiWithCode(0x1F607); }
std::string VelkEmojiEmoticons::smilingFaceWithHorns() { return VelkEmoji::emojiWithCode(0x1F608); }
std::string VelkEmojiEmoticons::winkingFace() { return VelkEmoji::emojiWithCode(0x1F609); }
std::string VelkEmojiEmoticons::smilingFaceWithSmilingEyes() { return VelkEmoji::emojiWithCode(0x1F60A); }
// This is the face behind "[:p]"; the tongue faces U+1F61B to U+1F61D have no code and are not
// turned into it.
std::string VelkEmojiEmoticons::faceSavouringDeliciousFood() { return VelkEmoji::emojiWithCode(0x1F60B); }
std::string VelkEmojiEmoticons::relievedFace() { return VelkEmoji::emojiWithCode(0x1F60C); }
std::string VelkEmojiEmoticons::smilingFaceWithHeartShapedEyes() { return VelkEmoji::emojiWithCode(0x1F60D); }
std::string VelkEmojiEmoticons::smilingFaceWithSunglasses() { return VelkEmoji::emojiWithCode(0x1F60E); }
std::string VelkEmojiEmoticons::smirkingFace() { return VelkEmoji::emojiWithCode(0x1F60F); }
std::string VelkEmojiEmoticons::neutralFace() { return VelkEmoji::emojiWithCode(0x1F610); }
// Its code "[8-)]" differs in one character from "[8-|]" of U+1F606.
std::string VelkEmojiEmoticons::expressionlessFace() { return VelkEmoji::emojiWithCode(0x1F611); }
std::string VelkEmojiEmoticons::unamusedFace() { return VelkEmoji::emojiWithCode(0x1F612); }
std::string VelkEmojiEmoticons::faceWithColdSweat() { return VelkEmoji::emojiWithCode(0x1F613); }
std::string VelkEmojiEmoticons::pensiveFace() { return VelkEmoji::emojiWithCode(0x1F614); }
// "[*-)]" comes back as this face and "[:s]" as the next, U+1F616; the three before it, U+1F612 to
// U+1F614, have no code.
std::string VelkEmojiEmoticons::confusedFace() { return VelkEmoji::emojiWithCode(0x1F615); }
std::string VelkEmojiEmoticons::confoundedFace() { return VelkEmoji::emojiWithCode(0x1F616); }
std::string VelkEmojiEmoticons::kissingFace() { return VelkEmoji::emojiWithCode(0x1F617); }
std::string VelkEmojiEmoticons::faceThrowingAKiss() { return VelkEmoji::emojiWithCode(0x1F618); }
std::string VelkEmojiEmoticons::kissingFaceWithSmilingEyes() { return VelkEmoji::emojiWithCode(0x1F619); }
// Of the four kissing faces from U+1F617 on, only this one has a code, "[(})]".
std::string VelkEmojiEmoticons::kissingFaceWithClosedEyes() { return VelkEmoji::emojiWithCode(0x1F61A); }
std::string VelkEmojiEmoticons::faceWithStuckOutTongue() { return VelkEmoji::emojiWithCode(0x1F61B); }
std::string VelkEmojiEmoticons::faceWithStuckOutTongueAndWinkingEye() { return VelkEmoji::emojiWithCode(0x1F61C); }
std::string VelkEmojiEmoticons::faceWithStuckOutTongueAndTightlyClosedEyes() { return VelkEmoji::emojiWithCode(0x1F61D); }
std::string VelkEmojiEmoticons::disappointedFace() { return VelkEmoji::emojiWithCode(0x1F61E); }
std::string VelkEmojiEmoticons::worriedFace() { return VelkEmoji::emojiWithCode(0x1F61F); }
std::string VelkEmojiEmoticons::angryFace() { return VelkEmoji::emojiWithCode(0x1F620); }
// "[:@]" gives this face, not angryFace, which has no code.
std::string VelkEmojiEmoticons::poutingFace() { return VelkEmoji::emojiWithCode(0x1F621); }
// From here to U+1F62B no face is in the table, so these ten stay as UTF-8 when sent; "[:'(]"
// belongs to U+1F62D.
std::string VelkEmojiEmoticons::cryingFace() { return VelkEmoji::emojiWithCode(0x1F622); }
std::string VelkEmojiEmoticons::perseveringFace() { return VelkEmoji::emojiWithCode(0x1F623); }
std::string VelkEmojiEmoticons::faceWithLookOfTriumph() { return VelkEmoji::emojiWithCode(0x1F624); }
std::string VelkEmojiEmoticons::disappointedButRelievedFace() { return VelkEmoji::emojiWithCode(0x1F625); }
std::string VelkEmojiEmoticons::frowningFaceWithOpenMouth() { return VelkEmoji::emojiWithCode(0x1F626); }
std::string VelkEmojiEmoticons::anguishedFace() { return VelkEmoji::emojiWithCode(0x1F627); }
std::string VelkEmojiEmoticons::fearfulFace() { return VelkEmoji::emojiWithCode(0x1F628); }
std::string VelkEmojiEmoticons::wearyFace() { return VelkEmoji::emojiWithCode(0x1F629); }
std::string VelkEmojiEmoticons::sleepyFace() { return VelkEmoji::emojiWithCode(0x1F62A); }
std::string VelkEmojiEmoticons::tiredFace() { return VelkEmoji::emojiWithCode(0x1F62B); }
std::string VelkEmojiEmoticons::grimacingFace() { return VelkEmoji::emojiWithCode(0x1F62C); }
std::string VelkEmojiEmoticons::loudlyCryingFace() { return VelkEmoji::emojiWithCode(0x1F62D); }
std::string VelkEmojiEmoticons::faceWithOpenMouth() { return VelkEmoji::emojiWithCode(0x1F62E); }
// "[:-*]" is this face and "[:-o]" the one before it.
std::string VelkEmojiEmoticons::hushedFace() { return VelkEmoji::emojiWithCode(0x1F62F); }
std::string VelkEmojiEmoticons::faceWithOpenMouthAndColdSweat() { return VelkEmoji::emojiWithCode(0x1F630); }
std::string VelkEmojiEmoticons::faceScreamingInFear() { return VelkEmoji::emojiWithCode(0x1F631); }
std::string VelkEmojiEmoticons::astonishedFace() { return VelkEmoji::emojiWithCode(0x1F632); }
std::string VelkEmojiEmoticons::flushedFace() { return VelkEmoji::emojiWithCode(0x1F633); }
// "[|-)]" comes back as this face; sleepyFace, U+1F62A, has no code.
std::string VelkEmojiEmoticons::sleepingFace() { return VelkEmoji::emojiWithCode(0x1F634); }
std::string VelkEmojiEmoticons::dizzyFace() { return VelkEmoji::emojiWithCode(0x1F635); }
std::string VelkEmojiEmoticons::faceWithoutMouth() { return VelkEmoji::emojiWithCode(0x1F636); }
std::string VelkEmojiEmoticons::faceWithMedicalMask() { return VelkEmoji::emojiWithCode(0x1F637); }
// No emoji from here to the end is in the table, so convertToCommonEmoticons leaves them all as
// they are.
std::string VelkEmojiEmoticons::grinningCatFaceWithSmilingEyes() { return VelkEmoji::emojiWithCode(0x1F638); }
std::string VelkEmojiEmoticons::catFaceWithTearsOfJoy() { return VelkEmoji::emojiWithCode(0x1F639); }
std::string VelkEmojiEmoticons::smilingCatFaceWithOpenMouth() { return VelkEmoji::emojiWithCode(0x1F63A); }
std::string VelkEmojiEmoticons::smilingCatFaceWithHeartShapedEyes() { return VelkEmoji::emojiWithCode(0x1F63B); }
std::string VelkEmojiEmoticons::catFaceWithWrySmile() { return VelkEmoji::emojiWithCode(0x1F63C); }
std::string VelkEmojiEmoticons::kissingCatFaceWithClosedEyes() { return VelkEmoji::emojiWithCode(0x1F63D); }
std::string VelkEmojiEmoticons::poutingCatFace() { return VelkEmoji::emojiWithCode(0x1F63E); }
std::string VelkEmojiEmoticons::cryingCatFace() { return VelkEmoji::emojiWithCode(0x1F63F); }
// The low six bits start again at zero here: U+1F63F ends in the bytes 98 BF, U+1F640 in 99 80.
std::string VelkEmojiEmoticons::wearyCatFace() { return VelkEmoji::emojiWithCode(0x1F640); }
// The code points jump from U+1F640 to U+1F645, so they cannot be counted on from the function
// before.
std::string VelkEmojiEmoticons::faceWithNoGoodGesture() { return VelkEmoji::emojiWithCode(0x1F645); }
std::string VelkEmojiEmoticons::faceWithOkGesture() { return VelkEmoji::emojiWithCode(0x1F646); }
std::string VelkEmojiEmoticons::personBowingDeeply() { return VelkEmoji::emojiWithCode(0x1F647); }
std::string VelkEmojiEmoticons::seeNoEvilMonkey() { return VelkEmoji::emojiWithCode(0x1F648); }
std::string VelkEmojiEmoticons::hearNoEvilMonkey() { return VelkEmoji::emojiWithCode(0x1F649); }
std::string VelkEmojiEmoticons::speakNoEvilMonkey() { return VelkEmoji::emojiWithCode(0x1F64A); }
std::string VelkEmojiEmoticons::happyPersonRaisingOneHand() { return VelkEmoji::emojiWithCode(0x1F64B); }
std::string VelkEmojiEmoticons::personRaisingBothHandsInCelebration() { return VelkEmoji::emojiWithCode(0x1F64C); }
std::string VelkEmojiEmoticons::personFrowning() { return VelkEmoji::emojiWithCode(0x1F64D); }
std::string VelkEmojiEmoticons::personWithPoutingFace() { return VelkEmoji::emojiWithCode(0x1F64E); }
std::string VelkEmojiEmoticons::personWithFoldedHands() { return VelkEmoji::emojiWithCode(0x1F64F); }
