#pragma once
// Points the client's SDK configuration at a local messaging service: REST, host lists and IM
// on its loopback ports (plain HTTP, IP access off), its domains, no application key yet, and
// its test CA trusted by the session manager. Returns the REST "host:port".
#include <string>

#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "peers/messaging/MessagingService.h"

namespace kqtest {

inline std::string useMessagingService(KQSDKConfigModel& config, const peers::MessagingService& service) {
    const std::string http = "127.0.0.1:" + std::to_string(service.httpPort());
    config.setEnableIPAccess(false);
    config.setUsingHttps(false);
    config.setApiAddress(http);
    config.setImAddress("127.0.0.1");
    config.setImPort(service.c2sPort());
    config.setDnsAddress(http);
    config.setDnsServerId("tessavo");
    config.setChatDomain(service.domain());
    config.setGroupDomain(service.mucDomain());
    config.setAppkey(std::nullopt);
    XMPPManager::sharedInstance()->setTrustedCAFile(service.caFile().string());
    return http;
}

}  // namespace kqtest
