#pragma once
// The call-back service: the phone API's member call (POST "mobile/index.php?act=phone_api&
// op=member_call" with login_status "1", the member id enciphered with the "DesKey" user
// default, caller and called) and the call provider's IP lookup (POST "<callProviderRoot>
// API/CellPhone_GetApiIp.aspx?ID=<callProviderAccountId>", answered in plain text). Main
// thread; completions run once on the main queue.
#include <string>

#include "api/ApiResult.h"

namespace api {

struct MemberCall {
    std::string caller;  // as the server confirms them
    std::string called;
};

class CallBackClient {
public:
    // refused: no field-cipher key stored (nothing sent); noDatas: success without "datas".
    void memberCall(const std::string& memberId, const std::string& caller, const std::string& called,
                    Callback<MemberCall> completion);
    // The provider's IP. refused: the provider's root or account id is not configured, or
    // the root is not acceptable (nothing sent); noDatas: an empty answer. The answer is not
    // JSON: the text is the value.
    void callIP(Callback<std::string> completion);
};

}  // namespace api
