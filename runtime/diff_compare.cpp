// Field-by-field comparison of two machines, in the tester's fixed order:
// the first difference found is the one reported.
#include <cstring>

#include "audio.h"
#include "diff.h"
#include "ppu.h"
#include "tick.h"

namespace {

// Helpers below receive a bare char* and cannot check its size, so a message buffer passed in must
// hold at least this many bytes.
constexpr size_t kMessageSize = 256;

// Both values deduce the same T, so a field must have one type on both sides. The message is
// written only on a mismatch; on success the buffer keeps whatever it held.
template <class T>
bool same(const char* label, T a, T b, char* message) {
    if (a == b) return true;
    // A 64-bit value needs its own format: cast to unsigned, 0x100000000 and 0 would both print as
    // 0 and the message would show no difference.
    if constexpr (sizeof(T) == 8)
        snprintf(message, kMessageSize, "%s mismatch: %llu != %llu", label, (unsigned long long)a,
                 (unsigned long long)b);
    else
        snprintf(message, kMessageSize, "%s mismatch: %u != %u", label, unsigned(a), unsigned(b));
    return false;
}

template <class T>
bool same_ppu(const char* label, T a, T b, char* message) {
    if (a == b) return true;
    snprintf(message, kMessageSize, "PPU field %s mismatch: %u != %u", label, unsigned(a), unsigned(b));
    return false;
}

}  // namespace

