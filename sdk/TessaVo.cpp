#include "TessaVo.h"

#include <sys/utsname.h>

#include <algorithm>

#include "Utility/utils/KQConfigManager.h"
#include "Utility/utils/KQLog.h"
#include "Utility/utils/KQLogServer.h"
#include "Utility/utils/KQSDKConfigModel.h"

namespace {

std::mutex& classLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<TessaVo>& instanceSlot() {
    static std::shared_ptr<TessaVo> instance;
    return instance;
}

const platform::Value* entry(const platform::Value& dict, const char* key) {
    if (!dict.is_object()) return nullptr;
    auto it = dict.find(key);
    return it == dict.end() || it->is_null() ? nullptr : &*it;
}

// A text parameter; a number is taken as its text.
std::optional<std::string> textOrNumber(const platform::Value& dict, const char* key) {
    const platform::Value* v = entry(dict, key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    if (v->is_boolean()) return std::string(v->get<bool>() ? "1" : "0");
    if (v->is_number_integer()) return v->dump();
    if (v->is_number()) {
        double d = v->get<double>();
        if (d == static_cast<double>(static_cast<std::int64_t>(d))) return std::to_string(static_cast<std::int64_t>(d));
        return v->dump();
    }
    return std::nullopt;
}

std::optional<std::string> textOnly(const platform::Value& dict, const char* key) {
    const platform::Value* v = entry(dict, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// A boolean option (boolean or number); nullopt when absent or of another kind.
std::optional<bool> boolOption(const platform::Value& dict, const char* key) {
    const platform::Value* v = entry(dict, key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0;
    return std::nullopt;
}

std::optional<std::int64_t> integerOption(const platform::Value& dict, const char* key) {
    const platform::Value* v = entry(dict, key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number()) return static_cast<std::int64_t>(v->get<double>());
    if (v->is_string()) {
        const std::string& s = v->get_ref<const std::string&>();
        try {
            return std::stoll(s);
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::shared_ptr<KQError> invalidAppkey() {
    return KQError::errorWithCodeAndKey(KQErrorConfigInvalidAppKey, "KQErrorConfigInvalidAppKey");
}

}  // namespace

std::shared_ptr<TessaVo> TessaVo::sharedInstance() {
    std::lock_guard lock(classLock());
    auto& slot = instanceSlot();
    if (!slot) slot = std::shared_ptr<TessaVo>(new TessaVo());
    return slot;
}

TessaVo::TessaVo() {}

bool TessaVo::isValidAppkey(const std::string& appkey) {
    return !appkey.empty() && std::count(appkey.begin(), appkey.end(), '#') == 1;
}

std::shared_ptr<KQError> TessaVo::registerSDKWithAppKey(const std::string& appkey) {
    return registerSDKWithAppKey(appkey, std::string(), platform::Value());
}

std::shared_ptr<KQError> TessaVo::registerSDKWithAppKey(const std::string& appkey, const std::string& apnsCertName) {
    return registerSDKWithAppKey(appkey, apnsCertName, platform::Value());
}

std::shared_ptr<KQError> TessaVo::registerSDKWithAppKey(const std::string& appkey, const std::string& apnsCertName,
                                                        const platform::Value& otherConfig) {
    if (!isValidAppkey(appkey)) return invalidAppkey();
    auto config = KQSDKConfigModel::shareSDKConfig();

    std::string chosen = appkey;
    if (auto configured = config->appkey(); configured && !configured->empty() && *configured != appkey)
        chosen = *configured;

    if (otherConfig.is_object() && !otherConfig.empty()) {
        if (auto v = boolOption(otherConfig, kConfigEnableConsoleLogger)) config->setEnableConsoleLogger(*v);
        if (auto v = boolOption(otherConfig, kConfigUseHttps)) config->setUsingHttps(*v);
        if (auto v = textOnly(otherConfig, kConfigDnsAddress)) config->setDnsAddress(*v);
        if (auto v = textOnly(otherConfig, kConfigDnsServerId)) config->setDnsServerId(*v);
        config->setEnableIPAccess(true);
    }

    _startConsoleLogger();
    auto manager = KQConfigManager::shareManager();
    manager->setAppkey(chosen);
    manager->setApnsCertName(apnsCertName);
    _importConfigInfoToSqlite();
    return nullptr;
}

std::shared_ptr<KQError> TessaVo::registerPrivateServerWithParams(const platform::Value& params) {
    if (!params.is_object() || params.empty()) return nullptr;
    std::string appkey = textOrNumber(params, kAppkey).value_or("");
    if (!isValidAppkey(appkey)) return invalidAppkey();

    auto manager = KQConfigManager::shareManager();
    manager->setAppkey(appkey);
    manager->setApnsCertName(textOrNumber(params, kApnsCertName).value_or(""));

    auto config = KQSDKConfigModel::shareSDKConfig();
    auto nonEmpty = [&](const char* key) -> std::optional<std::string> {
        auto v = textOrNumber(params, key);
        return v && !v->empty() ? v : std::nullopt;
    };
    if (auto v = nonEmpty(kApiAddress)) config->setApiAddress(*v);
    if (auto v = nonEmpty(kImAddress)) config->setImAddress(*v);
    if (auto v = nonEmpty(kGroupDomain)) config->setGroupDomain(*v);
    if (auto v = nonEmpty(kChatDomain)) config->setChatDomain(*v);
    // A port given as a number is taken as well; a text that is not a number is ignored.
    if (const platform::Value* port = entry(params, kImPort);
        port && !(port->is_string() && port->get_ref<const std::string&>().empty())) {
        if (auto value = integerOption(params, kImPort)) config->setImPort(*value);
    }
    if (auto v = boolOption(params, kConfigEnableConsoleLogger)) config->setEnableConsoleLogger(*v);
    if (auto v = boolOption(params, kConfigUseHttps)) config->setUsingHttps(*v);
    config->setEnableIPAccess(boolOption(params, kEnableIPAccess).value_or(false));
    if (auto v = integerOption(params, kPingIntervalWIFI)) config->setPingIntervalWIFI(*v);
    if (auto v = integerOption(params, kPingIntervalWWAN)) config->setPingIntervalWWAN(*v);
    if (auto v = textOnly(params, kConfigDnsAddress)) config->setDnsAddress(*v);
    if (auto v = textOnly(params, kConfigDnsServerId)) config->setDnsServerId(*v);

    _startConsoleLogger();
    _importConfigInfoToSqlite();
    return nullptr;
}

void TessaVo::_startConsoleLogger() {
    bool console = KQSDKConfigModel::shareSDKConfig()->enableConsoleLogger();
    KQLogServer::setConsoleLoggerEnabled(console);
    KQLogServer::sharedInstance()->startLogger();
    if (console) _logHeader();
}

void TessaVo::_logHeader() {
    std::string system = "unknown";
    struct utsname name {};
    if (uname(&name) == 0) system = std::string(name.sysname) + " " + name.release;
    KQLog("TessaVo SDK %s, system %s", sdkVersion().c_str(), system.c_str());
}

void TessaVo::_importConfigInfoToSqlite() {
    // The one-time copy of the previous store's login info and settings into the settings
    // file (guarded by "isInfoImport" of the "tessavo_db_import" user default) comes with
    // the previous store's reader; until then there is no previous store to copy from.
}

std::string TessaVo::sdkVersion() const {
    return KQSDKConfigModel::shareSDKConfig()->sdkVersion().value_or(KQSDKConfigModel::kSDKVersion);
}

void TessaVo::enableUncaughtExceptionHandler() { KQLogServer::sharedInstance()->enableUncaughtExceptionHandler(); }
