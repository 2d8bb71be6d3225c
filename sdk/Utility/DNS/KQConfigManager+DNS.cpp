// Host lists of KQConfigManager: host choice and failover, the resolver's "server.xml"
// document and its enciphered cache "tessavoHosts.xml".
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "ChatService/KQChatManager/internal/DirectoryUtils.h"
#include "Utility/Category/NSData+KQEncryption.h"
#include "Utility/Category/NSFileManager+KQCategory.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XDHttpManager.h"
#include "Utility/utils/KQLog.h"
#include "platform/Clock.h"
#include "platform/foundation/FileIO.h"
#include "platform/net/HTTPRequest.h"
#include "platform/net/Port.h"

namespace {

double nowSeconds() { return platform::Clock::current()->secondsSince1970(); }

// A text read as a number, 0 when it is none.
double numberValue(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Must agree with the types handled by listForType, whose result is dereferenced without a null
// check once this test has passed.
bool knownType(std::int64_t type) { return type >= 0 && type <= 2; }

std::shared_ptr<KQError> notFound() {
    return KQError::errorWithCodeAndKey(KQErrorNotFound, "KQErrorNotFound");
}

}  // namespace

// The lock covers copying the pointer, not later use of the model. cleanAllServersHosts puts new
// models in place, so a caller may go on holding a replaced one.
std::shared_ptr<KQServerHostsModel> KQConfigManager::resolverServerModel() const {
    platform::MutexLock lock(dnsLock_);
    return resolverServerModel_;
}
std::shared_ptr<KQServerHostsModel> KQConfigManager::imServerModel() const {
    platform::MutexLock lock(dnsLock_);
    return imServerModel_;
}
std::shared_ptr<KQServerHostsModel> KQConfigManager::apiServerModel() const {
    platform::MutexLock lock(dnsLock_);
    return apiServerModel_;
}

// Takes no lock itself: the caller must hold dnsLock_ for the lookup and for as long as it works
// on the list.
std::shared_ptr<KQServerHostsModel> KQConfigManager::listForType(std::int64_t type) const {
    switch (type) {
        case kServerTypeResolver: return resolverServerModel_;
        case kServerTypeIM: return imServerModel_;
        case kServerTypeRest: return apiServerModel_;
        default: return nullptr;
    }
}

std::string KQConfigManager::xmlOutTime() const {
    platform::MutexLock lock(dnsLock_);
    return xmlOutTime_;
}

std::string KQConfigManager::xmlVersion() const {
    platform::MutexLock lock(dnsLock_);
    return xmlVersion_;
}

// Just builds the path; unlike cachePath, it does not create the directory.
std::string KQConfigManager::sdkDnsPath() {
    return DirectoryUtils::databaseDirectory() + "/tessavoHosts.xml";
}

std::string KQConfigManager::_dbDirectoryPath() {
    namespace fs = std::filesystem;
    std::string dir = DirectoryUtils::databaseDirectory();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        fs::create_directories(dir, ec);
        // An empty result tells callers that there is no usable directory; cachePath passes it on,
        // and loading and saving then do without the cache file.
        if (ec || !fs::is_directory(dir, ec)) return std::string();
        // The mark is set when the directory is first created, not on later calls.
        kqAddSkipBackupAttributeToItemAtPath(dir);
    }
    return dir;
}

std::string KQConfigManager::cachePath() const {
    std::string dir = _dbDirectoryPath();
    return dir.empty() ? std::string() : dir + "/tessavoHosts.xml";
}

// Without enableIPAccess the host is built from the configuration, with no request and no list.
// Otherwise the active host of the type's list is used, and a fetch is made if there is none. This
// can block the calling thread for the length of several requests.
std::shared_ptr<KQHostModel> KQConfigManager::getHostWithType(std::int64_t type,
                                                             std::shared_ptr<KQError>* error) {
    if (error) *error = nullptr;
    auto config = sdkConfig();
    if (!config->enableIPAccess()) {
        if (!knownType(type)) {
            if (error) *error = notFound();
            return nullptr;
        }
        auto host = std::make_shared<KQHostModel>();
        if (type == kServerTypeRest) {
            host->setIp(config->apiAddress().value_or(""));
        } else if (type == kServerTypeIM) {
            host->setIp(config->imAddress().value_or(""));
            // A configured number that is no port gives none (the stream's default).
            auto port = platform::net::portFromNumber(config->imPort());
            host->setPort(port ? std::to_string(*port) : std::string());
        } else {
            host->setIp(config->dnsAddress().value_or(""));
        }
        host->setUrlAppkey(urlAppkey());
        return host;
    }
    if (!knownType(type)) {
        if (error) *error = notFound();
        return nullptr;
    }
    // The outcome of a refresh is not looked at: if it failed, the hosts already held are still
    // tried before another fetch.
    checkDNS();
    {
        platform::MutexLock lock(dnsLock_);
        if (auto host = listForType(type)->activityHost()) return host;
    }
    if (auto fetchError = fetchHostsFromServer()) {
        if (error) *error = fetchError;
        return nullptr;
    }
    platform::MutexLock lock(dnsLock_);
    // Nothing sets *error when the fetch succeeded but the list has no active host, so callers
    // must test the host and not rely on the error alone.
    return listForType(type)->activityHost();
}

