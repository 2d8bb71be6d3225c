// Interop with libnice (an independent ICE agent) on loopback, our agent in either role.
#include <gtest/gtest.h>
#include <nice/agent.h>

#include <thread>

#include "../ice/IceTestAgent.h"

using namespace ice;
using namespace icetest;

namespace {

// A libnice agent with one stream, its GLib loop on a thread of its own.
class NiceAgentPeer {
public:
    // Signal handlers and receive callbacks are in place before the loop thread starts and
    // gathering begins, so no early event is lost. The agent takes its role here, and the test
    // gives our side the opposite one.
    NiceAgentPeer(bool controlling, NiceAgentOption options, int components) : components_(components) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        agent_ = nice_agent_new_full(context_, NICE_COMPATIBILITY_RFC5245, options);
        g_object_set(agent_, "controlling-mode", controlling ? TRUE : FALSE, "upnp", FALSE, "ice-tcp", FALSE, nullptr);
        NiceAddress local;
        nice_address_init(&local);
        nice_address_set_from_string(&local, "127.0.0.1");
        // With an address added by hand, libnice gathers on that one instead of looking through
        // the machine's interfaces, which keeps the candidates on loopback.
        nice_agent_add_local_address(agent_, &local);
        stream_ = nice_agent_add_stream(agent_, static_cast<guint>(components));
        // The unary plus turns the captureless lambda into the plain function pointer that
        // G_CALLBACK can cast; the object itself travels as the user data pointer.
        g_signal_connect(agent_, "candidate-gathering-done", G_CALLBACK(+[](NiceAgent*, guint, gpointer self) {
                             static_cast<NiceAgentPeer*>(self)->mark([](NiceAgentPeer& p) { p.gathered_ = true; });
                         }),
                         this);
        g_signal_connect(agent_, "component-state-changed",
                         G_CALLBACK(+[](NiceAgent*, guint, guint comp, guint state, gpointer self) {
                             // Overwrites the previous entry, so the map holds the latest state of
                             // a component and not its history.
                             static_cast<NiceAgentPeer*>(self)->mark([&](NiceAgentPeer& p) { p.states_[comp] = state; });
                         }),
                         this);
        // Attaching ties the component's sockets to this context, so the loop thread serves their
        // traffic, connectivity checks included. The payload is of no interest here, hence the
        // empty callback.
        for (int c = 1; c <= components; ++c)
            nice_agent_attach_recv(agent_, stream_, static_cast<guint>(c), context_,
                                   +[](NiceAgent*, guint, guint, guint, gchar*, gpointer) {}, nullptr);
        thread_ = std::thread([this] { g_main_loop_run(loop_); });
        nice_agent_gather_candidates(agent_, stream_);
    }
    // The loop has to be stopped and its thread joined before anything is released: callbacks on
    // that thread use this object, the agent and the context.
    ~NiceAgentPeer() {
        g_main_loop_quit(loop_);
        thread_.join();
        g_object_unref(agent_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    // Blocks for up to 10 seconds and returns the predicate's last result, so a timeout reads as
    // false. The predicate runs with mutex_ held, which is why gathered() and allIn() take no lock
    // and should be called through here.
    template <class Pred>
    bool waitFor(Pred pred) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 10s, [&] { return pred(*this); });
    }
    bool gathered() const { return gathered_; }
    // A component that has not reported a state yet counts as not there. With two components and
    // just component 1 ready, the lookup for 2 fails and the answer is false.
    bool allIn(guint state) const {
        for (int c = 1; c <= components_; ++c) {
            auto it = states_.find(c);
            if (it == states_.end() || it->second != state) return false;
        }
        return true;
    }

