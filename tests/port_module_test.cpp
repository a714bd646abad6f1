// Port-module hooks: what reaches a module and its extensions, what is
// refused before any callback runs, the status block, and the order of
// detachment (also from context destruction).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gb_context.h"
#include "port_module.h"

namespace {

// Every callback appends one line here: who, what, and which host record.
std::vector<std::string> g_events;

// Compares addresses, not contents: the callback must receive the very record stored inside the
// module.
std::string host_tag(const GBPortModule* m, const GBPortHost* host) {
    if (host == &m->module_host) return "module_host";
    if (host == &m->extension_host) return "extension_host";
    return "other_host";
}

struct Actor {
    std::string name;
    // Points at the context's module field rather than at the module, because attach builds the
    // actors before the module exists.
    GBPortModule** module;  // for naming the host record
    // UINT64_MAX means the count is left alone; any other value is written to extension_count
    // during the callback.
    uint64_t shrink_to = UINT64_MAX;  // an input callback that drops extensions
};

void on_input(void* user, const GBPortHost* host, const GBPortInput* input) {
    Actor* a = static_cast<Actor*>(user);
    g_events.push_back(a->name + " input " + std::to_string(input->action) + "/" + std::to_string(input->value) +
                       " " + host_tag(*a->module, host));
    // The event is recorded first, then the count is changed while tsrt_port_input is still
    // delivering.
    if (a->shrink_to != UINT64_MAX) (*a->module)->extension_count = a->shrink_to;
}

void on_deactivate(void* user, const GBPortHost* host) {
    Actor* a = static_cast<Actor*>(user);
    g_events.push_back(a->name + " deactivate " + host_tag(*a->module, host));
}

void on_log(void* log_user, int level, const char* source, const char* message) {
    // log_user is the string "log" given in attach, so a line reads, for instance, "log 0 ext2:
    // extension deactivated".
    g_events.push_back(std::string(static_cast<const char*>(log_user)) + " " + std::to_string(level) + " " + source +
                       ": " + message);
}

class PortModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        ctx = gb_context_create(nullptr);
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override { gb_context_destroy(ctx); }

    // Attaches a module with `extensions` extensions, callbacks set or not.
    void attach(size_t extensions, bool callbacks) {
        actors.clear();
        // The descriptors keep pointers to the actors and to their name text. Reserving room for
        // all of them prevents a reallocation that would leave those pointers dangling.
        actors.reserve(extensions + 1);
        // Value-initialised descriptors have null callbacks, which is the state the tests without
        // callbacks rely on.
        descriptors.assign(extensions + 1, GBPortExtension{});
        for (size_t i = 0; i <= extensions; i++) {
            // Index 0 is the module itself, so descriptor i belongs to extension i - 1.
            actors.push_back(Actor{i == 0 ? "module" : "ext" + std::to_string(i - 1), &ctx->port_module});
            descriptors[i].name = actors[i].name.c_str();
            descriptors[i].user = &actors[i];
            if (callbacks) {
                descriptors[i].input = on_input;
                descriptors[i].deactivate = on_deactivate;
            }
        }
        // Zeroed memory starts the status block and its input count at zero. The test does not
        // free the module; it is handed to the context below.
        GBPortModule* m = static_cast<GBPortModule*>(calloc(1, sizeof(GBPortModule)));
        ASSERT_NE(m, nullptr);
        m->descriptor = &descriptors[0];
        m->log_user = const_cast<char*>("log");
        m->log = on_log;
        // The pointers go into the module's own array, so the requested number must fit there.
        for (size_t i = 0; i < extensions; i++) m->extensions[i] = &descriptors[i + 1];
        m->extension_count = extensions;
        ctx->port_module = m;
    }

    GBContext* ctx = nullptr;
    // These two outlive the module, which refers to them until TearDown destroys the context.
    std::vector<Actor> actors;
    std::vector<GBPortExtension> descriptors;
};