// Marks the active host of the list as lost and then chooses as usual. In configuration mode there
// is no list to advance, so the same configured host comes back.
std::shared_ptr<KQHostModel> KQConfigManager::getNextHostWithType(std::int64_t type,
                                                                 std::shared_ptr<KQError>* error) {
    if (sdkConfig()->enableIPAccess()) {
        if (!knownType(type)) {
            if (error) *error = notFound();
            return nullptr;
        }
        platform::MutexLock lock(dnsLock_);
        listForType(type)->setActivityHostLose();
    }
    return getHostWithType(type, error);
}

void KQConfigManager::asyncGetNextHostWithType(std::int64_t type,
                                               std::shared_ptr<platform::DispatchQueue> queue,
                                               HostCompletion completion) {
    // Results go through the queue even when they are ready at once, so the completion does not
    // run inside the call. Without a completion the result is dropped and the queue is not
    // touched.
    auto deliver = [queue, completion](std::shared_ptr<KQHostModel> host, std::shared_ptr<KQError> error) {
        if (completion) queue->async([completion, host, error] { completion(host, error); });
    };
    std::shared_ptr<KQHostModel> ready;
    if (!sdkConfig()->enableIPAccess() || !knownType(type)) {
        std::shared_ptr<KQError> error;
        ready = getHostWithType(type, &error);  // made from the configuration: no request
        deliver(ready, error);
        return;
    }
    {
        platform::MutexLock lock(dnsLock_);
        auto list = listForType(type);
        list->setActivityHostLose();
        // Without a fetch only while the document applied is still valid.
        if (!xmlOutTime_.empty() && nowSeconds() <= numberValue(xmlOutTime_)) ready = list->activityHost();
    }
    if (ready) {
        deliver(ready, nullptr);
        return;
    }
    // The captured pointer keeps the manager alive until the queued work has run; it requires the
    // manager to be owned by a shared_ptr.
    auto self = shared_from_this();
    dnsQueue_->async([self, type, deliver] {
        std::shared_ptr<KQError> error;
        // Calls getHostWithType and not getNextHostWithType: the failed host was marked lost
        // above, and marking again would skip a host that was not tried.
        auto host = self->getHostWithType(type, &error);
        deliver(host, error);
    });
}

// The expiry text decides: empty means that no document has been applied, so the cache file is
// tried first; a passed time leads to a fetch; a time still ahead leaves the lists alone. Text
// that is no number reads as 0 and therefore counts as expired.
void KQConfigManager::checkDNS() {
    if (!sdkConfig()->enableIPAccess()) return;
    std::string outTime = xmlOutTime();
    if (outTime.empty()) {
        loadHostsFromLocal();
    } else if (nowSeconds() > numberValue(outTime)) {
        fetchHostsFromServer();
    }
}

void KQConfigManager::loadHostsFromLocal() {
    std::optional<platform::Data> bytes;
    std::string path = cachePath();
    if (!path.empty()) bytes = platform::readFileData(path);
    if (!bytes || bytes->empty()) {
        fetchHostsFromServer();
        return;
    }
    auto plain = KQAES256Decrypt(*bytes);
    auto document = plain ? KQHostsDocument::parse(*plain, nullptr, nullptr) : nullptr;
    // A cache that cannot be deciphered, parsed or recognised by its root element is treated like
    // a missing one and replaced by way of a fetch.
    if (!document || KQHostsDocument::name(document->root()) != "orv") {
        fetchHostsFromServer();
        return;
    }
    _hostsFromXMLDocument(*document);
    // The cached hosts are applied before their age is checked, so even an expired document
    // supplies the resolver list that this fetch chooses from, and its hosts remain if the fetch
    // fails.
    if (nowSeconds() > numberValue(xmlOutTime())) fetchHostsFromServer();
}

std::shared_ptr<KQError> KQConfigManager::fetchHostsFromServer() {
    return fetchHostsFromServer(std::nullopt, serverName());
}

std::shared_ptr<KQError> KQConfigManager::fetchHostsFromServer(const std::string& serverAddress) {
    return fetchHostsFromServer(std::optional<std::string>(serverAddress), serverName());
}

