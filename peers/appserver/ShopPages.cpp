#include "peers/appserver/ShopPages.h"

#include <regex>

namespace peers::appserver {
namespace {

std::string page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html><head><meta charset='utf-8'><title>" + title + "</title></head><body>" + body +
           "</body></html>";
}

std::string storeOf(const std::string& s, const std::string& prefix) {
    static const std::regex digits("[0-9]{1,12}");
    const std::string id = s.substr(prefix.size());
    return std::regex_match(id, digits) ? id : std::string();
}

}  // namespace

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
    static const Entry entries[] = {
        {"/index/index/store_id/", "商城首页",
         "<h1>Varomelt</h1><a href='cmd://wait'>请稍等</a> <a href='cmd://done'>完成</a>"
         "<a href='paywx://pay?data=wxapp,nonce,Sign=WXPay,1900000109,wx2016,1700000000,C380BEC2'>微信支付</a>"
         "<a href=\"javascript:user_service('shopkeeper','1','Varomelt')\">客服</a>"
         "<a href='/application/mobile.php?s=/Cart/index/store_id/1'>购物车</a>"},
        {"/Cart/index/store_id/", "购物车", "<p>购物车是空的</p>"},
        {"/Order/index/store_id/", "我的订单", "<p>没有订单</p>"},
        {"/Address/index/store_id/", "收货地址", "<p>没有收货地址</p>"},
        {"Goods/collectLists/store_id/", "我的收藏", "<p>没有收藏的商品</p>"},
    };
    for (const auto& e : entries) {
        const std::string prefix = e.prefix;
        if (s.rfind(prefix, 0) != 0) continue;
        const std::string store = storeOf(s, prefix);
        if (store.empty()) return page("商城", "<p>没有这个店铺</p>");
        return page(e.title, e.body);
    }
    return std::nullopt;
}

}  // namespace peers::appserver
