#pragma once
// The app server's typed clients, one per area, over the one transport (signing, the
// "result"/"datas" envelope). Made once per process; the sign-in screens use them before a
// session exists, the session hands them to every screen after. Main thread.
#include <memory>

namespace api {

class MemberClient;

// Each area's client is added here as it is built (sign-in and registration, member corner,
// call-back, notices and versions; friend circle, wallet and store, nearby with their screens).
struct AppClients {
    static std::shared_ptr<AppClients> make();
    std::shared_ptr<MemberClient> member;
};

}  // namespace api
