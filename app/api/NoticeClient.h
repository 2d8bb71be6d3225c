#pragma once
// The app server's notices and versions: the version check of the main tab screen
// (GET "mobile/index.php?act=api_upgrade&op=isnew_versions&client=ios&storeid=<store id>").
// The notice screens show what pushes carry and ask the server nothing; their list requests
// are added here when they do. Main thread; completions run once on the main queue.
#include <memory>
#include <string>

#include "api/ApiResult.h"

namespace api {

struct VersionInfo {
    std::string versionName;  // "datas"."versionname" ("" when none)
};

class NoticeClient {
public:
    // refused: no usable server root (nothing sent); noDatas: "datas" missing or not an object.
    void checkVersion(Callback<VersionInfo> completion);
};

}  // namespace api
