#pragma once
// The request signer: adds "encrypt" (a factor made from the current second) and "sign" (a
// digest over the parameter values and that factor) so the app server can tell the request
// comes from this app and from now. The permutation and cut come from AppSettings; without
// them the two fields are empty texts, which the server refuses. Stateless; reads the one
// clock afresh at every call.
#include <memory>
#include <string>

#include "platform/Value.h"

class EncryptionAlgorithmGI {
public:
    static std::shared_ptr<EncryptionAlgorithmGI> defaultAlgorithm();

    // A new dictionary: "sign" and "encrypt", then every caller parameter (a caller "sign"
    // or "encrypt" replaces the computed one). Values are texts; a number counts as its
    // decimal text.
    platform::Value encryptWithData(const platform::Value& parameters) const;
    std::string generateEncryptionFactor() const;
    std::string generateSignature(const platform::Value& parameters, const std::string& factor) const;
    // The clock's seconds since 1970 as "%.0f".
    std::string getTimestamp() const;
    // The first ten characters rearranged by the permutation; the text unchanged when it is
    // shorter or no permutation is configured.
    std::string conversionTimestamp(const std::string& time) const;
    // "k=v&..." in the dictionary's own order (not sorted, not escaped), then
    // "&sign=...&encrypt=...", without the leading "&".
    std::string encryptWithDataDictionary(const platform::Value& parameters) const;
};
