// The client's main program: starts the local messaging service and the app server, registers
// a member on the app server, launches the app headless and signs that member in through the
// sign-in screen as a user would (a UI script), printing what the screens showed and leaving
// PNGs of the sign-in and main screens in a folder it names; then registers the messaging
// client with its application key, registers two members over REST, signs one in, shows the
// session and signs it off again; then two members, each in a chat engine of its own process,
// exchange a text: the second receives it and marks it read, the first sees it delivered and
// read. Passwords and tokens are never printed.
// With a display (DISPLAY or WAYLAND_DISPLAY set) and without --headless, it opens the app in
// a desktop window instead, after the member, for a person to sign in and use, with a second
// member (bob) who accepts buddy requests and answers texts, and a chat robot (helpbot); it ends
// when the window closes.
//   tessavo-run [--headless] [--ui-snap-dir DIR]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "TessaVo.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "peers/appserver/AppServer.h"
#include "peers/member/AnsweringMember.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/MessagingService.h"
#include "peers/relay/ServiceWithRelay.h"
#include "peers/sms/SmsService.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/location/DevicePosition.h"
#include "platform/services/AlipayOrderSignature.h"

namespace {

constexpr const char* kAppkey = "tessavo#demo";

void step(int n, const char* title) { std::printf("\n%d. %s\n", n, title); }

std::string describe(const std::shared_ptr<KQError>& error) {
    return error ? std::to_string(error->errorCode()) + " " + error->description() : "ok";
}

const char* stateName(std::int64_t state) {
    switch (state) {
        case 0: return "not signed in";
        case 1: return "checking input";
        case 2: return "checking the application key";
        case 3: return "getting the REST token";
        case 4: return "opening the account database";
        case 5: return "signing in to XMPP";
        case 6: return "signed in";
        case 7: return "signing off";
        case 8: return "signed in, last sign-off failed";
        default: return "?";
    }
}

// The login info with its secrets masked.
void printLoginInfo(const platform::Value& info) {
    for (auto it = info.begin(); it != info.end(); ++it) {
        const std::string& key = it.key();
        if (key == "password" || key == "token") {
            std::printf("     %-14s (hidden)\n", key.c_str());
        } else {
            std::string value = it->is_string() ? it->get<std::string>() : it->dump();
            std::printf("     %-14s %s\n", key.c_str(), value.c_str());
        }
    }
}

extern "C" char** environ;

// The member the app signs in through its sign-in screen.
constexpr const char* kMemberPhone = "13800138000";
constexpr const char* kStoreId = "8";

// The text-message service's application key and secret of this run.
constexpr const char* kSmsAppKey = "run-sms-key";
constexpr const char* kSmsAppSecret = "run-sms-secret";

// The notifier the messaging service pushes this run's devices through.
constexpr const char* kNotifierName = "tessavo-run-push";

// The app's settings: the app server, the signing values it shares with the app (run values,
// made here), the store, the local messaging service with the run's notifier and the
// text-message service.
platform::Value appSettings(const peers::MessagingService& service, const std::string& serverRoot,
                            const std::string& smsRoot) {
    platform::Value values{{"signingPermutation", "6149053728"},
                           {"signingCut", 4},
                           {"storeId", kStoreId},
                           {"messagingAppKey", kAppkey},
                           {"apnsCertName", kNotifierName},
                           {"messagingCAFile", service.caFile().string()},
                           {"messagingServer", service.clientServerParams()}};
    if (!serverRoot.empty()) values["appServerRoot"] = serverRoot;
    // The card-password key shared with the app server, and the payment stand-in's merchant key
    // (a run value).
    values["cardPasswordKey"] = "RVNHPAEXOBZU";
    values["paymentMerchantKey"] = "run-merchant-key";
    // The merchant's Alipay key pair, made for this run: the app server signs order strings with
    // the private half, the Alipay stand-in checks them with the public half.
    static const auto alipayKeys =
        platform::services::AlipayOrderSignature::makeKeyPair().value_or(platform::services::AlipayKeyPair{});
    values["alipayPrivateKey"] = alipayKeys.privatePem;
    values["alipayPublicKey"] = alipayKeys.publicPem;
    values["wechatAppId"] = "wxtessavorun";
    values["mapSearchKey"] = "7e55a0a1b2c3d4e5f60718293a4b5c6d";  // the place-search stand-in's run key
    values["smsAppKey"] = kSmsAppKey;
    values["smsAppSecret"] = kSmsAppSecret;
    if (!smsRoot.empty()) values["smsServiceRoot"] = smsRoot;
    return values;
}

// Where the app's device stands (the capital's centre): the location screen finds it there.
constexpr double kDeviceLatitude = 39.9087, kDeviceLongitude = 116.3975;

// Puts the device's position into the user defaults of the app's home (the run's own home is
// in force again afterwards).
void setDevicePosition(const std::string& appHome, const std::string& runHome) {
    platform::Home::setRoot(appHome);
    platform::UserDefaults::resetStandardUserDefaults();
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setObject(platform::DevicePosition::kSettingsKey,
                       platform::Value{{"latitude", kDeviceLatitude}, {"longitude", kDeviceLongitude}});
    defaults.synchronize();
    platform::Home::setRoot(runHome);
    platform::UserDefaults::resetStandardUserDefaults();
    std::printf("   the device stands at %.4f, %.4f\n", kDeviceLatitude, kDeviceLongitude);
}

// The app's address book (a vCard file in its home): a few persons, one of them the member
// herself (registered), the others to invite. The main tab screen imports it after sign-in.
void fillAddressBook(const std::string& appHome) {
    std::ofstream(appHome + "/AddressBook.vcf")
        << "BEGIN:VCARD\r\nVERSION:3.0\r\nN:张;三;;;\r\nTEL;TYPE=CELL:+86 139-0013-9001\r\nEND:VCARD\r\n"
           "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Li;Si;;;\r\nTEL:13900139002\r\nTEL:010-6552-9003\r\nEND:VCARD\r\n"
           "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Ann;;;;\r\nTEL:" << kMemberPhone << "\r\nEND:VCARD\r\n";
}

// The photo picker lists the pictures of the app's home: the person's own Pictures folder is
// lent to it (a link, removed with the run's home; the pictures stay).
void lendPictures(const std::string& appHome) {
    const char* user = std::getenv("HOME");
    if (!user || !*user) return;
    const std::filesystem::path pictures = std::filesystem::path(user) / "Pictures";
    std::error_code ec;
    if (!std::filesystem::is_directory(pictures, ec)) return;
    std::filesystem::create_directory_symlink(pictures, std::filesystem::path(appHome) / "Pictures", ec);
    if (!ec) std::printf("   the photo picker shows %s too\n", pictures.c_str());
}

// The phone's camera for the app: a test film (ffmpeg's test pattern) in the run's home, named
// to the app through TESSAVO_CAMERA. Without ffmpeg the app has no camera.
void lendCamera(const std::string& home) {
    const std::string film = home + "/camera.y4m";
    const std::string command = "ffmpeg -y -v error -f lavfi -i testsrc=size=352x288:rate=15:duration=4 -pix_fmt yuv420p '" +
                                film + "' </dev/null >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    ::setenv("TESSAVO_CAMERA", film.c_str(), 1);
    std::printf("   the camera films %s\n", film.c_str());
}

// Prints every code the text-message service sends, as the member's phone would show it, while
// it lives: a person reads the verification code of a registration or a password reset here.
class TextMessageConsole {
public:
    explicit TextMessageConsole(const peers::SmsService& sms) : sms_(sms), thread_([this] { run(); }) {}
    ~TextMessageConsole() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void run() {
        std::size_t shown = 0;
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            lock.unlock();
            const platform::Value outbox = sms_.outbox();
            for (; outbox.is_array() && shown < outbox.size(); ++shown) {
                const auto& sent = outbox[shown];
                std::printf("   text message to +%s %s (%s): verification code %s\n", sent.value("zone", "").c_str(),
                            sent.value("phone", "").c_str(), sent.value("method", "").c_str(),
                            sent.value("code", "").c_str());
                std::fflush(stdout);
            }
            lock.lock();
            wake_.wait_for(lock, std::chrono::milliseconds(300), [this] { return stopping_; });
        }
    }

