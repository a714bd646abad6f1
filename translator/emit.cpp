// Emission: the C++ body of one region, instruction by instruction.
#include <cstdio>
#include <cstdlib>

#include "translator.h"

namespace qtr {
namespace {

// Maps the 3-bit register field of an opcode to its context member. Index 6 means (HL) in that
// encoding, which is memory and not a register, so callers have to handle 6 first; the "?" entry
// only keeps the table aligned.
const char* reg8(unsigned r) {
    static const char* n[8] = {"ctx->b", "ctx->c", "ctx->d", "ctx->e", "ctx->h", "ctx->l", "?", "ctx->a"};
    return n[r & 7];
}

// Condition field of a conditional jump, call or return as a test on the separate flag members.
// Callers pass op >> 3 and the mask drops the higher bits: CA >> 3 = 19, & 3 = 1, gives the Z
// test; 20 >> 3 = 4, & 3 = 0, gives NZ.
std::string cond(unsigned cc) {
    switch (cc & 3) {
        case 0: return "!ctx->f_z";
        case 1: return "ctx->f_z";
        case 2: return "!ctx->f_c";
        default: return "ctx->f_c";
    }
}

// Writes one region as one function. Emitted code leaves an instruction either by a goto to a
// label of the same function, by a tail call to another region's function, or by returning to the
// dispatch loop, which goes on from ctx->pc. So ctx->pc must be up to date before each of these
// exits.
struct Emitter {
    const Region& r;
    size_t ridx;
    std::ostringstream& o;
    std::set<std::string>& ext;  // entries of other files that this file calls

    // The function that holds (bank, addr) as seen from this region, or "".
    // Sets *same_region / *is_entry.
    std::string holder(unsigned bank, uint16_t addr, bool* same_region, bool* is_entry) {
        *same_region = false;
        *is_entry = false;
        auto it = g_region_of.find({bank, addr});
        // No region holds the address. The empty string is also the answer for the region itself,
        // so callers test `same` before they test for empty.
        if (it == g_region_of.end()) return "";
        const Region& t = g_regions[it->second];
        if (it->second == ridx) {
            *same_region = true;
            return "";
        }
        // Bodies are emitted as static functions, so they can be named directly only inside their
        // own file. Across files the region's entry is used instead and recorded in `ext`.
        if (t.file == r.file) return body_name(t.bank, t.start);
        *is_entry = true;
        ext.insert(t.entry);
        return t.entry;
    }

    // Bank of a constant target as bound from this region, or -1: returns to
    // the dispatch loop.
    int bind_bank(uint16_t t) {
        if (t < 0x4000) return 0;
        // Code running from a switchable bank has that bank mapped, so a target in 4000-7FFF stays
        // in it: a region of bank 5 binds 4123 to bank 5. Fixed-area code cannot tell which bank
        // is mapped when it runs and gets -1.
        if (t < 0x8000) return (r.bank != 0 && r.start >= 0x4000 && r.start < 0x8000) ? (int)r.bank : -1;
        return -1;  // RAM, HRAM, I/O: the dispatch loop decides
    }

    // Continuation after a taken transfer to t (pc already t). Every transfer
    // makes the full stop test, so that a due interrupt is served at the same
    // instruction boundary as in the interpreter, and no cycle of jumps blocks.
    void cont(uint16_t t, const char* ind) {
        // The region's own bank is tried first, so a loop inside the region becomes a goto without
        // asking bind_bank.
        auto own = g_region_of.find({r.bank, t});
        if (own != g_region_of.end() && own->second == ridx) {
            o << ind << "Q_ST; goto L_" << hex4(t) << ";\n";
            return;
        }
        int b = bind_bank(t);
        if (b < 0) { o << ind << "return;\n"; return; }
        bool same, entry;
        std::string f = holder((unsigned)b, t, &same, &entry);
        if (same) { o << ind << "Q_ST; goto L_" << hex4(t) << ";\n"; return; }
        if (f.empty()) { o << ind << "return;\n"; return; }
        o << ind << "Q_ST; return " << f << "(ctx);\n";
    }

