/*
 * Maps the action text of an admin's command message to a debugging job and runs it.
 * receiveDebugCMDMessage hands most jobs to a global queue and returns, while the DNS refetch runs
 * in place on the caller's queue. Key and server changes run one at a time on the debug queue;
 * each rewrites the enciphered configuration file, then calls the chat hook, then updates the
 * settings in memory. Hooks have to be registered beforehand, as an unset one is silently skipped.
 * The log upload sends a zip of the log folder and then a device record that names it by uuid.
 */
#include "Utility/IMCommon/DXAdvancedDebugManager.h"

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "ChatService/KQChatManager/types/KQCommandMessageBody.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "Utility/Category/NSData+KQEncryption.h"
#include "Utility/Category/NSDate+KQCategory.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/DNS/KQHostModel.h"
#include "Utility/IMCommon/XDHttpManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/utils/KQLog.h"
#include "Utility/utils/KQLogServer.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "platform/Clock.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/ZipArchive.h"
#include "xmpp/XMPPJID.h"

#include <sys/utsname.h>

namespace fs = std::filesystem;
using platform::Value;

namespace {

// The address is kq_debug_queue's tag key.
const char kDebugQueueTagKey = 0;

constexpr std::int64_t kHttpPost = 3;

// A missing entry and one of another type look the same to the caller: both {} and {"appkey": 5}
// give nullopt for "appkey", which the change commands read as an empty text.
std::optional<std::string> textEntry(const Value& dict, const char* key) {
    if (!dict.is_object()) return std::nullopt;
    auto it = dict.find(key);
    if (it == dict.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::shared_ptr<KQError> uploadFailure() { return KQError::errorWithCode(KQErrorLogUploadFailure, "上传失败"); }

// The release text of uname is the kernel's, not the marketing version of the system. On failure
// it is empty, and uploadLogs then leaves the entry out.
std::string systemVersion() {
    struct utsname name {};
    return uname(&name) == 0 ? std::string(name.release) : std::string();
}

// The date's default text form, e.g. "2016-03-01 08:15:30 +0000".
std::string defaultDateText() {
    const auto seconds = static_cast<std::time_t>(platform::Clock::current()->secondsSince1970());
    std::tm utc{};
    // The text ends in a fixed +0000, so the fields have to be in UTC; local time here would make
    // the stamp wrong. It takes 25 characters and the terminator, well within the buffer.
    gmtime_r(&seconds, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}

}  // namespace

std::shared_ptr<DXAdvancedDebugManager> DXAdvancedDebugManager::shareManager() {
    static const std::shared_ptr<DXAdvancedDebugManager> instance = std::make_shared<DXAdvancedDebugManager>();
    return instance;
}

DXAdvancedDebugManager::DXAdvancedDebugManager() : debugQueue_(platform::DispatchQueue::serial("kq_debug_queue")) {
    // The tag's value is this object, not just a flag, so onDebugQueue can tell its own queue from
    // that of another instance carrying the same name.
    debugQueue_->setSpecific(&kDebugQueueTagKey, this);
}

void DXAdvancedDebugManager::setChatHooks(ChatHooks hooks) {
    platform::MutexLock lock(hooksLock_);
    hooks_ = std::move(hooks);
}

DXAdvancedDebugManager::ChatHooks DXAdvancedDebugManager::hooks() const {
    platform::MutexLock lock(hooksLock_);
    // A copy leaves the lock, so callers run the hooks without holding hooksLock_. A hook may
    // therefore call setChatHooks, or block for long, without a deadlock here.
    return hooks_;
}

bool DXAdvancedDebugManager::isDebugAdmin(const std::string& fromJid) {
    const auto admin = KQSDKConfigModel::shareSDKConfig()->debugAdminJID();
    if (!admin || admin->empty()) return false;
    const auto configured = XMPPJID::jidWithString(*admin);
    const auto sender = XMPPJID::jidWithString(fromJid);
    // Only the bare parts count, so admin@domain/phone matches a configured admin@domain. Either
    // text may fail to parse, and an empty bare part must not match another empty one.
    return configured && sender && !configured->bare().empty() && configured->bare() == sender->bare();
}

std::shared_ptr<KQMessage> DXAdvancedDebugManager::receiveDebugCMDMessage(const std::shared_ptr<KQMessage>& message,
                                                                          const std::string& senderJid) {
    if (!message) return nullptr;
    const auto bodies = message->messageBodies();
    auto command = bodies.empty() ? nullptr : std::dynamic_pointer_cast<KQCommandMessageBody>(bodies.front());
    if (!command) return nullptr;
    const auto action = command->action();
    if (!action) return nullptr;
    // The sender is checked before the action is compared with the known names, so a message from
    // anyone else starts nothing, whatever its action.
    if (!isDebugAdmin(senderJid)) return message;

    auto manager = shareManager();
    // A message without an extension gets an empty object, so the commands that read entries from
    // it find none and change nothing.
    const Value ext = message->ext().value_or(Value::object());
    auto global = platform::DispatchQueue::global();
    const std::string& a = *action;
    if (a == kRetrieveDNS) {
        manager->retrieveDNSConfig();
    } else if (a == kUploadDNS) {
        global->async([manager] { manager->uploadDNSConfig(); });
    } else if (a == kChangeAppkey) {
        const std::string appkey = textEntry(ext, "appkey").value_or("");
        // The forced sign-off waits for events of the caller's queue (chat_queue): never on it.
        global->async([manager, appkey] { manager->changeAppkey(appkey); });
    } else if (a == kChangeServers) {
        global->async([manager, ext] { manager->changeServersAddress(ext); });
    } else if (a == kStartDebug) {
        global->async([manager] { manager->startAllLogger(); });
    } else if (a == kStopDebug) {
        global->async([manager] { manager->stopAllLogger(); });
    } else if (a == kUploadLog) {
        // Already asynchronous by itself. No completion is given, so the outcome of an upload
        // asked for by command is not reported back.
        manager->asyncUploadLogToServerWithCompletion(nullptr);
    } else if (a == kPrintUser) {
        global->async([manager] { manager->printLoginInfo(); });
    } else {
        return message;
    }
    return nullptr;
}

// Waiting on a serial queue from a task of that same queue would deadlock, so the block runs
// directly there. As the call returns only after the block has finished, callers can capture their
// locals by reference.
void DXAdvancedDebugManager::onDebugQueue(const std::function<void()>& block) {
    if (platform::DispatchQueue::getCurrentSpecific(&kDebugQueueTagKey) == this)
        block();
    else
        debugQueue_->sync(block);
}

void DXAdvancedDebugManager::retrieveDNSConfig() {
    auto config = KQConfigManager::shareManager();
    std::string address = KQSDKConfigModel::shareSDKConfig()->dnsAddress().value_or("");
    // A bare host name gets the http scheme; an address that already names a scheme, https
    // included, is kept as it is.
    if (address.find("://") == std::string::npos) address = "http://" + address;
    if (auto error = config->fetchHostsFromServer(address)) {
        KQLog("fetch hosts failed, error:%s", error->description().c_str());
        return;
    }
    std::shared_ptr<KQError> error;
    auto host = config->getHostWithType(KQConfigManager::kServerTypeIM, &error);
    // Without an IM host there is nothing to reconnect to, so the current connection is left
    // alone.
    if (error || !host) return;
    auto xmpp = XMPPManager::sharedInstance();
    xmpp->scheduleReconnect();
    xmpp->tryReconnectWithHost(host);
}

void DXAdvancedDebugManager::uploadDNSConfig() {}

bool DXAdvancedDebugManager::rewriteSDKConfigFile(const std::function<void(Value&)>& change) {
    const std::string path = KQSDKConfigModel::workingCopyPath();
    const auto bytes = platform::readFileData(path);
    // Reading, deciphering and parsing each pass an empty optional on, so the one test below
    // catches a failure at any of the three steps before anything is written.
    const auto plain = bytes ? KQAES256Decrypt(*bytes) : std::nullopt;
    auto dict = plain ? platform::PropertyList::fromData(*plain) : std::nullopt;
    if (!dict || !dict->is_object()) {
        KQLog("can't write decrypted file, error:%s", "the configuration file cannot be read");
        return false;
    }
    // The change edits the whole dictionary in place, so entries it does not touch are written
    // back with the rest.
    change(*dict);
    const auto cipher = KQAES256Encrypt(platform::PropertyList::toXML(*dict));
    if (!cipher || !platform::writeFileAtomically(path, *cipher)) {
        KQLog("can't write decrypted file, error:%s", "the configuration file cannot be written");
        return false;
    }
    return true;
}

void DXAdvancedDebugManager::changeAppkey(const std::string& appkey) {
    onDebugQueue([&] {
        auto config = KQConfigManager::shareManager();
        // An unchanged key stops here, which spares the user a forced sign-off for nothing.
        if (appkey.empty() || appkey == config->appkey()) return;
        // The order matters. A failed rewrite leaves the session and the key in use untouched, and
        // the hook runs while the configuration manager still holds the old key, so the sign-off
        // happens under that key.
        if (!rewriteSDKConfigFile([&](Value& dict) { dict["TESSAVO_APPKEY"] = appkey; })) return;
        if (auto changed = hooks().sdkAppkeyChanged) changed();
        config->setAppkey(appkey);
    });
}

void DXAdvancedDebugManager::changeServersAddress(const Value& servers) {
    onDebugQueue([&] {
        if (!servers.is_object() || servers.empty()) return;
        const std::string im = textEntry(servers, "im_server").value_or("");
        const std::string rest = textEntry(servers, "rest_server").value_or("");
        auto sdkConfig = KQSDKConfigModel::shareSDKConfig();
        // Stays false when the command has no enable_dns, so a command with only an address also
        // turns IP access off: {"im_server": "a"} stores a, writes false for the access flag and
        // clears the host lists.
        bool enableDNS = false;
        if (auto it = servers.find("enable_dns"); it != servers.end() && !it->is_null()) {
            // Takes the flag in several forms: true, 2, "1" and "YES" switch it on; 0, "no" or an
            // array switch it off.
            enableDNS = it->is_boolean() ? it->get<bool>()
                        : it->is_number() ? it->get<double>() != 0
                        : it->is_string() ? (*it == "1" || *it == "true" || *it == "YES" || *it == "yes")
                                          : false;
        } else {
            // These two checks apply only without the flag. A command that carries enable_dns goes
            // through even if it names no address.
            if (im.empty() && rest.empty()) return;
            if (im == sdkConfig->imAddress().value_or("") && rest == sdkConfig->apiAddress().value_or("")) return;
        }
        const bool rewritten = rewriteSDKConfigFile([&](Value& dict) {
            // An address left out of the command keeps its stored value; the access flag is
            // written each time.
            if (!im.empty()) dict["TESSAVO_IM_ADDRESS"] = im;
            if (!rest.empty()) dict["TESSAVO_API_ADDRESS"] = rest;
            dict["TESSAVO_ENABLE_IP_ACCESS"] = enableDNS;
        });
        if (!rewritten) return;
        // As with the key, the hook runs before the settings in memory change, so the sign-off
        // still sees the old servers. Nothing is applied if the file could not be written.
        if (auto changed = hooks().serversAddressChanged) changed();
        sdkConfig->setEnableIPAccess(enableDNS);
        if (!im.empty()) sdkConfig->setImAddress(im);
        if (!rest.empty()) sdkConfig->setApiAddress(rest);
        // Host lists already held would outlive the switch, so they are dropped when IP access
        // goes off. Switching it on leaves them in place.
        if (!enableDNS) KQConfigManager::shareManager()->cleanAllServersHosts();
    });
}

void DXAdvancedDebugManager::startAllLogger() {
    auto logs = KQLogServer::sharedInstance();
    logs->startLogger();
    logs->startStatisticLogger();
}

void DXAdvancedDebugManager::stopAllLogger() {
    auto logs = KQLogServer::sharedInstance();
    logs->stopLogger();
    logs->stopStatisticLogger();
}

void DXAdvancedDebugManager::printLoginInfo() {
    auto loginUsername = hooks().loginUsername;
    const std::string user = loginUsername ? loginUsername() : std::string();
    const std::string appkey = KQConfigManager::shareManager()->appkey();
    KQLog("print user::%s appkey:%s", user.c_str(), appkey.c_str());
}

std::vector<std::string> DXAdvancedDebugManager::_allFilesAtPath(const std::string& path) {
    std::vector<std::string> files;
    std::error_code ec;
    // The error-code forms keep the walk from throwing. A folder that cannot be opened gives an
    // empty list, and an error on the way ends the walk with the files found so far.
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, so one entry whose type cannot be read is passed over without ending
        // the walk.
        std::error_code typeError;
        if (it->is_regular_file(typeError)) files.push_back(it->path().string());
    }
    return files;
}

void DXAdvancedDebugManager::asyncUploadLogToServerWithCompletion(Completion completion) {
    // The task holds a plain this, so the object has to outlive it; the shared instance does,
    // being held by a static pointer.
    platform::DispatchQueue::global()->async([this, completion = std::move(completion)] {
        auto error = uploadLogs();
        if (completion) platform::DispatchQueue::main()->async([completion, error] { completion(error); });
    });
}

std::shared_ptr<KQError> DXAdvancedDebugManager::uploadLogs() {
    const std::string folder = platform::Home::libraryPath() + "/TessaVoLog";
    char name[64];
    // The millisecond clock makes the name: at 1500000000000 it is log1500000000000.zip, so
    // uploads begun in different milliseconds do not share an archive.
    std::snprintf(name, sizeof name, "log%.0f.zip", kq_timeIntervalSince1970InMilliSecond());
    const std::string zipPath = platform::Home::tmpPath() + "/" + name;

    const auto files = _allFilesAtPath(folder);
    // No log files counts as success: nullptr comes back and no request is made.
    if (files.empty()) return nullptr;
    std::vector<platform::zip::Entry> entries;
    // Entries are named by file name alone, so a log at sub/x.log is stored as x.log.
    for (const auto& file : files) entries.push_back({fs::path(file).filename().string(), file});
    if (!platform::zip::createArchive(zipPath, entries)) return uploadFailure();

    auto http = XDHttpManager::shareManager();
    std::shared_ptr<KQError> error;
    const auto reply = http->uploadWithApiAfterServerAddress("tessavo/logger/chatfiles", zipPath, Value::object(),
                                                             Value::object(), XDHttpManager::kDefaultTimeout,
                                                             nullptr, nullptr, &error);
    std::error_code ec;
    // Removed before the reply is looked at, so none of the returns below leaves the archive
    // behind. A failed removal is ignored and does not change the result.
    fs::remove(zipPath, ec);
    if (error) return error;
    if (!reply || reply->empty()) return uploadFailure();

    std::string uuid;
    // The last entity is the one used: uuids a and b in that order give b. Without a uuid the
    // device record could not name the archive, so it is not sent.
    if (auto entities = reply->find("entities"); entities != reply->end() && entities->is_array() &&
                                                 !entities->empty())
        uuid = textEntry(entities->back(), "uuid").value_or("");
    if (uuid.empty()) return uploadFailure();

    Value body = Value::object();
    body["model"] = "ios";
    body["logfile_uuid"] = uuid;
    // Leaves empty values out of the record instead of sending empty texts.
    auto addText = [&](const char* key, const std::string& value) {
        if (!value.empty()) body[key] = value;
    };
    addText("sdk_version", KQSDKConfigModel::shareSDKConfig()->sdkVersion().value_or(KQSDKConfigModel::kSDKVersion));
    addText("os_version", systemVersion());
    auto config = KQConfigManager::shareManager();
    addText("login_username", config->loginAccount());
    addText("appkey", config->appkey());
    body["uploadDate"] = defaultDateText();
    std::shared_ptr<KQError> postError;
    // The reply is not used; postError alone decides the result. An error here means the archive
    // was uploaded but its record was not accepted.
    http->httpWithApiAfterServerAddress("tessavo/logger/devicelogs", kHttpPost, Value::object(), body,
                                        XDHttpManager::kDefaultTimeout, 1, &postError);
    return postError;
}