    const peers::SmsService& sms_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// Runs the app (beside this program) headless on the script; its exit status.
// Runs the app program with the options (after --ui-screen) to its end; its exit status.
int runApp(const std::string& home, const std::string& settings, const std::vector<std::string>& options) {
    const std::string app = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tessavo").string();
    std::vector<std::string> args = {app, "--ui-screen", "320x568"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"TESSAVO_HOME=" + home, "TESSAVO_APP_SETTINGS=" + settings};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TESSAVO_HOME=", 13) != 0 && std::strncmp(*e, "TESSAVO_APP_SETTINGS=", 21) != 0)
            env.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::fflush(stdout);
    pid_t pid = -1;
    if (posix_spawn(&pid, app.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return 127;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Two members' chat engines, each in a process of its own: alice sends bob a text, bob
// receives it and marks it read, alice sees it delivered and read. Prints the exchange; false
// (with what went wrong) at the first step that does not come.
bool exchangeText(const peers::MessagingService& service, const std::string& home) {
    constexpr const char* kText = "See you at the station at seven";
    peers::MemberProcess alice, bob;
    for (auto [name, member] : {std::pair{"alice", &alice}, std::pair{"bob", &bob}}) {
        const std::string who = name;
        if (!member->start(peers::MemberProcess::argumentsFor(service, kAppkey, home + "/" + who))) {
            std::printf("   %s's engine did not start\n", name);
            return false;
        }
        const auto signedIn = member->call("login " + who + " " + who + "-pw", "login");
        std::printf("   %-6s %s\n", name, signedIn.value_or("login: no answer").c_str());
        if (signedIn != "login ok") return false;
    }
    if (bob.call("delivery on", "delivery") != "delivery on") {
        std::printf("   bob's delivery notifications could not be turned on\n");
        return false;
    }

    const auto sending = alice.call(std::string("send bob ") + kText, "sending ");
    const auto sent = alice.expect("sent ");
    std::printf("   alice -> bob  \"%s\"\n", kText);
    std::printf("   alice: %s, then %s\n", sending.value_or("(no answer)").c_str(), sent.value_or("(no answer)").c_str());
    if (!sent || !sent->ends_with(" ok")) return false;
    const std::string serverId = sent->substr(5, sent->find(' ', 5) - 5);
    std::printf("   the service's id: %s\n", serverId.c_str());

    const auto received = bob.expect("received " + serverId + " alice ");
    std::printf("   bob:   %s\n", received.value_or("(did not receive it)").c_str());
    if (!received) return false;
    const auto delivered = alice.expect("delivered " + serverId);
    std::printf("   alice: %s\n", delivered.value_or("(not seen delivered)").c_str());
    if (!delivered) return false;

    const auto marked = bob.call("read alice " + serverId, "marked");
    std::printf("   bob:   %s (read)\n", marked.value_or("(no answer)").c_str());
    if (marked != "marked " + serverId) return false;
    const auto read = alice.expect("read " + serverId);
    std::printf("   alice: %s\n", read.value_or("(not seen read)").c_str());
    return read.has_value();
}

// The app in a desktop window for a person: the demo member signs in there; bob, a second
// member in a process of his own, answers. Ends when the window is closed.
int runWindowed(peers::MessagingService& service, const std::string& home, const std::string& appHome,
                const std::string& settingsPath, const std::string& memberPassword) {
    step(4, "Registering a second member, bob, who answers every text");
    auto facade = TessaVo::sharedInstance();
    if (auto error = facade->registerPrivateServerWithParams(peers::MemberProcess::privateServerParams(service, kAppkey))) {
        std::printf("   registering the client: %s\n", describe(error).c_str());
        return 1;
    }
    XMPPManager::sharedInstance()->setTrustedCAFile(service.caFile().string());
    facade->applicationDidFinishLaunchingWithOptions(nullptr, std::nullopt);
    std::shared_ptr<KQError> registerError;
    if (!facade->chatManager()->registerNewAccount("bob", "bob-pw", &registerError)) {
        std::printf("   %s\n", describe(registerError).c_str());
        return 1;
    }
    peers::MemberProcess bob;
    if (!bob.start(peers::MemberProcess::argumentsFor(service, kAppkey, home + "/bob")) ||
        bob.call("login bob bob-pw", "login") != "login ok") {
        std::printf("   bob could not sign in\n");
        return 1;
    }
    bob.call("delivery on", "delivery");
    const std::string annMessaging = std::string(kMemberPhone) + kStoreId;
    std::printf("   bob signed in; asking %s to be his buddy: %s\n", annMessaging.c_str(),
                bob.call("buddy-add " + annMessaging + " 你好，我是 bob", "buddy-add").value_or("no answer").c_str());
    // bob, the demo member's partner: accepts buddy requests and answers every text he receives.
    peers::AnsweringMember answering(bob, [](const std::string& from, const std::string& text) {
        std::printf("   bob received \"%s\" from %s, and answers\n", text.c_str(), from.c_str());
        std::fflush(stdout);
    });
    // helpbot, a chat robot of the service: the play page's robot list shows him; he answers
    // every text marked as a robot's, and "menu" with a menu message.
    peers::MemberProcess helpbot;
    std::optional<peers::AnsweringMember> robotAnswering;
    std::shared_ptr<KQError> robotError;
    if (facade->chatManager()->registerNewAccount("helpbot", "helpbot-pw", &robotError) &&
        helpbot.start(peers::MemberProcess::argumentsFor(service, kAppkey, home + "/helpbot")) &&
        helpbot.call("login helpbot helpbot-pw", "login") == "login ok" &&
        service.setRobot(kAppkey, "helpbot", "小助手", true)) {
        robotAnswering.emplace(helpbot, peers::AnsweringMember::Heard{}, peers::AnsweringMember::Mode::Robot);
        std::printf("   helpbot, a chat robot, signed in\n");
    } else {
        std::printf("   the chat robot could not start%s\n", robotError ? (": " + describe(robotError)).c_str() : "");
    }

    step(5, "Opening the app in a window");
    // The password is not printed: it waits in a file only this user can read.
    const std::string passwordFile = home + "/member-password.txt";
    const int fd = ::open(passwordFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string line = memberPassword + "\n";
    if (fd < 0 || ::write(fd, line.data(), line.size()) != ssize_t(line.size())) std::printf("   (cannot write it)\n");
    if (fd >= 0) ::close(fd);
    std::printf("   sign in as %s with the password in %s; close the window to end.\n", kMemberPhone,
                passwordFile.c_str());
    const int status = runApp(appHome, settingsPath, {"--ui-window"});
    std::printf("   the app ended (status %d)\n", status);
    return status;
}

int fail(const char* what, peers::MessagingService& service) {
    std::printf("\nFAILED: %s\n", what);
    service.stop();
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string snapDir;
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ui-snap-dir") == 0 && i + 1 < argc) snapDir = argv[++i];
        if (std::strcmp(argv[i], "--headless") == 0) headless = true;
    }
    // A display: the app opens in a window for a person to use; none (or --headless): the
    // scripted session.
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool windowed = !headless && ((x && *x) || (wayland && *wayland));
    std::printf("TessaVo: the app and its messaging client against the local services\n");

    // A home of its own, removed at the end, so the run leaves nothing behind.
    std::string homeTemplate = (std::filesystem::temp_directory_path() / "tessavo-run-XXXXXX").string();
    if (!::mkdtemp(homeTemplate.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string home = homeTemplate;
    platform::Home::setRoot(home);
    platform::UserDefaults::resetStandardUserDefaults();

    step(1, "Starting the local messaging service (prosody with the service's modules) and its media relay");
    peers::ServiceWithRelay services;
    if (!services.start()) {
        std::printf("   could not start it: %s\n", services.lastError().c_str());
        return 1;
    }
    peers::MessagingService& service = services.service();
    std::printf("   domain %s, XMPP 127.0.0.1:%d, REST http://127.0.0.1:%d\n", service.domain().c_str(),
                service.c2sPort(), service.httpPort());

    step(2, "Starting the text-message service and the app server");
    peers::SmsService sms(peers::SmsServiceOptions{kSmsAppKey, kSmsAppSecret});
    if (!sms.start()) {
        std::printf("   could not start the text-message service: %s\n", sms.lastError().c_str());
        return fail("text-message service", service);
    }
    const std::string settingsPath = home + "/AppSettings.plist";
    // The server reads the signing values from the same file as the app.
    if (!platform::PropertyList::writeFile(settingsPath, appSettings(service, "", sms.serviceRoot())))
        return fail("settings", service);
    peers::AppServerOptions serverOptions;
    serverOptions.settingsFile = settingsPath;
    serverOptions.messagingRestURL = "http://127.0.0.1:" + std::to_string(service.httpPort());
    serverOptions.messagingAdminSecret = service.adminSecret();
    serverOptions.smsServiceURL = sms.serviceRoot();
    peers::AppServer appServer(serverOptions);
    if (!appServer.start()) {
        std::printf("   could not start it: %s\n", appServer.lastError().c_str());
        return fail("app server", service);
    }
    platform::PropertyList::writeFile(settingsPath, appSettings(service, appServer.serverRoot(), sms.serviceRoot()));
    std::printf("   server root %s, text messages %s\n", appServer.serverRoot().c_str(), sms.serviceRoot().c_str());

    step(3, "Registering a member on the app server (it makes the messaging account)");
    const std::string memberPassword = "member-pw-1";
    if (!appServer.createMember(kMemberPhone, memberPassword, kStoreId, "Ann")) {
        std::printf("   %s\n", appServer.lastError().c_str());
        return fail("member", service);
    }
    std::printf("   %s, store %s, nickname Ann\n", kMemberPhone, kStoreId);

    const std::string appHome = home + "/app";
    std::filesystem::create_directories(appHome);
    setDevicePosition(appHome, home);
    lendPictures(appHome);
    lendCamera(home);
    fillAddressBook(appHome);
    TextMessageConsole textMessages(sms);
    if (windowed) {
        const int status = runWindowed(service, home, appHome, settingsPath, memberPassword);
        appServer.stop();
        service.stop();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
        return status;
    }

    step(4, "Launching the app headless and signing in through the sign-in screen");
    if (snapDir.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessavo-screens-XXXXXX").string();
        if (::mkdtemp(pattern.data())) snapDir = pattern;
    }
    std::filesystem::create_directories(snapDir);
    const std::string script = home + "/signin.uiscript";
    {
        std::ofstream out(script);
        out << "# What the sign-in screen shows at launch, then a member filling it in\n"
               "wait-text 登录 10\n"
               "dump\n"
               "type userName " << kMemberPhone << "\n"
               "type passWord " << memberPassword << "\n"
               "snap login\n"
               "tap loginBtn\n"
               "wait-root MainViewController 60\n"
               "advance 0.5\n"
               "snap main\n"
               "dump\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const int appStatus = runApp(appHome, settingsPath, {"--ui-script", script, "--ui-snap-dir", snapDir});
    const auto requests = appServer.requests();
    std::printf("   the app server received:");
    for (const auto& r : requests) std::printf(" %s/%s", r["act"].get<std::string>().c_str(), r["op"].get<std::string>().c_str());
    std::printf("\n   the member's cookie was %s\n",
                appServer.member(kMemberPhone).value("cookie_key", "").empty() ? "not handed back" : "handed back");
    std::printf("   pictures of the screens: %s/login.png, %s/main.png\n", snapDir.c_str(), snapDir.c_str());
    if (appStatus != 0) return fail("signing in through the sign-in screen", service);
    appServer.stop();

    step(5, "Registering the client with its application key");
    auto facade = TessaVo::sharedInstance();
    auto error = facade->registerPrivateServerWithParams(peers::MemberProcess::privateServerParams(service, kAppkey));
    // The service's certificate comes from its own test authority.
    XMPPManager::sharedInstance()->setTrustedCAFile(service.caFile().string());
    std::printf("   application key %s: %s (SDK %s)\n", kAppkey, describe(error).c_str(),
                facade->sdkVersion().c_str());
    if (error) return fail("registration", service);
    facade->applicationDidFinishLaunchingWithOptions(nullptr, std::nullopt);
    auto chat = facade->chatManager();

    step(6, "Registering two members over REST");
    for (const char* name : {"alice", "bob"}) {
        const std::string password = std::string(name) + "-pw";
        std::shared_ptr<KQError> registerError;
        const bool created = chat->registerNewAccount(name, password, &registerError);
        std::printf("   %-6s %s\n", name, created ? "created" : describe(registerError).c_str());
        if (!created) return fail("member registration", service);
    }

    step(7, "Signing alice in");
    std::shared_ptr<KQError> loginError;
    auto info = chat->loginWithUsername("alice", "alice-pw", &loginError);
    std::printf("   result: %s\n", describe(loginError).c_str());
    std::printf("   state %lld (%s), XMPP connected: %s\n", static_cast<long long>(chat->loginState()),
                stateName(chat->loginState()), chat->isConnected() ? "yes" : "no");
    if (!info) return fail("sign-in", service);
    std::printf("   login info:\n");
    printLoginInfo(KQConfigManager::shareManager()->loginInfo());

    step(8, "Signing alice off");
    // No device token was bound in this session, so there is nothing to unbind.
    std::shared_ptr<KQError> logoffError;
    chat->logoffWithUnbindDeviceToken(false, &logoffError);
    std::printf("   result: %s\n", describe(logoffError).c_str());
    std::printf("   state %lld (%s), stored login info %s\n", static_cast<long long>(chat->loginState()),
                stateName(chat->loginState()), chat->loadLastLoginInfo().empty() ? "cleared" : "kept");
    if (logoffError || chat->loginState() != 0) return fail("sign-off", service);

    step(9, "alice sends bob a text; bob reads it (each member's chat engine in a process of its own)");
    if (!exchangeText(service, home)) return fail("the text exchange", service);

    step(10, "Stopping the local messaging service");
    service.stop();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    std::printf("   stopped.\n\nDone: the member signed in through the app; alice signed in and off again;\n"
                "      bob received alice's text and read it, and alice saw it delivered and read.\n");
    return 0;
}