extern "C" {

// Two null pointers count as equal and one null as a mismatch, so memcmp only ever sees two real
// buffers. Both must hold at least length bytes.
bool gb_diff_compare_region(const char* label, const uint8_t* a, const uint8_t* b, size_t length, char* message) {
    if (!a && !b) return true;
    if (!a || !b) {
        snprintf(message, kMessageSize, "%s presence mismatch", label);
        return false;
    }
    if (memcmp(a, b, length) == 0) return true;
    // memcmp has already found a difference, so this scan stops inside the region without a bound
    // of its own.
    size_t i = 0;
    while (a[i] == b[i]) i++;
    snprintf(message, kMessageSize, "%s mismatch at offset 0x%zX: %02X != %02X", label, i, a[i], b[i]);
    return false;
}

bool gb_diff_compare_ppu(const GBContext* generated, const GBContext* interpreter, bool compare_buffers,
                         char* message) {
    const GBPpu* p = generated->ppu;
    const GBPpu* q = interpreter->ppu;
    if (!p || !q) {
        if (!p && !q) return true;
        snprintf(message, kMessageSize, "PPU presence mismatch");
        return false;
    }
// The field name is turned into the label, and the return leaves the enclosing function at the
// first difference. Fields listed earlier therefore hide differences in later ones.
#define PF(field) \
    if (!same_ppu(#field, p->field, q->field, message)) return false
    PF(lcdc); PF(stat); PF(scy); PF(scx); PF(ly); PF(lyc); PF(dma); PF(bgp); PF(obp0); PF(obp1); PF(wy); PF(wx);
    PF(bgpi); PF(obpi); PF(opri); PF(stat_irq_state); PF(mode); PF(mode_cycles); PF(window_line);
    PF(window_triggered); PF(frame_ready);
#undef PF
    if (!compare_buffers) return true;
    // The field is taken by reference so that its address inside the PPU is used, not that of a
    // copy. Together with sizeof this covers the member itself: if one became a pointer, the
    // pointer's bytes would be compared instead of the pixels.
    auto bytes = [](const auto& field) { return reinterpret_cast<const uint8_t*>(&field); };
#define PB(label, field) \
    if (!gb_diff_compare_region(label, bytes(p->field), bytes(q->field), sizeof p->field, message)) return false
    PB("PPU framebuffer", framebuffer);
    PB("PPU color framebuffer", color_framebuffer);
    PB("PPU BG palette RAM", bg_palette_ram);
    PB("PPU OBJ palette RAM", obj_palette_ram);
    PB("PPU RGB framebuffer", rgb_framebuffer);
#undef PB
    return true;
}

bool gb_diff_compare_contexts(GBContext* g, GBContext* i, bool compare_memory, char* message) {
    // Both sides are settled before the first field is read, which is why the contexts are not
    // const. Settling only one, or settling after some fields were compared, would set the two
    // machines against each other in different states.
    tsrt_settle(g);
    tsrt_settle(i);
#define CF(field) \
    if (!same(#field, g->field, i->field, message)) return false
    CF(a); CF(b); CF(c); CF(d); CF(e); CF(h); CF(l); CF(sp); CF(pc); CF(f_z); CF(f_n); CF(f_h); CF(f_c);
    CF(ime); CF(ime_pending); CF(halted); CF(stopped); CF(stop_mode_active); CF(halt_bug); CF(cgb_double_speed);
    CF(cgb_system_cycle_remainder); CF(rom_bank); CF(ram_bank); CF(wram_bank); CF(vram_bank); CF(config.model);
    CF(config.cgb_compatibility_mode); CF(mbc_type); CF(ram_enabled); CF(mbc_mode); CF(rom_bank_upper);
    CF(rtc_mode); CF(rtc_reg); CF(cycles); CF(frame_cycles); CF(last_sync_cycles); CF(frame_done);
    CF(div_counter); CF(last_joypad); CF(dma.active); CF(dma.source_high); CF(dma.active_source_high);
    CF(dma.progress); CF(dma.cycles_remaining); CF(hdma.source); CF(hdma.dest); CF(hdma.blocks_remaining);
    CF(hdma.active); CF(hdma.hblank_mode); CF(rtc.s); CF(rtc.m); CF(rtc.h); CF(rtc.dl); CF(rtc.dh);
    CF(rtc.latched_s); CF(rtc.latched_m); CF(rtc.latched_h); CF(rtc.latched_dl); CF(rtc.latched_dh);
    CF(rtc.latch_state); CF(rtc.last_time); CF(rtc.active);
#undef CF
    if (!gb_diff_compare_ppu(g, i, compare_memory, message)) return false;

    // The negations reduce each pointer to present or absent, so two different non-null addresses
    // do not count as a mismatch.
    if (!g->apu != !i->apu) {
        snprintf(message, kMessageSize, "APU presence mismatch");
        return false;
    }
    if (g->apu) {
        // Only the current left and right output samples are compared here, so an APU difference
        // that does not change them goes unreported at this step.
        int16_t gl, gr, il, ir;
        gb_audio_get_samples(g->apu, &gl, &gr);
        gb_audio_get_samples(i->apu, &il, &ir);
        if (gl != il || gr != ir) {
            snprintf(message, kMessageSize, "audio sample mismatch: (%d,%d) != (%d,%d)", gl, gr, il, ir);
            return false;
        }
    }
    if (!compare_memory) return true;
    // The sizes must agree first, because the ERAM comparison below applies the size from g to
    // both buffers.
    if (g->eram_size != i->eram_size) {
        snprintf(message, kMessageSize, "eram_size mismatch: %zu != %zu", size_t(g->eram_size), size_t(i->eram_size));
        return false;
    }
    // The chain stops at the first region that differs, leaving its message in place. With no
    // external RAM the last test is skipped, so the two eram pointers do not matter.
    return gb_diff_compare_region("WRAM", g->wram, i->wram, 0x8000, message) &&
           gb_diff_compare_region("VRAM", g->vram, i->vram, 0x4000, message) &&
           gb_diff_compare_region("OAM", g->oam, i->oam, 160, message) &&
           gb_diff_compare_region("HRAM", g->hram, i->hram, 127, message) &&
           gb_diff_compare_region("IO", g->io, i->io, 129, message) &&
           (g->eram_size == 0 || gb_diff_compare_region("ERAM", g->eram, i->eram, g->eram_size, message));
}
}
