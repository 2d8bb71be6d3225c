/*
 * Loads the client's settings from an enciphered property list and serves them through locked
 * accessors. A load goes from the working copy, made from the bundle's file if absent, through
 * decryption and parsing to applyDictionary, which overwrites the fields in one go. The setters
 * change memory only, so a later successful load replaces what they set. The bundle is
 * process-wide state kept outside this class, and it matters to a load only when the working copy
 * has to be made.
 */
#include "Utility/utils/KQSDKConfigModel.h"

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "Utility/Category/NSData+KQEncryption.h"
#include "Utility/utils/KQLog.h"
#include "Utility/utils/KQSDKBundle.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/PropertyList.h"
#include "platform/NeverDestroyed.h"

namespace {

// The text of a stored object: strings as they are, numbers in their usual form.
std::optional<std::string> textValue(const platform::Value& dict, const char* key) {
    // A value that is neither text nor number gives nullopt, the same as a missing key, so callers
    // cannot tell the two apart.
    auto it = dict.find(key);
    if (it == dict.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
    if (it->is_number()) return it->dump();
    return std::nullopt;
}

// Integer value of a number or of the leading digits of a text.
std::int64_t integerValue(const platform::Value& dict, const char* key) {
    // A missing key, an unsuitable type and a text without leading digits all give 0. The text
    // "60s" gives 60, and the number 2.9 is cut to 2.
    auto it = dict.find(key);
    if (it == dict.end()) return 0;
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number()) return static_cast<std::int64_t>(it->get<double>());
    if (it->is_string()) {
        long long v = 0;
        return std::sscanf(it->get_ref<const std::string&>().c_str(), "%lld", &v) == 1 ? v : 0;
    }
    return 0;
}

// Boolean value: a non-zero number; a text starting (after blanks, a sign and zeros) with
// Y, y, T, t or a digit 1-9.
bool boolValue(const platform::Value& dict, const char* key) {
    auto it = dict.find(key);
    if (it == dict.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    if (!it->is_string()) return false;
    // " +01" skips the blank, the sign and the zero and is true at '1'; "NO" stops at 'N' and
    // "000" runs out of characters, so both are false. The text "0.5" stops at the dot and is
    // false, although the number 0.5 is true.
    const std::string& s = it->get_ref<const std::string&>();
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    if (i >= s.size()) return false;
    char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace

std::shared_ptr<KQSDKConfigModel> KQSDKConfigModel::shareSDKConfig() {
    // The language runs this initialisation once even when several threads arrive together.
    // Nothing the constructor calls may come back here, since re-entering the initialisation of a
    // local static is undefined.
    static platform::NeverDestroyed<std::shared_ptr<KQSDKConfigModel>> instance(
        std::make_shared<KQSDKConfigModel>());  // queued work may still use it at exit
    return *instance;
}

KQSDKConfigModel::KQSDKConfigModel() {
    if (!initSDKConfigInfo()) KQLog("init sdk info failed.");
}

std::string KQSDKConfigModel::workingCopyPath() {
    return platform::Home::libraryPath() + "/SDKConfig.plist";
}

bool KQSDKConfigModel::initSDKConfigInfo() {
    namespace fs = std::filesystem;
    const std::string path = workingCopyPath();
    std::error_code ec;
    // An existing working copy wins over the bundle's file, even if that file has changed since;
    // cleanAndReinitConfig is the way to take the bundle's file again.
    if (!fs::exists(path, ec)) {
        auto bundle = sdkBundle();
        auto source = bundle ? bundle->pathForResource("SDKConfig", "plist") : std::nullopt;
        // The bytes are copied still enciphered. A missing source or a failed copy is not reported
        // here; it shows up when the working copy cannot be read.
        if (source) fs::copy_file(*source, path, fs::copy_options::overwrite_existing, ec);
    }
    auto bytes = platform::readFileData(path);
    if (!bytes) return false;
    auto plain = KQAES256Decrypt(*bytes);
    if (!plain) return false;
    // Parsed in memory: the deciphered settings never touch the disk.
    auto dict = platform::PropertyList::fromData(*plain);
    if (!dict || !dict->is_object()) return false;
    // Reached only with a parsed dictionary, so each failure above leaves the current settings
    // untouched.
    applyDictionary(*dict);
    return true;
}

void KQSDKConfigModel::applyDictionary(const platform::Value& d) {
    // One lock spans the whole update, so no getter runs halfway through it. Two getter calls in a
    // row can still fall on either side of a reload.
    platform::MutexLock lock(mutex_);
    // A key absent from the dictionary does not keep the old value: texts become nullopt, numbers
    // 0 and switches false.
    appkey_ = textValue(d, "TESSAVO_APPKEY");
    loginResource_ = textValue(d, "TESSAVO_LOGIN_RESOURCE");
    pingIntervalWIFI_ = integerValue(d, "TESSAVO_PING_INTERVAL_WIFI");
    pingIntervalWWAN_ = integerValue(d, "TESSAVO_PING_INTERVAL_WWAN");
    usingSSL_ = boolValue(d, "TESSAVO_USING_SSL");
    requireTLS_ = boolValue(d, "TESSAVO_REQUIRE_TLS");
    usingHttps_ = boolValue(d, "TESSAVO_USING_HTTPS");
    enableDBEncryption_ = boolValue(d, "TESSAVO_ENABLE_DBENCRYPTION");
    enableIPAccess_ = boolValue(d, "TESSAVO_ENABLE_IP_ACCESS");
    enableXMPPCompression_ = boolValue(d, "TESSAVO_ENABLE_XMPP_COMPRESSION");
    enableConsoleLogger_ = boolValue(d, "TESSAVO_ENABLE_CONSOLE_LOGGER");
    chatDomain_ = textValue(d, "TESSAVO_CHAT_DOMAIN");
    groupDomain_ = textValue(d, "TESSAVO_GROUP_DOMAIN");
    imAddress_ = textValue(d, "TESSAVO_IM_ADDRESS");
    imPort_ = integerValue(d, "TESSAVO_IM_PORT");
    apiAddress_ = textValue(d, "TESSAVO_API_ADDRESS");
    dnsAddress_ = textValue(d, "TESSAVO_DNS_ADDRESS");
    dnsServerId_ = textValue(d, "TESSAVO_DNS_SERVER_ID");
    service_ = textValue(d, "TESSAVO_SERVICE");
    debugAdminJID_ = textValue(d, "TESSAVO_DEBUG_ADMIN_JID");
    // The version comes from the constant, not the file, and stays nullopt until a dictionary has
    // been applied.
    sdkVersion_ = kSDKVersion;
}

// The outcome of the reload is not passed on. If it fails, the properties keep their former
// values, though the working copy may already be gone.
void KQSDKConfigModel::cleanAndReinitConfig() {
    std::error_code ec;
    std::filesystem::remove(workingCopyPath(), ec);
    initSDKConfigInfo();
}

std::shared_ptr<platform::Bundle> KQSDKConfigModel::sdkBundle() const { return kq_sdkBundle(); }

// Setting a bundle reloads nothing. To take settings from it, call cleanAndReinitConfig
// afterwards, or call kq_setSdkBundle before the first shareSDKConfig when no working copy exists
// yet.
void KQSDKConfigModel::setSdkBundle(std::shared_ptr<platform::Bundle> bundle) { kq_setSdkBundle(std::move(bundle)); }

// Returns by value: the copy is made while the lock is held, so a later setter cannot change what
// the caller received.
#define KQ_GETTER(type, name, field)        \
    type KQSDKConfigModel::name() const {   \
        platform::MutexLock lock(mutex_);   \
        return field;                       \
    }
#define KQ_SETTER(type, name, field)        \
    void KQSDKConfigModel::name(type v) {   \
        platform::MutexLock lock(mutex_);   \
        field = std::move(v);               \
    }

// sdkVersion and enableDBEncryption have no setter; only applyDictionary changes them.
KQ_GETTER(std::optional<std::string>, sdkVersion, sdkVersion_)
KQ_GETTER(std::optional<std::string>, appkey, appkey_)
KQ_SETTER(std::optional<std::string>, setAppkey, appkey_)
KQ_GETTER(std::optional<std::string>, loginResource, loginResource_)
KQ_SETTER(std::optional<std::string>, setLoginResource, loginResource_)
KQ_GETTER(std::int64_t, pingIntervalWIFI, pingIntervalWIFI_)
KQ_SETTER(std::int64_t, setPingIntervalWIFI, pingIntervalWIFI_)
KQ_GETTER(std::int64_t, pingIntervalWWAN, pingIntervalWWAN_)
KQ_SETTER(std::int64_t, setPingIntervalWWAN, pingIntervalWWAN_)
KQ_GETTER(bool, usingSSL, usingSSL_)
KQ_SETTER(bool, setUsingSSL, usingSSL_)
KQ_GETTER(bool, requireTLS, requireTLS_)
KQ_SETTER(bool, setRequireTLS, requireTLS_)
KQ_GETTER(bool, usingHttps, usingHttps_)
KQ_SETTER(bool, setUsingHttps, usingHttps_)
KQ_GETTER(bool, enableDBEncryption, enableDBEncryption_)
KQ_GETTER(bool, enableIPAccess, enableIPAccess_)
KQ_SETTER(bool, setEnableIPAccess, enableIPAccess_)
KQ_GETTER(bool, enableXMPPCompression, enableXMPPCompression_)
KQ_SETTER(bool, setEnableXMPPCompression, enableXMPPCompression_)
KQ_GETTER(bool, enableConsoleLogger, enableConsoleLogger_)
KQ_SETTER(bool, setEnableConsoleLogger, enableConsoleLogger_)
KQ_GETTER(std::optional<std::string>, chatDomain, chatDomain_)
KQ_SETTER(std::optional<std::string>, setChatDomain, chatDomain_)
KQ_GETTER(std::optional<std::string>, groupDomain, groupDomain_)
KQ_SETTER(std::optional<std::string>, setGroupDomain, groupDomain_)
KQ_GETTER(std::optional<std::string>, imAddress, imAddress_)
KQ_SETTER(std::optional<std::string>, setImAddress, imAddress_)
KQ_GETTER(std::int64_t, imPort, imPort_)
KQ_SETTER(std::int64_t, setImPort, imPort_)
KQ_GETTER(std::optional<std::string>, apiAddress, apiAddress_)
KQ_SETTER(std::optional<std::string>, setApiAddress, apiAddress_)
KQ_GETTER(std::optional<std::string>, dnsAddress, dnsAddress_)
KQ_SETTER(std::optional<std::string>, setDnsAddress, dnsAddress_)
KQ_GETTER(std::optional<std::string>, dnsServerId, dnsServerId_)
KQ_SETTER(std::optional<std::string>, setDnsServerId, dnsServerId_)
KQ_GETTER(std::optional<std::string>, service, service_)
KQ_SETTER(std::optional<std::string>, setService, service_)
KQ_GETTER(std::optional<std::string>, debugAdminJID, debugAdminJID_)
KQ_SETTER(std::optional<std::string>, setDebugAdminJID, debugAdminJID_)
