/*
 * Signs a parameter dictionary with a digest over its values and a factor derived from the clock.
 * encryptWithData returns the signed result as a dictionary, encryptWithDataDictionary as query
 * text; both make the factor once and pass it to generateSignature, so the two fields belong
 * together. The permutation and the cut are read from AppSettings at each call, and without them
 * both fields come out empty.
 */
#include "api/transport/EncryptionAlgorithmGI.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/Clock.h"
#include "platform/NeverDestroyed.h"
#include "platform/foundation/UTF16.h"
#include "base/AppSettings.h"
#include "base/MD5Encrypt.h"

namespace {

// Values other than strings and numbers, booleans and null included, count as empty text in the
// digest and in the query text.
std::string valueText(const platform::Value& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number()) return v.dump();
    return {};
}

}  // namespace

std::shared_ptr<EncryptionAlgorithmGI> EncryptionAlgorithmGI::defaultAlgorithm() {
    static platform::NeverDestroyed<std::shared_ptr<EncryptionAlgorithmGI>> instance(
        std::make_shared<EncryptionAlgorithmGI>());
    return *instance;
}

platform::Value EncryptionAlgorithmGI::encryptWithData(const platform::Value& parameters) const {
    // Made once and used for both fields: a second call could fall in the next second and give a
    // factor the signature does not match.
    const std::string factor = generateEncryptionFactor();
    platform::Value out = platform::Value::object();
    out["sign"] = generateSignature(parameters, factor);
    out["encrypt"] = factor;
    if (parameters.is_object())
        for (const auto& [key, value] : parameters.items()) out[key] = value;
    return out;
}

std::string EncryptionAlgorithmGI::generateEncryptionFactor() const {
    if (!AppSettings::current()->signingConfigured()) return {};
    return MD5Encrypt::md5WithString(conversionTimestamp(getTimestamp()))->description();
}

// Joins the values in key order, appends the factor, reverses the text and takes its MD5. With
// {"b":"2","a":"1"}, factor "f" and a cut of 1, the joined text is "12f" and the digest is taken
// over "f2".
std::string EncryptionAlgorithmGI::generateSignature(const platform::Value& parameters,
                                                     const std::string& factor) const {
    const auto settings = AppSettings::current();
    if (!settings->signingConfigured()) return {};
    std::vector<std::pair<std::string, std::string>> pairs;
    if (parameters.is_object())
        for (const auto& [key, value] : parameters.items()) pairs.emplace_back(key, valueText(value));
    // Plain byte order of UTF-8 keys is the order of their characters.
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string joined;
    // Keys decide the order but are not digested themselves, and no separator stands between
    // values.
    for (const auto& [key, value] : pairs) joined += value;
    joined += factor;
    // Reversed by UTF-16 units, each kept as the character of its low 8 bits: plain
    // reversal for ASCII, which every signed value is.
    const std::u16string units = platform::utf8ToUTF16(joined);
    const std::size_t cut = static_cast<std::size_t>(settings->signingCut());
    // The cut drops characters from the start of the joined text, which is the end of the reversed
    // one. A text no longer than the cut leaves nothing, and the digest is that of an empty text.
    const std::size_t kept = units.size() > cut ? units.size() - cut : 0;
    std::string reversed;
    for (std::size_t i = 0; i < kept; ++i)
        platform::appendUTF8(reversed, static_cast<char32_t>(units[units.size() - 1 - i] & 0xff));
    return MD5Encrypt::md5WithString(reversed)->description();
}

std::string EncryptionAlgorithmGI::getTimestamp() const {
    char buf[32];
    // The format rounds to the nearest second, so from half a second on it gives the next one.
    std::snprintf(buf, sizeof buf, "%.0f", platform::Clock::current()->secondsSince1970());
    return buf;
}

std::string EncryptionAlgorithmGI::conversionTimestamp(const std::string& time) const {
    const auto settings = AppSettings::current();
    if (!settings->signingConfigured() || time.size() < 10) return time;
    const std::string& permutation = settings->signingPermutation();
    std::string moved = time;
    // Position i takes the character that permutation digit i points to: "31..." turns
    // "1234567890" into "42...". Reading from time and writing to moved keeps a character from
    // being overwritten before it is used. Characters after the tenth stay in place.
    for (std::size_t i = 0; i < 10; ++i) moved[i] = time[static_cast<std::size_t>(permutation[i] - '0')];
    return moved;
}

std::string EncryptionAlgorithmGI::encryptWithDataDictionary(const platform::Value& parameters) const {
    std::string query;
    if (parameters.is_object())
        for (const auto& [key, value] : parameters.items()) query += "&" + key + "=" + valueText(value);
    const std::string factor = generateEncryptionFactor();
    query += "&sign=" + generateSignature(parameters, factor) + "&encrypt=" + factor;
    // The sign field is appended in every case, so there is a leading "&" to remove even without
    // parameters.
    return query.substr(1);
}
