#pragma once
// The app server's check of a signed request: the "encrypt" factor must be the one of a second
// within the accepted window around the server's own time, and "sign" the digest over the
// signed values and that factor. The permutation and cut come from the settings file the app
// loads too.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "peers/messaging/RandomHex.h"

namespace peers::appserver {

struct SigningSettings {
    std::string permutation;  // ten distinct digits: character i takes time character perm[i]
    int cut = 0;              // characters removed from the end of the reversed text
};

// Reads "signingPermutation" and "signingCut" from the property list; nullopt (with the
// reason) when either is missing or malformed.
std::optional<SigningSettings> readSigningSettings(const std::string& path, std::string& why);

// A text entry of the settings file; empty when missing.
std::string readSettingText(const std::string& path, const std::string& key);

// Lower-case hexadecimal of the bytes.
std::string hexOf(const unsigned char* bytes, size_t count);
using peers::randomHex;

// Lower-case hexadecimal MD5 of the bytes.
std::string md5Hex(const std::string& bytes);

// The factor of one second since 1970.
std::string factorForSecond(long long second, const SigningSettings& settings);

// The signature over the values (already in ascending key order) and the factor.
std::string signatureOver(const std::vector<std::string>& orderedValues, const std::string& factor,
                          const SigningSettings& settings);

enum class SignatureCheck { valid, missing, stale, mismatch };

// Checks "encrypt" and "sign" of a form against the signed (key, value) pairs. `now` is the
// server's time; factors within `windowSeconds` of it either way are accepted.
SignatureCheck checkSignature(std::vector<std::pair<std::string, std::string>> signedPairs,
                              const std::string& encrypt, const std::string& sign, long long now,
                              int windowSeconds, const SigningSettings& settings);

}  // namespace peers::appserver
