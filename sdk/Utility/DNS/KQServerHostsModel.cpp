/*
 * Turns a parsed hosts element into a randomly ordered queue and hands out one host at a time.
 * resetWithHostsElement filters and shuffles the entries and promotes the first; each later
 * setActivityHostLose discards the active host and takes the next until none is left. For type 0,
 * activityHost then builds a host on demand from the configured address.
 */
#include "Utility/DNS/KQServerHostsModel.h"

#include <openssl/rand.h>
#include <strings.h>

#include <algorithm>

#include "Utility/utils/KQSDKConfigModel.h"

namespace {

std::string urlFormOfKey(std::string key) {
    std::replace(key.begin(), key.end(), '#', '/');
    return key;
}

std::uint32_t random32() {
    std::uint32_t v = 0;
    // A failed draw yields 0, so the shuffle still ends with every host kept, just in a fixed
    // order: [a, b, c] becomes [b, c, a].
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) v = 0;
    return v;
}

}  // namespace

std::shared_ptr<KQServerHostsModel> KQServerHostsModel::initWithServerType(std::int64_t type) {
    return std::make_shared<KQServerHostsModel>(type);
}

void KQServerHostsModel::setAppkey(const std::string& appkey) {
    appkey_ = appkey;
    if (!appkey.empty()) urlAppkey_ = urlFormOfKey(appkey);
}

const std::string& KQServerHostsModel::urlAppkey() {
    if (urlAppkey_.empty()) urlAppkey_ = urlFormOfKey(appkey_);
    return urlAppkey_;
}

std::shared_ptr<KQHostModel> KQServerHostsModel::activityHost() {
    if (serverType_ == 0 && !activityHost_) {
        auto host = std::make_shared<KQHostModel>();
        host->setDomain(KQSDKConfigModel::shareSDKConfig()->dnsAddress().value_or(""));
        activityHost_ = host;
    }
    return activityHost_;
}

std::string KQServerHostsModel::serverPath() {
    auto host = activityHost();
    return host ? host->serverPath() : std::string();
}

std::vector<std::shared_ptr<KQHostModel>> KQServerHostsModel::_randomizedArrayWithArray(
    const std::vector<std::shared_ptr<KQHostModel>>& array) {
    auto out = array;
    // For an empty list size() - 1 would wrap round to a huge index, hence the size check.
    if (out.size() >= 2) {
        for (std::size_t i = out.size() - 1; i >= 1; --i) {
            std::size_t j = random32() % (i + 1);
            std::swap(out[i], out[j]);
        }
    }
    return out;
}

void KQServerHostsModel::resetWithHostsElement(KQHostsDocument::Node hostsElement, bool usingHttps) {
    if (!hostsElement) return;
    std::vector<std::shared_ptr<KQHostModel>> list;
    for (auto hostNode : KQHostsDocument::children(hostsElement, "host")) {
        auto host = std::make_shared<KQHostModel>();
        auto field = [&](const char* n) {
            return KQHostsDocument::stringValue(KQHostsDocument::firstChild(hostNode, n));
        };
        host->setDomain(field("domain"));
        host->setIp(field("ip"));
        host->setPort(field("port"));
        std::string protocol = field("protocol");
        host->setProtocol(protocol.empty() ? "http" : protocol);
        host->setUrlAppkey(urlAppkey());
        if (host->domain().empty() && host->ip().empty()) continue;
        // The protocol must be set by now. Without usingHttps the HTTPS hosts are left out; with
        // it, both kinds stay.
        if (host->isUseHttps() && !usingHttps) continue;
        list.push_back(host);
    }
    // The old queue and active host go even when no entry passed the filters, which leaves no
    // active host.
    hosts_ = _randomizedArrayWithArray(list);
    setActivityHostLose();
}

void KQServerHostsModel::setActivityHostLose() {
    activityHost_.reset();
    if (!hosts_.empty()) {
        activityHost_ = hosts_.front();
        hosts_.erase(hosts_.begin());
    }
}

bool KQServerHostsModel::isUseHttps() const {
    return activityHost_ && activityHost_->protocol() == "https";
}

void KQServerHostsModel::clear() {
    hosts_.clear();
    activityHost_.reset();
}