    // After an instruction that goes on at next; `follow` is the address that
    // is emitted right after this one in the region (fall-through), or -1.
    void nextc(const Insn& in, int follow, const char* ind) {
        uint16_t n = in.next();
        bool same, entry;
        // Falling from 3FFF into 4000 enters whatever bank is mapped at that moment, and an area's
        // end is no better known, so the dispatch loop looks the address up again.
        if (n >= area_end(in.addr) || (in.addr < 0x4000 && n >= 0x4000)) {
            o << ind << "return;\n";
            return;
        }
        std::string f = holder(r.bank, n, &same, &entry);
        if (same) {
            o << ind << "Q_ST;";
            // The goto can be left out only when the next label emitted is the fall-through
            // address. Overlapping decodes break that: after a 3-byte instruction at 4000 the next
            // label may be L_4001, and control has to skip to L_4003.
            if (follow != (int)n) o << " goto L_" << hex4(n) << ";";
            o << "\n";
            return;
        }
        if (f.empty()) { o << ind << "return;\n"; return; }
        o << ind << "Q_ST; return " << f << "(ctx);\n";
    }

    // Writes the code for one instruction. Cases that `break` share the nextc at the end; cases
    // that `return` have already written their own continuation. Adding both would emit
    // unreachable code, and adding neither would let control run into whichever label comes next.
    void insn(const Insn& in, int follow) {
        const char* I = "    ";
        uint8_t op = in.op;
        std::string next = H(in.next());
        std::string setpc = std::string(I) + "ctx->pc = " + next + ";\n";
        // Form for instructions without a data access: effect, new pc, then the whole time. An
        // empty effect still advances pc and costs its cycles.
        auto reg_form = [&](const std::string& eff, unsigned t) {
            if (!eff.empty()) o << I << eff << "\n";
            o << setpc << I << "Q_T(" << t << ");\n";
        };
        // Splits the time around the access so that the read happens at its place within the
        // instruction: for t = 16 it is 15 cycles, the read, then 1. The braces end the scope of v
        // before the next label, since a goto may not jump past an initialised variable.
        auto access_read = [&](const std::string& addr, const std::string& use, unsigned t) {
            o << I << "Q_T(" << t - 1 << ");\n" << I << "{ uint8_t v = Quorlin_fast_read8(ctx, " << addr << "); " << use
              << " }\n" << I << "Q_T(1);\n" << setpc;
        };
        // Same split as access_read. pc is set last, which is still before any return that
        // bank_guard adds.
        auto access_write = [&](const std::string& addr, const std::string& val, unsigned t) {
            o << I << "Q_T(" << t - 1 << ");\n" << I << "Quorlin_fast_write8(ctx, " << addr << ", " << val << ");\n"
              << I << "Q_T(1);\n" << setpc;
        };
        // Stores that may switch banks: do not fall through into old bytes.
        auto bank_guard = [&](const std::string& addr_expr) {
            // Kind 1 returns unconditionally, and the true result tells the caller that no
            // continuation is needed. Kind 2 depends on the address at run time, so a test is
            // emitted and the normal continuation still follows.
            int kind = bank_store_kind(in, r.bank);
            if (kind == 1) {
                o << I << "return;\n";
                return true;
            }
            if (kind == 2) {
                // Fixed-area code stays mapped when a store to 2000-3FFF selects another bank, and
                // it reaches 4000-7FFF only through the dispatch loop. Stores to 4000-7FFF can
                // change the mapping mode on some controllers, so those return. Code elsewhere
                // returns for any store below 8000.
                if (r.bank == 0 && r.start < 0x4000)
                    o << I << "{ uint16_t w = " << addr_expr << "; if (w >= 0x4000 && w < 0x8000) return; }\n";
                else
                    o << I << "if (" << addr_expr << " < 0x8000) return;\n";
            }
            return false;
        };
        // Indexed by bits 3-5 of the opcode, for both the register forms and the immediate ones:
        // 96 and D6 both give 2, the subtraction. The order must stay that of the opcodes.
        static const char* op8[8] = {"gb_add8", "gb_adc8", "gb_sub8", "gb_sbc8",
                                     "gb_and8", "gb_xor8", "gb_or8",  "gb_cp8"};
        static const char* cbop[8] = {"gb_rlc", "gb_rrc", "gb_rl", "gb_rr", "gb_sla", "gb_sra", "gb_swap", "gb_srl"};
        static const char* pair_get[4] = {"Q_BC", "Q_DE", "Q_HL", "ctx->sp"};
        // The 16-bit step helpers get a pointer to the low register. This relies on each low
        // register lying directly before its high one in the context, on a little-endian host.
        static const char* pair_ptr[4] = {"(uint16_t*)&ctx->c", "(uint16_t*)&ctx->e", "(uint16_t*)&ctx->l",
                                          "&ctx->sp"};
        // The strings leave one parenthesis open, which the function closes after the value.
        auto pair_set = [](unsigned p, const std::string& v) -> std::string {
            static const char* s[4] = {"Q_SETBC(", "Q_SETDE(", "Q_SETHL(", "ctx->sp = (uint16_t)("};
            return std::string(s[p]) + v + ");";
        };

        // Loads between registers and (HL).
        if (op >= 0x40 && op < 0x80 && op != 0x76) {
            unsigned d = (op >> 3) & 7, s = op & 7;
            if (s == 6) { access_read("Q_HL", std::string(reg8(d)) + " = v;", 8); nextc(in, follow, I); return; }
            if (d == 6) {
                std::string val = reg8(s);
                access_write("Q_HL", val, 8);
                bank_guard("Q_HL");
                nextc(in, follow, I);
                return;
            }
            // LD B,B changes nothing on the hardware and serves as a software breakpoint. The stop
            // is raised after pc and time have advanced, so that resuming does not hit the same
            // instruction again.
            if (op == 0x40) {
                reg_form("", 4);
                o << I << "if (tsrt_test_breakpoint_enabled == 1) ctx->stopped = 1;\n";
                nextc(in, follow, I);
                return;
            }
            reg_form(d == s ? "" : std::string(reg8(d)) + " = " + reg8(s) + ";", 4);
            nextc(in, follow, I);
            return;
        }
        if (op >= 0x80 && op < 0xC0) {
            unsigned s = op & 7;
            std::string f = op8[(op >> 3) & 7];
            if (s == 6) access_read("Q_HL", f + "(ctx, v);", 8);
            else reg_form(f + "(ctx, " + reg8(s) + ");", 4);
            nextc(in, follow, I);
            return;
        }
        if (op == 0xCB) {
            uint8_t cb = in.b1;
            unsigned r8 = cb & 7, b = (cb >> 3) & 7;
            if (r8 == 6) {
                // BIT only reads, so unlike the other (HL) forms it needs neither a write nor a
                // bank guard.
                if (cb >= 0x40 && cb < 0x80) {
                    o << I << "{ uint8_t v = tsrt_timed_bus_read8(ctx, Q_HL, 11); gb_bit(ctx, " << b << ", v); }\n"
                      << setpc;
                    nextc(in, follow, I);
                    return;
                }
                std::string mod;
                // The bit number becomes a mask when the code is generated. For CB 9E, b = 3, so
                // RES emits v & 247; for CB DE, SET emits v | 8.
                if (cb < 0x40) mod = std::string(cbop[b]) + "(ctx, v)";
                else if (cb < 0xC0) mod = "(uint8_t)(v & " + std::to_string((~(1u << b)) & 0xFF) + ")";
                else mod = "(uint8_t)(v | " + std::to_string(1u << b) + ")";
                // HL is copied to w once, so the read and the write use the same address. The read
                // time is 4 more than for INC (HL) because of the prefix byte.
                o << I << "{ uint16_t w = Q_HL; uint8_t v = tsrt_timed_bus_read8(ctx, w, 11); gb_write8(ctx, w, " << mod
                  << "); }\n" << I << "Q_T(4);\n" << setpc;
                bank_guard("Q_HL");
                nextc(in, follow, I);
                return;
            }
            std::string R = reg8(r8);
            if (cb < 0x40) reg_form(R + " = " + cbop[b] + "(ctx, " + R + ");", 8);
            else if (cb < 0x80) reg_form("gb_bit(ctx, " + std::to_string(b) + ", " + R + ");", 8);
            else if (cb < 0xC0) reg_form(R + " = (uint8_t)(" + R + " & " + std::to_string((~(1u << b)) & 0xFF) + ");", 8);
            else reg_form(R + " = (uint8_t)(" + R + " | " + std::to_string(1u << b) + ");", 8);
            nextc(in, follow, I);
            return;
        }
        unsigned p = (op >> 4) & 3;
        switch (op) {
            case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:
                reg_form(std::string(reg8((op >> 3) & 7)) + " = " + std::to_string(in.b1) + ";", 8);
                break;
            case 0x36:
                access_write("Q_HL", std::to_string(in.b1), 12);
                bank_guard("Q_HL");
                break;
            case 0x0A: access_read("Q_BC", "ctx->a = v;", 8); break;
            case 0x1A: access_read("Q_DE", "ctx->a = v;", 8); break;
            case 0x02: access_write("Q_BC", "ctx->a", 8); if (bank_guard("Q_BC")) return; break;
            case 0x12: access_write("Q_DE", "ctx->a", 8); if (bank_guard("Q_DE")) return; break;
            case 0xFA: access_read(H(in.nn()), "ctx->a = v;", 16); break;
            case 0xEA: access_write(H(in.nn()), "ctx->a", 16); if (bank_guard("")) return; break;
            case 0xF0: access_read(H(0xFF00 + in.b1), "ctx->a = v;", 12); break;
            // The address is FF00 or above, out of reach of the bank controller, so the high-page
            // stores have no bank guard.
            case 0xE0: access_write(H(0xFF00 + in.b1), "ctx->a", 12); break;
            case 0xF2: access_read("(uint16_t)(0xFF00 + ctx->c)", "ctx->a = v;", 8); break;
            case 0xE2: access_write("(uint16_t)(0xFF00 + ctx->c)", "ctx->a", 8); break;
            case 0x2A: case 0x3A:
                o << I << "ctx->a = tsrt_timed_hl_read_auto(ctx, " << (op == 0x2A ? "1" : "-1") << ");\n" << setpc;
                break;
            case 0x22: case 0x32:
                // The guard looks at the address written, which is HL before the step.
                o << I << "{ uint16_t w = Q_HL; tsrt_timed_hl_write_auto(ctx, ctx->a, " << (op == 0x22 ? "1" : "-1")
                  << ");\n" << setpc;
                // Closes the brace opened with w above; the two branches make the same distinction
                // as bank_guard.
                if (r.bank == 0 && r.start < 0x4000) o << I << "  if (w >= 0x4000 && w < 0x8000) return; }\n";
                else o << I << "  if (w < 0x8000) return; }\n";
                break;
            case 0x01: case 0x11: case 0x21: case 0x31:
                reg_form(pair_set(p, H(in.nn())), 12);
                break;
            case 0xF9: reg_form("ctx->sp = Q_HL;", 8); break;
            case 0x08:
                o << I << "gb_write16(ctx, " << H(in.nn()) << ", ctx->sp);\n" << setpc << I << "Q_T(20);\n";
                if (bank_guard("")) return;
                break;
            case 0xC5: case 0xD5: case 0xE5:
                o << I << "tsrt_timed_push16(ctx, " << pair_get[p] << ");\n" << setpc;
                break;
            case 0xF5:
                // The flags live in separate members while running, so they are packed into ctx->f
                // before AF is pushed. The mask clears the low four bits of F, which do not exist
                // in hardware.
                o << I << "gb_pack_flags(ctx);\n" << I
                  << "tsrt_timed_push16(ctx, (uint16_t)((ctx->f | (ctx->a << 8)) & 0xFFF0));\n" << setpc;
                break;
            case 0xC1: case 0xD1: case 0xE1:
                o << I << pair_set(p, "tsrt_timed_pop16(ctx)") << "\n" << setpc;
                break;
            case 0xF1:
                // The reverse of PUSH AF: both ctx->f and the separate flags are refreshed. A
                // popped 12B7 is masked to 12B0, giving A = 12, F = B0 and Z = 1, N = 0, H = 1, C
                // = 1.
                o << I << "{ uint16_t v = (uint16_t)(tsrt_timed_pop16(ctx) & 0xFFF0); ctx->f = (uint8_t)v; ctx->a = "
                          "(uint8_t)(v >> 8); ctx->f_z = (v >> 7) & 1; ctx->f_n = (v >> 6) & 1; ctx->f_h = (v >> 5) & "
                          "1; ctx->f_c = (v >> 4) & 1; }\n"
                  << setpc;
                break;
            // The helper receives the address of the offset byte, in.addr + 1, and not its value.
            case 0xF8: o << I << "tsrt_timed_ld_hl_sp_n(ctx, " << H(in.addr + 1) << ");\n" << setpc; break;
            case 0xE8: o << I << "tsrt_timed_add_sp(ctx, " << H(in.addr + 1) << ");\n" << setpc; break;
            case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6: case 0xEE: case 0xF6: case 0xFE:
                reg_form(std::string(op8[(op >> 3) & 7]) + "(ctx, " + std::to_string(in.b1) + ");", 8);
                break;
            case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C: {
                std::string R = reg8((op >> 3) & 7);
                reg_form(R + " = gb_inc8(ctx, " + R + ");", 4);
                break;
            }
            case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D: {
                std::string R = reg8((op >> 3) & 7);
                reg_form(R + " = gb_dec8(ctx, " + R + ");", 4);
                break;
            }
            case 0x34: case 0x35:
                o << I << "{ uint16_t w = Q_HL; uint8_t v = tsrt_timed_bus_read8(ctx, w, 7); gb_write8(ctx, w, "
                  << (op == 0x34 ? "gb_inc8" : "gb_dec8") << "(ctx, v)); }\n" << I << "Q_T(4);\n" << setpc;
                bank_guard("Q_HL");
                break;
            case 0x27: reg_form("gb_daa(ctx);", 4); break;
            case 0x2F: reg_form("ctx->a = (uint8_t)~ctx->a; ctx->f_n = 1; ctx->f_h = 1;", 4); break;
            case 0x37: reg_form("ctx->f_n = 0; ctx->f_h = 0; ctx->f_c = 1;", 4); break;
            case 0x3F: reg_form("ctx->f_n = 0; ctx->f_h = 0; ctx->f_c = ctx->f_c ? 0 : 1;", 4); break;
            case 0x07: reg_form("gb_rlca(ctx);", 4); break;
            case 0x0F: reg_form("gb_rrca(ctx);", 4); break;
            case 0x17: reg_form("gb_rla(ctx);", 4); break;
            case 0x1F: reg_form("gb_rra(ctx);", 4); break;
            case 0x03: case 0x13: case 0x23: case 0x33:
                o << I << "tsrt_timed_inc16(ctx, " << pair_ptr[p] << ");\n" << setpc;
                break;
            case 0x0B: case 0x1B: case 0x2B: case 0x3B:
                o << I << "tsrt_timed_dec16(ctx, " << pair_ptr[p] << ");\n" << setpc;
                break;
            case 0x09: case 0x19: case 0x29: case 0x39:
                reg_form(std::string("gb_add16(ctx, ") + pair_get[p] + ");", 8);
                break;
            case 0x00: reg_form("", 4); break;
            // Also cancels a pending EI, so EI directly followed by DI leaves interrupts off.
            case 0xF3: reg_form("ctx->ime = 0; ctx->ime_pending = 0;", 4); break;
            // Only marks the enable as pending, because EI takes effect one instruction late.
            case 0xFB: reg_form("ctx->ime_pending = 1;", 4); break;
            case 0x76:
                o << I << "tsrt_execute_halt(ctx, " << next << ", 4);\n" << I << "return;\n";
                return;
            case 0x10:
                // STOP takes two bytes, and pc is moved past both before gb_stop runs.
                o << I << "ctx->pc = " << H(in.addr + 2) << ";\n" << I << "gb_stop(ctx);\n" << I << "Q_T(4);\n" << I
                  << "return;\n";
                return;
            // Transfers.
            case 0xC3:
                o << I << "tsrt_timed_jump(ctx, " << H(in.nn()) << ", 16);\n";
                cont(in.nn(), I);
                return;
            case 0xC2: case 0xCA: case 0xD2: case 0xDA:
                // The taken path ends in a goto or a return, so the code after the closing brace
                // runs only when the condition fails. There the jump helper moves to the next
                // instruction with the shorter time, 12 instead of 16.
                o << I << "if (" << cond(op >> 3) << ") {\n" << I << "  tsrt_timed_jump(ctx, " << H(in.nn()) << ", 16);\n";
                cont(in.nn(), "      ");
                o << I << "}\n" << I << "tsrt_timed_jump(ctx, " << next << ", 12);\n";
                nextc(in, follow, I);
                return;
            case 0x18: {
                // The offset is signed and counts from the following instruction: JR at 0150 with
                // operand FE has next = 0152 and jumps to 0150, itself.
                uint16_t t = (uint16_t)(in.next() + (int8_t)in.b1);
                o << I << "tsrt_timed_jump(ctx, " << H(t) << ", 12);\n";
                cont(t, I);
                return;
            }
            case 0x20: case 0x28: case 0x30: case 0x38: {
                uint16_t t = (uint16_t)(in.next() + (int8_t)in.b1);
                o << I << "if (" << cond(op >> 3) << ") {\n" << I << "  tsrt_timed_jump(ctx, " << H(t) << ", 12);\n";
                cont(t, "      ");
                o << I << "}\n" << I << "tsrt_timed_jump(ctx, " << next << ", 8);\n";
                nextc(in, follow, I);
                return;
            }
            // The target is known only at run time, so the dispatch loop finds it from pc.
            case 0xE9: o << I << "tsrt_timed_jump(ctx, Q_HL, 4);\n" << I << "return;\n"; return;
            case 0xCD:
                // The return address goes on the emulated stack only. The callee is entered by
                // goto or tail call, and its RET goes back through the dispatch loop, so the
                // address after a call has to be reachable from there.
                o << I << "tsrt_timed_call(ctx, " << H(in.nn()) << ", " << next << ");\n";
                cont(in.nn(), I);
                return;
            case 0xC4: case 0xCC: case 0xD4: case 0xDC:
                o << I << "if (" << cond(op >> 3) << ") {\n" << I << "  tsrt_timed_call(ctx, " << H(in.nn()) << ", "
                  << next << ");\n";
                cont(in.nn(), "      ");
                o << I << "}\n" << I << "tsrt_timed_jump(ctx, " << next << ", 12);\n";
                nextc(in, follow, I);
                return;
            // The popped address may not be the one the call pushed, since code can change its
            // stack, so no continuation is bound here.
            case 0xC9: o << I << "tsrt_timed_ret(ctx);\n" << I << "return;\n"; return;
            case 0xD9: o << I << "tsrt_timed_reti(ctx);\n" << I << "return;\n"; return;
            case 0xC0: case 0xC8: case 0xD0: case 0xD8:
                o << I << "if (" << cond(op >> 3) << ") { tsrt_timed_ret_cc(ctx); return; }\n" << I
                  << "tsrt_timed_jump(ctx, " << next << ", 8);\n";
                nextc(in, follow, I);
                return;
            case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:
                // The target is encoded in the opcode: EF & 38 = 28.
                o << I << "tsrt_timed_rst(ctx, " << H(op & 0x38) << ", " << next << ");\n";
                cont(op & 0x38, I);
                return;
            default:
                // Undefined opcodes such as D3 have no case. Translation stops here, since
                // skipping one would silently produce wrong code.
                std::fprintf(stderr, "quorlin-translate: internal error: opcode %02X\n", op);
                std::exit(2);
        }
        nextc(in, follow, I);
    }

