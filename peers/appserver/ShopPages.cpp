/*
 * Builds the shop's HTML pages from fixed texts. A request is matched first on its path and then,
 * for the application path, on how its "s" value begins; the rest of "s" must be a store id. The
 * id is checked for its form only and does not change the page, so each store gets the same
 * content. Some pages link to or frame others served here, so a changed prefix must be changed in
 * those links too.
 */
#include "peers/appserver/ShopPages.h"

#include <regex>

namespace peers::appserver {
namespace {

// Title and body go into the markup as they are, without escaping; the callers here pass only
// constants.
std::string page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html><head><meta charset='utf-8'><title>" + title + "</title></head><body>" + body +
           "</body></html>";
}

// The caller must have matched the prefix already. The whole rest has to be 1 to 12 digits:
// /Cart/index/store_id/12 gives 12, while an empty rest or 12/x gives an empty text.
std::string storeOf(const std::string& s, const std::string& prefix) {
    static const std::regex digits("[0-9]{1,12}");
    const std::string id = s.substr(prefix.size());
    return std::regex_match(id, digits) ? id : std::string();
}

// The home page: goods, and buttons whose scripts issue the app bridge's addresses (the app
// cancels them and acts) and call the app's customer-service function.
constexpr const char* kHomeBody =
    "<style>body{margin:0;font-family:sans-serif;background:#f4f4f4}"
    "header{background:#e4393c;color:#fff;padding:12px 16px;font-size:22px}"
    ".goods{display:flex;flex-wrap:wrap;padding:8px}"
    ".item{width:44%;margin:3%;background:#fff;border-radius:6px;overflow:hidden}"
    ".pic{height:90px}.name{padding:6px 8px;font-size:14px;color:#333}.price{padding:0 8px 8px;color:#e4393c}"
    "nav{display:flex;flex-wrap:wrap;padding:8px}nav button,nav a{margin:4px;padding:8px 10px;border:0;"
    "border-radius:4px;background:#1aad19;color:#fff;font-size:14px;text-decoration:none}</style>"
    "<header>Varomelt</header>"
    "<div class='goods'>"
    "<div class='item'><div class='pic' style='background:#f6c344'></div><div class='name'>Varomelt 保温杯</div>"
    "<div class='price'>¥89.00</div></div>"
    "<div class='item'><div class='pic' style='background:#4a90d9'></div><div class='name'>Varomelt 茶具</div>"
    "<div class='price'>¥268.00</div></div></div>"
    "<nav>"
    "<button id='wait' onclick=\"bridge('cmd://wait')\">请稍等</button>"
    "<button id='done' onclick=\"bridge('cmd://done')\">完成</button>"
    "<button id='paywx' onclick=\"bridge('paywx://pay?data=wxapp,nonce,Sign=WXPay,1900000109,wx2016,1700000000,"
    "C380BEC2')\">微信支付</button>"
    "<button id='alipay' onclick=\"bridge('alipay://pay?data=partner=%222088%22&subject=%22A+B%20shoes%22"
    "&sign=%22ab%2Bc%2Fd%3D%3D%22&sign_type=%22RSA%22')\">支付宝</button>"
    "<button id='service' onclick=\"user_service('shopkeeper', '1', 'Varomelt')\">客服</button>"
    "<button id='shopService' onclick=\"user_service('shopkeeper', '9', '小店')\">小店客服</button>"
    "<a id='cart' href='/application/mobile.php?s=/Cart/index/store_id/1'>购物车</a>"
    "<a href=\"javascript:user_service('shopkeeper','1','Varomelt')\">在线客服</a>"
    "</nav>"
    "<script>function bridge(address) { location.href = address; }</script>";

}  // namespace

// The video page ignores "s"; the ranking page needs it to match exactly. The nullopt result means
// that the address is not one of these pages, which differs from a shop address with a bad store
// id.
std::optional<std::string> shopPage(const std::string& path, const std::string& s) {
    if (path == "/wap/tmpl/video_online/video.html")
        return page("在线视频", "<video src='/wap/tmpl/video_online/intro.mp4' controls></video>"
                               "<a href='/application/mobile.php?s=/index/index/store_id/1'>商城</a>");
    if (path == "/mobile.php" && s == "/AppTop/index")
        return page("排行榜", "<ol><li>Varomelt 保温杯</li><li>Varomelt 茶具</li></ol>");
    if (path != "/application/mobile.php") return std::nullopt;
    struct Entry {
        const char* prefix;
        const char* title;
        const char* body;
    };
    // No prefix here is the start of another, so the order of the entries does not affect the
    // match. The inner frame sets its title to the type of user_service before the delayed address
    // change runs, so the title shows whether the frame can see that function.
    static const Entry entries[] = {
        {"/index/index/store_id/", "商城首页", kHomeBody},
        {"/Cart/index/store_id/", "购物车", "<p>购物车是空的</p>"},
        {"/Order/index/store_id/", "我的订单", "<p>没有订单</p>"},
        {"/Address/index/store_id/", "收货地址", "<p>没有收货地址</p>"},
        {"Goods/collectLists/store_id/", "我的收藏", "<p>没有收藏的商品</p>"},
        // A page holding a frame that issues a bridge address as soon as it loads: from the
        // server itself ("self") or from another origin of the same server ("localhost").
        {"/Frame/self/store_id/", "框架",
         "<iframe id='frame' src='/application/mobile.php?s=/Frame/inner/store_id/1'></iframe>"},
        {"/Frame/other/store_id/", "框架",
         "<iframe id='frame'></iframe><script>document.getElementById('frame').src = location.protocol + "
         "'//localhost:' + location.port + '/application/mobile.php?s=/Frame/inner/store_id/1';</script>"},
        {"/Frame/inner/store_id/", "内页",
         "<p>内页</p><script>setTimeout(function () { location.href = 'cmd://wait'; }, 0);"
         "document.title = typeof user_service;</script>"},
    };
    for (const auto& e : entries) {
        const std::string prefix = e.prefix;
        if (s.rfind(prefix, 0) != 0) continue;
        const std::string store = storeOf(s, prefix);
        // The prefix has matched, so the address is a shop page; a malformed id gets a page saying
        // there is no such store, not nullopt.
        if (store.empty()) return page("商城", "<p>没有这个店铺</p>");
        return page(e.title, e.body);
    }
    return std::nullopt;
}

}  // namespace peers::appserver
