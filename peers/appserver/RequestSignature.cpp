/*
 * Loads the signing settings and checks request signatures against them. A check first looks for
 * the second whose factor equals the one sent, then joins the signed values in key order with that
 * factor, reverses and trims the text and compares its digest. The settings reader refuses
 * malformed values, and the later steps use the settings without checking them again.
 */
#include "peers/appserver/RequestSignature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UTF16.h"

namespace peers::appserver {

std::optional<SigningSettings> readSigningSettings(const std::string& path, std::string& why) {
    const auto plist = platform::PropertyList::readFile(path);
    if (!plist || !plist->is_object()) {
        why = "the settings file is missing or not a property list";
        return std::nullopt;
    }
    SigningSettings s;
    const auto perm = plist->find("signingPermutation");
    const auto cut = plist->find("signingCut");
    if (perm == plist->end() || !perm->is_string() || cut == plist->end() || !cut->is_number_integer()) {
        why = "the settings file lacks signingPermutation or signingCut";
        return std::nullopt;
    }
    s.permutation = perm->get<std::string>();
    s.cut = cut->get<int>();
    // Sorting must give exactly 0123456789, which proves ten characters without repeats, so
    // factorForSecond gets an index from 0 to 9 out of each. The cut must not be negative because
    // signatureOver casts it to size_t.
    std::string sorted = s.permutation;
    std::sort(sorted.begin(), sorted.end());
    if (sorted != "0123456789" || s.cut < 0) {
        why = "signingPermutation must hold the ten digits once each and signingCut must not be negative";
        return std::nullopt;
    }
    return s;
}

std::string readSettingText(const std::string& path, const std::string& key) {
    const auto plist = platform::PropertyList::readFile(path);
    if (!plist || !plist->is_object()) return {};
    const auto found = plist->find(key);
    return found != plist->end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string hexOf(const unsigned char* bytes, size_t count) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return hexOf(digest, length);
}

std::string factorForSecond(long long second, const SigningSettings& settings) {
    const std::string time = std::to_string(second);
    std::string moved = time;
    // With permutation 1032547698 the time 1700000000 becomes 7100000000: place 0 takes character
    // 1 and place 1 takes character 0.
    for (size_t i = 0; i < 10 && i < time.size(); ++i) moved[i] = time[settings.permutation[i] - '0'];
    return md5Hex(moved);
}

std::string signatureOver(const std::vector<std::string>& orderedValues, const std::string& factor,
                          const SigningSettings& settings) {
    std::string joined;
    for (const auto& v : orderedValues) joined += v;
    joined += factor;
    // The client reverses UTF-16 units and keeps the low byte of each, as Latin-1.
    const std::u16string units = platform::utf8ToUTF16(joined);
    std::u16string reversed(units.rbegin(), units.rend());
    // After the reversal the cut removes the start of the joined text: abc12 with a cut of 2
    // becomes 21cba and then 21c. A cut as long as the text leaves an empty text to digest.
    reversed.resize(reversed.size() > static_cast<size_t>(settings.cut) ? reversed.size() - settings.cut : 0);
    std::string kept;
    // A unit above 0xff loses its high byte: U+4E2D becomes 0x2D, a hyphen.
    for (char16_t u : reversed) platform::appendUTF8(kept, static_cast<char32_t>(u & 0xff));
    return md5Hex(kept);
}

SignatureCheck checkSignature(std::vector<std::pair<std::string, std::string>> signedPairs,
                              const std::string& encrypt, const std::string& sign, long long now,
                              int windowSeconds, const SigningSettings& settings) {
    if (encrypt.empty() || sign.empty()) return SignatureCheck::missing;
    std::optional<long long> second;
    for (long long t = now - windowSeconds; t <= now + windowSeconds && !second; ++t) {
        if (factorForSecond(t, settings) == encrypt) second = t;
    }
    if (!second) return SignatureCheck::stale;
    // Pairs sort by key, then by value, so the order of the fields in the request has no effect.
    std::sort(signedPairs.begin(), signedPairs.end());
    std::vector<std::string> values;
    for (const auto& [key, value] : signedPairs) values.push_back(value);
    return signatureOver(values, encrypt, settings) == sign ? SignatureCheck::valid : SignatureCheck::mismatch;
}

}  // namespace peers::appserver
