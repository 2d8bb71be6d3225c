#pragma once
// The phone corner of the app server: the call-back call (it records whom it would ring and
// connect, it rings nobody), the call-back screen's two advertisement pictures, the
// registration check of address-book numbers and the invitation text. Pictures put by a test
// are served under "data/upload/phone/". Thread-safe.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Value.h"

namespace peers::appserver {

class PhoneRoutes {
public:
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // A member of the server's store ({"username", "store_id", ...}); null when unknown.
    using MemberLookup = std::function<platform::Value(const std::string& username)>;

    explicit PhoneRoutes(MemberLookup member);

    // The reply of an entry point's "act"/"op", or nullopt when it is none of these; `root`
    // ("http://host:port/") is the server's as the request reached it. The call-back call's
    // signature is checked by the caller.
    std::optional<platform::Value> answer(const std::string& root, const std::string& path, const std::string& method, const std::string& act,
                                          const std::string& op, const Pairs& query, const Pairs& form);
    // Whether the request is the call-back call (signed over initiative_call, passive_call,
    // storeid).
    static bool isCallBack(const std::string& path, const std::string& act, const std::string& op) {
        return path == "/shop/index.php" && act == "phone_vos" && op == "callWithBack";
    }
    // A stored picture's bytes; nullopt for a name that was not put.
    std::optional<std::string> picture(const std::string& name);
    // Test set-up (PUT /peer/phone-picture/<name>): a picture served under that name (letters,
    // digits, "_", "-" and "."; false for another).
    bool putPicture(const std::string& name, std::string bytes);

    // Test set-up (PUT /peer/phone-state): {"refuse/<number>": errorText | null | {"omit": true}
    // (the call-back call to that number is refused with that "errorText", a null one, or none),
    // "refuse/<number>": "" lets it through again, "inviterText": {"content", "url"} | null
    // (answers "fail"), "adv": {"top", "bottom"} file names under data/upload/phone/, or null
    // (answers "fail")}. False for another shape.
    bool setState(const platform::Value& state);
    // {"calls": [{"ring", "connect", "storeid"}...], "isRegisterPeak": most is_register requests
    // in flight at once}.
    platform::Value record();

    // Marks an is_register request in flight for the peak count; the returned guard ends it.
    class InFlight {
    public:
        explicit InFlight(PhoneRoutes& routes);
        ~InFlight();
        InFlight(const InFlight&) = delete;
        InFlight& operator=(const InFlight&) = delete;

    private:
        PhoneRoutes& routes_;
    };

private:
    platform::Value callWithBack(const Pairs& form);
    platform::Value isRegister(const Pairs& form);

    MemberLookup member_;
    std::mutex mutex_;
    platform::Value refusals_ = platform::Value::object();
    std::optional<platform::Value> inviterText_;
    std::optional<platform::Value> adv_;
    std::map<std::string, std::string> pictures_;
    platform::Value calls_ = platform::Value::array();
    int inFlight_ = 0;
    int peak_ = 0;
};

}  // namespace peers::appserver
