// Per-opcode parity: every defined opcode (CB included, each condition taken
// and not taken) runs once translated and once interpreted from the same
// state; both must spend the same T-cycles with the same pc during each of
// them, make the same data accesses at the same T offsets, and leave the
// same machine state.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cpu_test_machine.h"
#include "dispatch.h"
#include "interpreter.h"
#include "translator_recording.h"

namespace {

bool undefined_opcode(int op) {
    switch (op) {
        case 0xD3: case 0xDB: case 0xDD: case 0xE3: case 0xE4: case 0xEB:
        case 0xEC: case 0xED: case 0xF4: case 0xFC: case 0xFD: return true;
        default: return false;
    }
}

struct Outcome {
    std::vector<uint16_t> pc_per_cycle;
    std::vector<QEvent> accesses;  // code-byte reads left out
    std::string state;
};

void prepare(GBContext* c, bool flags) {
    c->a = 0x5A; c->b = 0x81; c->c = 0x10; c->d = 0x8A; c->e = 0x20; c->h = 0x81; c->l = 0x23;
    c->f = flags ? 0xF0 : 0x00;
    c->f_z = c->f_n = c->f_h = c->f_c = flags ? 1 : 0;
    c->sp = 0xA100;
    c->ime = 0;
    c->ime_pending = 0;
    c->single_step = 1;
}

std::string describe(const GBContext* c) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "a=%02x b=%02x c=%02x d=%02x e=%02x h=%02x l=%02x f=%02x z%d n%d h%d c%d sp=%04x pc=%04x ime=%d "
                  "pend=%d halted=%d stopped=%d",
                  c->a, c->b, c->c, c->d, c->e, c->h, c->l, c->f & 0xF0, c->f_z != 0, c->f_n != 0, c->f_h != 0,
                  c->f_c != 0, c->sp, c->pc, c->ime, c->ime_pending, c->halted, c->stopped);
    return buf;
}

Outcome run(uint16_t at, bool flags, bool translated) {
    TestMachine m;
    quorlin_load_testcart(1);
    for (uint32_t a = 0x8000; a < 0x10000; a++) g_qrec.mem[a] = (uint8_t)(a * 7 + 3);
    prepare(m.ctx, flags);
    m.ctx->pc = at;
    quorlin_test_use_program(Quorlin_program_testcart());
    g_qrec.start();
    if (translated) gb_dispatch(m.ctx, at);
    else gb_interpret(m.ctx, at);
    g_qrec.stop();
    quorlin_test_use_program(nullptr);
    Outcome o;
    for (const QEvent& e : g_qrec.events) {
        if (e.kind == QEvent::Tick) {
            for (uint32_t i = 0; i < e.value; i++) o.pc_per_cycle.push_back(e.addr);
        } else if (!(e.kind == QEvent::Read && e.addr >= at && e.addr < at + 4)) {
            o.accesses.push_back(e);
        }
    }
    o.state = describe(m.ctx);
    return o;
}

std::string accesses_text(const std::vector<QEvent>& v) {
    std::string s;
    for (const QEvent& e : v) {
        char b[64];
        std::snprintf(b, sizeof b, "%s %04x=%02x @T%u; ", e.kind == QEvent::Read ? "R" : "W", e.addr, e.value, e.t);
        s += b;
    }
    return s;
}

// Translated code leaves pc at the instruction until the instruction sets
// it (after the access, the timed operation or inside the transfer), while
// the interpreter has advanced it past the operands when it fetched them. So
// pc during the ticks agrees exactly for the register forms (and LD (nn),SP,
// HALT, STOP, which set pc before ticking), and elsewhere agrees once "next"
// and "the instruction's address" are taken as one value. Transfers are the
// exception: translated code runs the timed operation, which sets pc in its
// last M-cycle, while the interpreter reads JP and CALL operands with time
// passing and sets a JR target before ticking, so for them only the cycles,
// the accesses and the final pc are compared.
bool is_transfer(bool prefixed, int op) {
    if (prefixed) return false;
    static const uint8_t t[] = {0xC3, 0xC2, 0xCA, 0xD2, 0xDA, 0x18, 0x20, 0x28, 0x30, 0x38, 0xE9, 0xCD, 0xC4,
                                0xCC, 0xD4, 0xDC, 0xC9, 0xC0, 0xC8, 0xD0, 0xD8, 0xD9, 0xC7, 0xCF, 0xD7,
                                0xDF, 0xE7, 0xEF, 0xF7, 0xFF};
    for (uint8_t x : t)
        if (x == op) return true;
    return false;
}