// Runs at most one fetch at a time for this manager. fetchPass does the requests against one
// resolver; the loop here moves to the next resolver when the request was refused, and gives back
// other errors as they are.
std::shared_ptr<KQError> KQConfigManager::fetchHostsFromServer(
    const std::optional<std::string>& serverAddress, const std::string& serverId) {
    auto config = sdkConfig();
    if (!config->enableIPAccess())
        return KQError::errorWithCodeAndKey(KQErrorFailure, "KQErrorFailure_UseIp");
    if (appkey().empty())
        return KQError::errorWithCodeAndKey(KQErrorConfigInvalidAppKey, "KQErrorConfigInvalidAppKey");
    bool expected = false;
    // A second caller gets an error at once and does not wait for the running fetch.
    if (!isFetchingDns_.compare_exchange_strong(expected, true))
        return KQError::errorWithCodeAndKey(KQErrorTooManyOperations,
                                            "KQErrorTooManyOperations_Cancelled");
    // Resets the flag on every return below. It must stand after the exchange: built earlier, it
    // would let a turned-away caller clear the flag of the fetch still running.
    struct Clear {
        std::atomic<bool>& flag;
        ~Clear() { flag = false; }
    } clear{isFetchingDns_};
    if (serverId.empty())
        return KQError::errorWithCodeAndKey(KQErrorFailure, "KQErrorFailure_ServerId");

    using platform::net::HTTPRequest;
    // The version of the document last applied goes along with the request; the values are
    // percent-encoded because they stand in a query.
    std::string query = "?sdk_version=" + HTTPRequest::percentEncode(config->sdkVersion().value_or("")) +
                        "&app_key=" + HTTPRequest::percentEncode(appkey()) +
                        "&file_version=" + HTTPRequest::percentEncode(xmlVersion());
    std::string path = serverId + "/server.xml" + query;

    for (;;) {
        auto error = fetchPass(serverAddress, path);
        if (!error) return nullptr;
        std::string resolverPath;
        {
            platform::MutexLock lock(dnsLock_);
            // dnsLock_ is held just to read or change the list, not during fetchPass, so other
            // threads can read hosts while a request is waiting.
            resolverPath = resolverServerModel_->serverPath();
        }
        KQLog("path:%s --  error: %s", resolverPath.c_str(), error->description().c_str());
        if (error->errorCode() != KQErrorRequestRefused) return error;
        platform::MutexLock lock(dnsLock_);
        resolverServerModel_->setActivityHostLose();
        // Each refused pass marks one resolver as lost, so the loop ends when no next one is left,
        // with the last error as the result.
        if (!resolverServerModel_->haveNextHost()) return error;
    }
}

// Makes up to three attempts at one address, either the given one or that of the active resolver.
// The resolver is picked once, so the attempts go to the same host even if the list changes
// meanwhile.
std::shared_ptr<KQError> KQConfigManager::fetchPass(const std::optional<std::string>& serverAddress,
                                                    const std::string& path) {
    std::string base;
    std::shared_ptr<KQHostModel> resolver;
    if (serverAddress) {
        base = *serverAddress;
    } else {
        platform::MutexLock lock(dnsLock_);
        resolver = resolverServerModel_->activityHost();
        base = resolver ? resolver->serverPath() : std::string();
    }
    std::string address = base + "/" + path;
    if (!platform::net::HTTPRequest::isValidURL(address))
        return KQError::errorWithCodeAndKey(KQErrorInitFailure, "KQErrorInitFailure");

    auto http = XDHttpManager::shareManager();
    std::shared_ptr<KQError> error;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        platform::net::HTTPRequest request(address);
        request.setRequestMethod("GET");
        request.addRequestHeader("Accept-Encoding", "gzip,deflate");
        request.addRequestHeader("User-Agent", http->httpHeaderUserAgent());
        request.setTimeOutSeconds(kResolverTimeout);
        // With an explicit server address resolver is null here, as no list entry was chosen.
        XDHttpManager::aimAtHost(request, address, resolver.get());
        request.startSynchronous();
        long status = request.responseStatusCode();
        // A success status with an empty body is not accepted: it goes on to the error path, where
        // 204, for instance, returns without another attempt.
        if (status >= 200 && status < 300 && !request.responseData().empty()) {
            // A document that cannot be used ends the pass; it is not requested again.
            if (auto saveError = _saveDnsFromXMLData(request.responseData())) return saveError;
            platform::MutexLock lock(dnsLock_);
            double now = nowSeconds();
            // If valid_before is missing or already passed, a default validity from now replaces
            // it; otherwise each checkDNS would fetch again. The change stays in memory: the cache
            // file keeps the server's own value, so a later load from it may find the document
            // expired.
            if (std::strtoll(xmlOutTime_.c_str(), nullptr, 10) <= static_cast<long long>(now))
                xmlOutTime_ = std::to_string(static_cast<long long>(now) + kDefaultHostsValidity);
            return nullptr;
        }
        std::optional<platform::Value> reply;
        if (!request.responseData().empty())
            reply = platform::parseJSON(request.responseString());
        error = http->errorForRequest(&request, status, reply);
        // A refusal is handed back at once, because the caller answers it by changing the resolver
        // and not by repeating the request.
        if (error->errorCode() == KQErrorRequestRefused) return error;
        // Just status 0 and 500 to 599 are tried again: 503 uses up the three attempts, 404
        // returns after the first.
        if (status != 0 && !(status >= 500 && status <= 599)) return error;
    }
    return error;
}