    std::pair<std::string, std::string> credentials() {
        gchar *ufrag = nullptr, *pwd = nullptr;
        nice_agent_get_local_credentials(agent_, stream_, &ufrag, &pwd);
        // The strings are copied before g_free releases the buffers libnice allocated for the
        // caller.
        std::pair<std::string, std::string> out{ufrag, pwd};
        g_free(ufrag);
        g_free(pwd);
        return out;
    }
    std::vector<Candidate> candidates() {
        std::vector<Candidate> out;
        for (int c = 1; c <= components_; ++c) {
            GSList* list = nice_agent_get_local_candidates(agent_, stream_, static_cast<guint>(c));
            for (GSList* i = list; i; i = i->next) {
                auto* n = static_cast<NiceCandidate*>(i->data);
                if (n->transport != NICE_CANDIDATE_TRANSPORT_UDP) continue;
                char ip[NICE_ADDRESS_STRING_LEN];
                nice_address_to_string(&n->addr, ip);
                Candidate x = hostCandidate(*Address::fromText(ip, static_cast<std::uint16_t>(nice_address_get_port(&n->addr))), c);
                // Priority and foundation are replaced with libnice's own values, so our agent
                // orders and groups the pairs by what the peer really announced.
                x.priority = n->priority;
                x.foundation = n->foundation;
                out.push_back(x);
            }
            g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
        }
        return out;
    }
    // Hands over our credentials and then the candidates, one list per component because libnice
    // takes them that way. They are all entered as UDP host candidates. The lists remain ours and
    // are freed after the call.
    void setRemote(const std::string& ufrag, const std::string& pwd, const std::vector<Candidate>& remote) {
        nice_agent_set_remote_credentials(agent_, stream_, ufrag.c_str(), pwd.c_str());
        for (int c = 1; c <= components_; ++c) {
            GSList* list = nullptr;
            for (const auto& r : remote) {
                if (r.component != c) continue;
                NiceCandidate* n = nice_candidate_new(NICE_CANDIDATE_TYPE_HOST);
                n->component_id = static_cast<guint>(c);
                n->stream_id = stream_;
                n->transport = NICE_CANDIDATE_TRANSPORT_UDP;
                n->priority = r.priority;
                nice_address_set_from_string(&n->addr, r.address.ipText().c_str());
                nice_address_set_port(&n->addr, r.address.port);
                // The foundation is a fixed-size array in libnice's struct, so a longer string is
                // cut and still terminated.
                g_strlcpy(n->foundation, r.foundation.c_str(), NICE_CANDIDATE_MAX_FOUNDATION);
                list = g_slist_append(list, n);
            }
            nice_agent_set_remote_candidates(agent_, stream_, static_cast<guint>(c), list);
            g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
        }
    }
    // The local address of libnice's selected pair of a component.
    std::optional<Address> selectedLocal(int component) {
        NiceCandidate *local = nullptr, *remote = nullptr;
        // Empty as long as the component has no selected pair. The returned candidates belong to
        // the agent and are not freed here.
        if (!nice_agent_get_selected_pair(agent_, stream_, static_cast<guint>(component), &local, &remote)) return {};
        char ip[NICE_ADDRESS_STRING_LEN];
        nice_address_to_string(&local->addr, ip);
        return Address::fromText(ip, static_cast<std::uint16_t>(nice_address_get_port(&local->addr)));
    }

private:
    // Changes the state under the lock and then wakes the waiters, so waitFor() cannot miss a
    // change between testing its predicate and going to sleep.
    template <class F>
    void mark(F f) {
        std::lock_guard lock(mutex_);
        f(*this);
        cv_.notify_all();
    }

    int components_;
    GMainContext* context_;
    GMainLoop* loop_;
    NiceAgent* agent_;
    guint stream_;
    // Assigned in the constructor body, when the mutex, condition variable and state declared
    // below it already exist for the callbacks to use.
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool gathered_ = false;
    std::map<guint, guint> states_;
};

}  // namespace

// Each case builds a new pair of agents. Both must finish gathering before the exchange, since the
// candidate lists are handed over once and complete.
TEST(LibniceInterop, NegotiatesWithLibniceInEitherRole) {
    struct Case {
        const char* what;
        bool niceControlling;
        NiceAgentOption options;
    } cases[] = {
        {"libnice controlling, aggressive nomination", true, NICE_AGENT_OPTION_NONE},
        {"libnice controlling, regular nomination", true, NICE_AGENT_OPTION_REGULAR_NOMINATION},
        {"libnice controlled", false, NICE_AGENT_OPTION_NONE},
    };
    constexpr int kComponents = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NiceAgentPeer nice(c.niceControlling, c.options, kComponents);
        ASSERT_TRUE(nice.waitFor([](auto& p) { return p.gathered(); }));

        auto config = loopbackConfig();
        TestAgent ours(kComponents, config);
        ASSERT_TRUE(ours.waitInit());
        ASSERT_EQ(ours.transport->initIce(c.niceControlling ? Role::Controlled : Role::Controlling), 0);
        auto [ufrag, pwd] = ours.transport->ufragPassword();
        // libnice learns our credentials before startIce() below, so it can already authenticate
        // the first checks our agent sends.
        nice.setRemote(ufrag, pwd, ours.allCandidates());
        auto [niceUfrag, nicePwd] = nice.credentials();
        ASSERT_EQ(ours.transport->startIce(niceUfrag, nicePwd, nice.candidates()), 0);

        auto done = ours.waitNegotiation();
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, 0);
        // Our negotiation ending says nothing about libnice's progress on its own thread, so its
        // components are awaited separately before the selected pairs are read.
        ASSERT_TRUE(nice.waitFor([](auto& p) { return p.allIn(NICE_COMPONENT_STATE_READY); }));
        for (int comp = 1; comp <= kComponents; ++comp) {
            auto pair = ours.transport->validPair(comp);
            ASSERT_TRUE(pair);
            // Without address translation on loopback, our remote address must equal libnice's
            // local one, which shows that both agents settled on the same path.
            EXPECT_EQ(nice.selectedLocal(comp), pair->remote.address);
        }
        // ICE can switch roles to resolve a conflict; with opposite roles from the start, ours
        // must still be the one it was given.
        EXPECT_EQ(ours.transport->role(), c.niceControlling ? Role::Controlled : Role::Controlling);
    }
}