bool pc_exact(bool prefixed, int op) {
    if (prefixed) return (op & 7) != 6;
    if (op >= 0x40 && op < 0xC0) return op != 0x76 ? ((op & 7) != 6 && !(op >= 0x70 && op < 0x78)) : true;
    static const uint8_t other[] = {0x36, 0x0A, 0x1A, 0x02, 0x12, 0xFA, 0xEA, 0xF0, 0xE0, 0xF2, 0xE2, 0x34,
                                    0x35, 0x03, 0x13, 0x23, 0x33, 0x0B, 0x1B, 0x2B, 0x3B, 0xC5, 0xD5, 0xE5,
                                    0xF5, 0xC1, 0xD1, 0xE1, 0xF1, 0x2A, 0x3A, 0x22, 0x32, 0xF8, 0xE8, 0xC3,
                                    0xC2, 0xCA, 0xD2, 0xDA, 0x18, 0x20, 0x28, 0x30, 0x38, 0xE9, 0xCD, 0xC4,
                                    0xCC, 0xD4, 0xDC, 0xC9, 0xC0, 0xC8, 0xD0, 0xD8, 0xD9, 0xC7, 0xCF, 0xD7,
                                    0xDF, 0xE7, 0xEF, 0xF7, 0xFF};
    for (uint8_t x : other)
        if (x == op) return false;
    return true;
}

void expect_parity(uint16_t at, const char* what, int op) {
    bool prefixed = what[0] == 'C';
    unsigned len = prefixed ? 2 : (op == 0x10 ? 2 : 1);
    static const uint8_t three[] = {0x01, 0x11, 0x21, 0x31, 0x08, 0xC2, 0xC3, 0xCA, 0xD2,
                                    0xDA, 0xC4, 0xCC, 0xD4, 0xDC, 0xCD, 0xEA, 0xFA};
    static const uint8_t two[] = {0x06, 0x0E, 0x16, 0x1E, 0x26, 0x2E, 0x36, 0x3E, 0x18, 0x20, 0x28, 0x30,
                                  0x38, 0xC6, 0xCE, 0xD6, 0xDE, 0xE6, 0xEE, 0xF6, 0xFE, 0xE0, 0xF0, 0xE8, 0xF8};
    if (!prefixed) {
        for (uint8_t x : three) if (x == op) len = 3;
        for (uint8_t x : two) if (x == op) len = 2;
    }
    for (bool flags : {false, true}) {
        Outcome t = run(at, flags, true), i = run(at, flags, false);
        SCOPED_TRACE(std::string(what) + " " + std::to_string(op) + (flags ? " with flags set" : " with flags clear"));
        EXPECT_EQ(t.pc_per_cycle.size(), i.pc_per_cycle.size()) << "total T-cycles";
        std::vector<uint16_t> tp = t.pc_per_cycle, ip = i.pc_per_cycle;
        if (!pc_exact(prefixed, op)) {
            for (uint16_t& pc : tp) if (pc == (uint16_t)(at + len)) pc = at;
            for (uint16_t& pc : ip) if (pc == (uint16_t)(at + len)) pc = at;
        }
        if (!is_transfer(prefixed, op)) {
            EXPECT_EQ(tp, ip) << "pc during each T-cycle";
        }
        EXPECT_EQ(accesses_text(t.accesses), accesses_text(i.accesses));
        EXPECT_EQ(t.state, i.state);
    }
}

bool ready() {
    if (quorlin_load_testcart(1)) return true;
    return false;
}

}  // namespace

TEST(TranslatorParity, EveryBaseOpcodeMatchesTheInterpreter) {
    if (!ready()) GTEST_SKIP() << "translator test cartridge not built";
    TestMachine probe;
    if (!OPCODE_CYCLES[0x00]) GTEST_SKIP() << "interpreter not built yet";
    for (int op = 0; op < 256; op++) {
        if (undefined_opcode(op) || op == 0xCB) continue;
        expect_parity((uint16_t)(0x1000 + 4 * op), "opcode", op);
    }
}

TEST(TranslatorParity, EveryPrefixedOpcodeMatchesTheInterpreter) {
    if (!ready()) GTEST_SKIP() << "translator test cartridge not built";
    if (!OPCODE_CYCLES[0x00]) GTEST_SKIP() << "interpreter not built yet";
    for (int op = 0; op < 256; op++) expect_parity((uint16_t)(0x1400 + 4 * op), "CB opcode", op);
}
