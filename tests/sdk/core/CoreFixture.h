#pragma once
// A fresh home, the shared configuration reset to IP access off, and helpers shared by the
// suites of the client core.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Utility/DNS/KQConfigManager.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "support/TempHome.h"

namespace kqtest {

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    void reset() {
        config = KQSDKConfigModel::shareSDKConfig();
        manager = KQConfigManager::shareManager();
        config->setEnableIPAccess(false);
        config->setUsingHttps(false);
        config->setApiAddress("127.0.0.1:1");
        config->setImAddress("127.0.0.1");
        config->setImPort(5222);
        config->setDnsAddress("127.0.0.1:1");
        config->setDnsServerId("tessavo");
        config->setChatDomain("tessavo.test");
        config->setGroupDomain("conference.tessavo.test");
        manager->setAppkey("acme#chat");
        manager->setLoginInfo(platform::Value::object());
        manager->setLoginInfoStore(nullptr);
        manager->cleanAllServersHosts();
    }

    ScopedTempHome home;
    std::shared_ptr<KQSDKConfigModel> config;
    std::shared_ptr<KQConfigManager> manager;
};

// This source folder (for checked-in fixtures).
inline std::string sourceDir() { return std::filesystem::path(__FILE__).parent_path().string(); }

}  // namespace kqtest
