// The client bundle set through the configuration is the one every reader of the bundle uses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ChatService/KQChatManager/KQPromptManager.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "Utility/utils/KQBuiltInKey.h"
#include "Utility/utils/KQSDKBundle.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "platform/foundation/PropertyList.h"
#include "support/TempHome.h"

namespace {

using platform::Data;
using platform::Value;

// Builds a small bundle on disk, sets it in the shared configuration and reads it back through the
// error texts, the built-in key and the prompts, then clears it and expects the shipped values
// again.
TEST(SDKBundle, SetBundleServesErrorTextsTheBuiltInKeyAndPrompts) {
    kqtest::ScopedTempHome home;
    const std::string dir = home.path() + "/Custom.bundle";
    std::filesystem::create_directories(dir + "/en.lproj");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // bundle is read.
    std::ofstream(dir + "/en.lproj/KQInternationalization.strings") << "\"KQErrorNotLogin\" = \"Custom sign-in text\";\n";
    ASSERT_TRUE(platform::PropertyList::writeFile(dir + "/KQSettings.plist", Value{{"builtInKey", std::string(32, 'c')}}));
    ASSERT_TRUE(platform::PropertyList::writeFile(dir + "/Prompt.plist", Value{{"CUSTOM_PROMPT", "From the set bundle"}}));

    // Taken while no custom bundle is set, as the values to compare with after the reset.
    const auto shippedKey = KQBuiltInKey();
    const auto shippedText = KQError::errorWithCodeAndKey(KQErrorNotLogin, "KQErrorNotLogin")->description();
    ASSERT_TRUE(shippedKey);
    auto config = KQSDKConfigModel::shareSDKConfig();
    const auto custom = platform::Bundle::bundleWithPath(dir);
    config->setSdkBundle(custom);

    // Both readers must return the very same bundle object, as these compare pointers.
    EXPECT_EQ(config->sdkBundle(), custom);
    EXPECT_EQ(kq_sdkBundle(), custom);
    EXPECT_EQ(KQError::errorWithCodeAndKey(KQErrorNotLogin, "KQErrorNotLogin")->description(), "Custom sign-in text");
    EXPECT_EQ(KQBuiltInKey(), Data(32, 'c'));
    KQPromptManager prompts;  // a table read afresh, as the shared one is at its first use
    EXPECT_EQ(prompts.sdkBundle(), custom);
    EXPECT_EQ(prompts.prompt("CUSTOM_PROMPT"), "From the set bundle");

    // Null brings the shipped bundle back. The key and text were just read from the custom one, so
    // a value cached from it would fail here.
    config->setSdkBundle(nullptr);
    EXPECT_EQ(KQBuiltInKey(), shippedKey);
    EXPECT_EQ(KQError::errorWithCodeAndKey(KQErrorNotLogin, "KQErrorNotLogin")->description(), shippedText);
}

}  // namespace