    // The switch lets the dispatch loop enter at any instruction of the region, for instance after
    // a stop test or a return. The first address has no case: it is reached through `default`, and
    // so is any pc outside the region, so callers must set pc beforehand.
    void region() {
        std::string bn = body_name(r.bank, r.start);
        o << "static void " << bn << "(GBContext* ctx) {\n  switch (ctx->pc) {\n";
        for (size_t i = 1; i < r.addrs.size(); i++)
            o << "    case " << H(r.addrs[i]) << ": goto L_" << hex4(r.addrs[i]) << ";\n";
        o << "    default: break;\n  }\n";
        for (size_t i = 0; i < r.addrs.size(); i++) {
            // The lookup would insert an empty entry for an unknown key, so each address of a
            // region must already be decoded.
            const Insn& in = g_insns[{r.bank, r.addrs[i]}];
            o << "L_" << hex4(in.addr) << ":\n";
            // -1 equals no 16-bit address, so the last instruction gets an explicit goto or return
            // and cannot run off the end of the function.
            int follow = i + 1 < r.addrs.size() ? r.addrs[i + 1] : -1;
            insn(in, follow);
        }
        o << "}\n";
    }
};

}  // namespace

// Appends the region's function to `o` and adds to `ext` without clearing it, so one set can
// collect the foreign entries of all regions in a file. `ridx` must be the region's index in
// g_regions, as it is compared with g_region_of to recognise local targets.
void emit_region(size_t ridx, std::ostringstream& o, std::set<std::string>& ext) {
    Emitter e{g_regions[ridx], ridx, o, ext};
    e.region();
}

}  // namespace qtr
