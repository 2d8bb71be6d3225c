#pragma once
// The host list of one server type (0 resolver, 1 IM, 2 REST): a shuffled queue of waiting
// hosts and the active one. Not locked itself: the configuration manager's dnsLock guards it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Utility/DNS/KQHostModel.h"
#include "Utility/DNS/KQHostsDocument.h"

class KQServerHostsModel {
public:
    KQServerHostsModel() = default;
    explicit KQServerHostsModel(std::int64_t serverType) : serverType_(serverType) {}
    static std::shared_ptr<KQServerHostsModel> initWithServerType(std::int64_t serverType);

    std::int64_t serverType() const { return serverType_; }
    const std::vector<std::shared_ptr<KQHostModel>>& hosts() const { return hosts_; }
    void setHosts(std::vector<std::shared_ptr<KQHostModel>> hosts) { hosts_ = std::move(hosts); }
    const std::string& appkey() const { return appkey_; }
    // Stores the key and, when it is non-empty, its URL form ("#" -> "/").
    void setAppkey(const std::string& appkey);
    const std::string& urlAppkey();
    void setUrlAppkey(std::string v) { urlAppkey_ = std::move(v); }

    // The active host; for the resolver list a host made from the configured resolver
    // address when there is none.
    std::shared_ptr<KQHostModel> activityHost();
    // The active host as it is (nullptr when none), without the resolver fallback.
    std::shared_ptr<KQHostModel> currentActivityHost() const { return activityHost_; }
    std::string serverPath();

    // Hosts in a random order (Fisher-Yates with a 32-bit random number).
    static std::vector<std::shared_ptr<KQHostModel>> _randomizedArrayWithArray(
        const std::vector<std::shared_ptr<KQHostModel>>& array);
    // Builds the list from a "hosts" element; nullptr changes nothing.
    void resetWithHostsElement(KQHostsDocument::Node hostsElement, bool usingHttps);
    // Drops the active host; the first waiting host (if any) becomes active.
    void setActivityHostLose();
    bool haveNextHost() const { return activityHost_ != nullptr; }
    bool isUseHttps() const;
    void clear();

private:
    std::vector<std::shared_ptr<KQHostModel>> hosts_;
    std::int64_t serverType_ = 0;
    std::shared_ptr<KQHostModel> activityHost_;
    std::string appkey_;
    std::string urlAppkey_;
};
