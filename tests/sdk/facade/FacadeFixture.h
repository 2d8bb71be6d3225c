/*
 * Isolates tests that write to the process-wide configuration and the configuration manager.
 * Set-up copies their values, and tear-down writes them back and stops the logging a registration
 * may have started. A derived fixture has to call this SetUp before changing a setting and this
 * TearDown last.
 */
#pragma once
// A fresh home and the shared configuration put back as it was after each test.
#include <gtest/gtest.h>

#include <memory>

#include "Utility/DNS/KQConfigManager.h"
#include "Utility/utils/KQLogServer.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "support/ProcessNetwork.h"
#include "support/TempHome.h"

namespace kqtest {

class FacadeTest : public ::testing::Test {
protected:
    void SetUp() override {
        processNetwork();
        saved = *config;
        saveManager();
    }
    void TearDown() override {
        restore();
        KQLogServer::setConsoleLoggerEnabled(false);
        KQLogServer::sharedInstance()->stopLogger();
    }

    // A copy of the values, since the shared object itself changes during a test. The optionals
    // keep an unset text apart from an empty one. A setting added here has to be added to
    // restore() as well, or it leaks into the next test.
    struct Saved {
        std::optional<std::string> appkey, dnsAddress, dnsServerId, apiAddress, imAddress, groupDomain, chatDomain;
        bool console = false, https = false, ip = false;
        std::int64_t imPort = 0, wifi = 0, wwan = 0;
        Saved& operator=(const KQSDKConfigModel& c) {
            appkey = c.appkey(), dnsAddress = c.dnsAddress(), dnsServerId = c.dnsServerId();
            apiAddress = c.apiAddress(), imAddress = c.imAddress(), groupDomain = c.groupDomain();
            chatDomain = c.chatDomain(), console = c.enableConsoleLogger(), https = c.usingHttps();
            ip = c.enableIPAccess(), imPort = c.imPort(), wifi = c.pingIntervalWIFI(), wwan = c.pingIntervalWWAN();
            return *this;
        }
    };

    void saveManager() {
        savedAppkey = manager->appkey();
        savedCert = manager->apnsCertName();
    }
    void restore() {
        config->setAppkey(saved.appkey), config->setDnsAddress(saved.dnsAddress);
        config->setDnsServerId(saved.dnsServerId), config->setApiAddress(saved.apiAddress);
        config->setImAddress(saved.imAddress), config->setGroupDomain(saved.groupDomain);
        config->setChatDomain(saved.chatDomain), config->setEnableConsoleLogger(saved.console);
        config->setUsingHttps(saved.https), config->setEnableIPAccess(saved.ip);
        config->setImPort(saved.imPort), config->setPingIntervalWIFI(saved.wifi);
        config->setPingIntervalWWAN(saved.wwan);
        manager->setAppkey(savedAppkey);
        manager->setApnsCertName(savedCert);
    }

    // Declared first, so the temporary home exists before the shared objects are fetched and is
    // removed after the members below.
    ScopedTempHome home;
    std::shared_ptr<KQSDKConfigModel> config = KQSDKConfigModel::shareSDKConfig();
    std::shared_ptr<KQConfigManager> manager = KQConfigManager::shareManager();
    Saved saved;
    std::string savedAppkey, savedCert;
};

}  // namespace kqtest
