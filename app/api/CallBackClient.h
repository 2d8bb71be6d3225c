#pragma once
// The call-back service: the phone API's member call (POST "mobile/index.php?act=phone_api&
// op=member_call" with login_status "1", the member id enciphered with the "DesKey" user
// default, caller and called) and the call provider's IP lookup (POST "<callProviderRoot>
// API/CellPhone_GetApiIp.aspx?ID=<callProviderAccountId>", answered in plain text). Main
// thread; completions run once on the main queue.
//
// The phone corner: the call-back call (POST "shop/index.php?act=phone_vos&op=callWithBack",
// signed over initiative_call, passive_call and storeid), the call-back screen's pictures
// ("phoneapi" store_setting/get_phone_adv), the registration check of address-book numbers
// (phone_vos/is_register, a raw body) and the invitation text (phone_vos/get_inviter_text).
#include <optional>
#include <string>
#include <vector>

#include "api/ApiResult.h"

namespace api {

struct MemberCall {
    std::string caller;  // as the server confirms them
    std::string called;
};

// How the server refused a call-back call: its "errorText" as it came.
struct CallBackRefusal {
    enum class Text { missing, null, given };
    Text kind = Text::missing;
    std::string errorText;  // when given
};

struct PhoneAdverts {
    std::string top;     // picture addresses
    std::string bottom;
};

struct InviterText {
    std::string content;
    std::string url;
};

class CallBackClient {
public:
    // Asks the server to ring `ringNumber` (the member's own phone) and connect it to
    // `number`, sent as given. refused: no server root; fail: `refusal` says what errorText came.
    void callWithBack(const std::string& ringNumber, const std::string& number, const std::string& storeId,
                      std::function<void(const Result<Done>&, const CallBackRefusal&)> completion);
    // The two pictures of the call-back screen. Needs both addresses (noDatas otherwise).
    void phoneAdverts(const std::string& storeId, Callback<PhoneAdverts> completion);
    // Whether each number is a member of the store, by position: true registered. The body is
    // "store_id=<id>&phone_contacts=<n1,n2,...>", not escaped: the numbers are cleaned (digits
    // only, possibly empty); refused, nothing sent, when one is not or the store id is not digits. A reply entry whose "is_register" is "0" is not
    // registered; any other entry, a missing one or surplus ones count as registered / are
    // ignored. Needs "datas" as an array (noDatas otherwise).
    void isRegister(const std::string& storeId, const std::vector<std::string>& numbers,
                    Callback<std::vector<bool>> completion);
    // The invitation text. Needs "content" and "url" (noDatas otherwise).
    void inviterText(const std::string& storeId, Callback<InviterText> completion);

    // refused: no field-cipher key stored (nothing sent); noDatas: success without "datas".
    void memberCall(const std::string& memberId, const std::string& caller, const std::string& called,
                    Callback<MemberCall> completion);
    // The provider's IP. refused: the provider's root or account id is not configured, or
    // the root is not acceptable (nothing sent); noDatas: an empty answer. The answer is not
    // JSON: the text is the value.
    void callIP(Callback<std::string> completion);
};

}  // namespace api