TEST_F(PortModuleTest, WithoutAModuleEveryInputIsRefusedAndTheStatusIsZero) {
    // Action 10 is the highest accepted one and 11 the first refused, as the test with an attached
    // module shows.
    const GBPortInput press{0, 1}, f3{10, 1}, beyond{11, 1};
    const GBPortInput* inputs[] = {&press, &f3, &beyond, nullptr};
    for (const GBPortInput* input : inputs) {
        // The missing module is reported before the input is looked at: even action 11 and a null
        // input give GB_PORT_NOT_ATTACHED, not GB_PORT_INVALID_INPUT.
        EXPECT_EQ(tsrt_port_input(ctx, input), GB_PORT_NOT_ATTACHED);
        EXPECT_EQ(tsrt_port_input(nullptr, input), GB_PORT_NOT_ATTACHED);
    }
    for (GBContext* c : {ctx, static_cast<GBContext*>(nullptr)}) {
        GBPortSnapshot snap;
        // The non-zero fill exposes any byte, padding included, that the snapshot call leaves
        // unwritten.
        memset(&snap, 0xA5, sizeof snap);
        EXPECT_EQ(tsrt_port_snapshot(&snap, c), &snap);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&snap);
        for (size_t i = 0; i < sizeof snap; i++) ASSERT_EQ(bytes[i], 0) << "byte " << i;
    }
    tsrt_port_detach(ctx);  // nothing attached: nothing happens
    tsrt_port_detach(nullptr);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(PortModuleTest, ValidActionsReachTheModuleThenEachExtensionAndOthersReachNone) {
    attach(2, true);
    struct Case {
        const GBPortInput* input;
        int result;
        std::vector<std::string> events;
    };
    const GBPortInput a0{0, 1}, a1{1, 1}, a10{10, 1}, a11{11, 1}, big{0xFFFFFFFFu, 1};
    const Case cases[] = {
        {&a0, 0, {"module input 0/1 module_host", "ext0 input 0/1 extension_host", "ext1 input 0/1 extension_host"}},
        {&a1, 0, {"module input 1/1 module_host", "ext0 input 1/1 extension_host", "ext1 input 1/1 extension_host"}},
        {&a10, 0,
         {"module input 10/1 module_host", "ext0 input 10/1 extension_host", "ext1 input 10/1 extension_host"}},
        {&a11, GB_PORT_INVALID_INPUT, {}},
        {&big, GB_PORT_INVALID_INPUT, {}},
        {nullptr, GB_PORT_INVALID_INPUT, {}},
    };
    uint64_t delivered = 0;
    for (const Case& c : cases) {
        g_events.clear();
        EXPECT_EQ(tsrt_port_input(ctx, c.input), c.result);
        EXPECT_EQ(g_events, c.events);
        if (c.result == 0) delivered++;
        GBPortSnapshot snap;
        // The count rises once per accepted input, not once per callback: three callbacks run, yet
        // it grows by one. Refused inputs leave it unchanged.
        EXPECT_EQ(tsrt_port_snapshot(&snap, ctx)->input_count, delivered);
    }
}

TEST_F(PortModuleTest, TheSnapshotIsTheModulesStatusBlockByteForByte) {
    attach(0, false);
    uint8_t* status = reinterpret_cast<uint8_t*>(&ctx->port_module->status);
    // The pattern runs 1, 8, 15 and so on, repeating only after 256 bytes, so shifted or swapped
    // fields would show up.
    for (size_t i = 0; i < sizeof(GBPortSnapshot); i++) status[i] = uint8_t(i * 7 + 1);
    GBPortSnapshot snap{};
    tsrt_port_snapshot(&snap, ctx);
    EXPECT_EQ(memcmp(&snap, status, sizeof snap), 0);
}

TEST_F(PortModuleTest, AModuleWithoutCallbacksStillCountsEveryDeliveredInput) {
    attach(3, false);
    const GBPortInput inputs[] = {{0, 1}, {2, 1}, {7, 1}, {11, 1}, {10, 1}};
    for (const GBPortInput& in : inputs) tsrt_port_input(ctx, &in);
    GBPortSnapshot snap;
    // Five inputs are sent and action 11 is refused, which leaves four.
    EXPECT_EQ(tsrt_port_snapshot(&snap, ctx)->input_count, 4u);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(PortModuleTest, TheExtensionCountIsReadAgainAfterEveryCallback) {
    attach(3, true);
    // Actor 1 is ext0, since actor 0 is the module. After its callback the count is 1, so the next
    // index, 1, is already out of range and ext1 is not called.
    actors[1].shrink_to = 1;  // ext0 drops ext1 and ext2 while the input is delivered
    const GBPortInput in{5, 1};
    EXPECT_EQ(tsrt_port_input(ctx, &in), 0);
    EXPECT_EQ(g_events, (std::vector<std::string>{"module input 5/1 module_host", "ext0 input 5/1 extension_host"}));
}

TEST_F(PortModuleTest, DetachDeactivatesTheLastExtensionFirstThenTheModule) {
    attach(3, true);
    tsrt_port_detach(ctx);
    EXPECT_EQ(ctx->port_module, nullptr);
    // Each deactivate callback comes directly before its own log line, and the module goes last,
    // after all its extensions.
    EXPECT_EQ(g_events, (std::vector<std::string>{
                            "ext2 deactivate extension_host",
                            "log 0 ext2: extension deactivated",
                            "ext1 deactivate extension_host",
                            "log 0 ext1: extension deactivated",
                            "ext0 deactivate extension_host",
                            "log 0 ext0: extension deactivated",
                            "module deactivate module_host",
                            "log 0 module: module deactivated",
                        }));
    const GBPortInput in{0, 1};
    // After detaching, a valid input is refused just as on a context that had no module.
    EXPECT_EQ(tsrt_port_input(ctx, &in), GB_PORT_NOT_ATTACHED);
}

TEST_F(PortModuleTest, DestroyingTheContextDetachesTheModule) {
    attach(1, false);  // no deactivate callbacks: only the log lines
    gb_context_destroy(ctx);
    // TearDown destroys ctx as well, so it is cleared here to keep the context from being
    // destroyed twice.
    ctx = nullptr;
    EXPECT_EQ(g_events,
              (std::vector<std::string>{"log 0 ext0: extension deactivated", "log 0 module: module deactivated"}));
}

}  // namespace