// Parses and checks the document before touching anything, so a bad reply replaces neither the
// cache file nor the lists in use.
std::shared_ptr<KQError> KQConfigManager::_saveDnsFromXMLData(const platform::Data& data) {
    int code = 0;
    std::string description;
    auto document = KQHostsDocument::parse(data, &code, &description);
    if (!document) {
        auto error = KQError::errorWithCode(code, description);
        KQLog("%s", description.c_str());
        return error;
    }
    if (KQHostsDocument::name(document->root()) != "orv") {
        auto error = KQError::errorWithCodeAndKey(KQErrorInitFailure, "KQErrorInitFailure");
        KQLog("%s", error->description().c_str());
        return error;
    }
    // The received bytes are stored, not the parsed form, so loadHostsFromLocal can parse them the
    // way a reply is parsed.
    auto enciphered = KQAES256Encrypt(data);
    std::string path = cachePath();
    // Caching is optional: without a path or a cipher result the hosts are still applied below,
    // and the result of the write does not affect the return value.
    if (!path.empty() && enciphered) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        platform::writeFileAtomically(path, *enciphered);
    }
    _hostsFromXMLDocument(*document);
    return nullptr;
}

void KQConfigManager::_hostsFromXMLDocument(const KQHostsDocument& document) {
    bool usingHttps = sdkConfig()->usingHttps();
    // One lock spans the whole update, so readers that take dnsLock_ do not see a new expiry
    // beside old lists.
    platform::MutexLock lock(dnsLock_);
    applyHostsDocument(document, usingHttps);
}

// The caller must hold dnsLock_. Version and expiry are taken from children of the root, and the
// three lists from the "hosts" element under "resolver", "im" and "rest".
void KQConfigManager::applyHostsDocument(const KQHostsDocument& document, bool usingHttps) {
    using D = KQHostsDocument;
    auto root = document.root();
    std::string version = D::stringValue(D::firstChild(root, "file_version"));
    // It travels back in every fetch: an oversized one would make that request fail for good.
    if (!version.empty() && version.size() <= kMaxFileVersionLength) xmlVersion_ = version;
    xmlOutTime_ = D::stringValue(D::firstChild(root, "valid_before"));
    resolverServerModel_->resetWithHostsElement(
        D::firstChild(D::firstChild(root, "resolver"), "hosts"), usingHttps);
    imServerModel_->resetWithHostsElement(D::firstChild(D::firstChild(root, "im"), "hosts"),
                                          usingHttps);
    apiServerModel_->resetWithHostsElement(D::firstChild(D::firstChild(root, "rest"), "hosts"),
                                           usingHttps);
}

// True takes hosts from the lists, false from the configuration. Switching off empties the lists;
// switching on loads nothing here and leaves that to the next request for a host.
void KQConfigManager::setIsUseIp(bool useIp) {
    auto config = sdkConfig();
    if (useIp == config->enableIPAccess()) return;
    config->setEnableIPAccess(useIp);
    if (!useIp) {
        platform::MutexLock lock(dnsLock_);
        imServerModel_->clear();
        resolverServerModel_->clear();
        apiServerModel_->clear();
    }
}

void KQConfigManager::cleanAllServersHosts() {
    std::string key = appkey();
    platform::MutexLock lock(dnsLock_);
    // New models are put in place instead of clearing the old ones, so an object handed out
    // earlier stays as it was. The new ones start without an app key and are given it below.
    resolverServerModel_ = KQServerHostsModel::initWithServerType(kServerTypeResolver);
    imServerModel_ = KQServerHostsModel::initWithServerType(kServerTypeIM);
    apiServerModel_ = KQServerHostsModel::initWithServerType(kServerTypeRest);
    resolverServerModel_->setAppkey(key);
    imServerModel_->setAppkey(key);
    apiServerModel_->setAppkey(key);
    // With the expiry empty, the next checkDNS starts over from the cache file, which is not
    // deleted here; the stored version is kept as well.
    xmlOutTime_.clear();
}
