// OAM DMA (160 bytes over 640 T-cycles, with bus conflicts) and CGB HDMA.
#include "dma.h"

#include <cstring>

#include "cartridge.h"
#include "data_mod.h"
#include "tick.h"

namespace {

enum Bus { kExternalBus, kVideoBus, kWramBus };

// The 0xC0 test also takes in echo RAM and the pages above it, so they count as the work RAM bus.
inline Bus bus_of_page(uint8_t page) {
    if (page >= 0x80 && page <= 0x9F) return kVideoBus;
    if (page >= 0xC0) return kWramBus;
    return kExternalBus;
}

inline Bus bus_of_address(uint16_t address) { return bus_of_page((uint8_t)(address >> 8)); }

// The page is latched here, so a later change of source_high does not disturb the running
// transfer. 640 cycles are 160 bytes at four cycles each.
inline void start_new_transfer(GBContext* ctx) {
    ctx->dma.pending = 0;
    ctx->dma.active = 1;
    ctx->dma.active_source_high = ctx->dma.source_high;
    ctx->dma.progress = 0;
    ctx->dma.cycles_remaining = 640;
}

}  // namespace

extern "C" {

// Splits n at the moment a delayed transfer starts. With a delay of 4 and n of 10, four cycles go
// to the old transfer, the new one replaces it, and the remaining six advance the new one.
void gb_dma_tick(GBContext* ctx, uint32_t n) {
    if (ctx->dma.pending && ctx->dma.start_delay != 0) {
        uint32_t s = n < ctx->dma.start_delay ? n : ctx->dma.start_delay;
        // A transfer already running goes on with its old page meanwhile.
        if (ctx->dma.active) gb_dma_advance_active(ctx, s);
        ctx->dma.start_delay = (uint8_t)(ctx->dma.start_delay - s);
        if (ctx->dma.start_delay != 0) return;
        start_new_transfer(ctx);
        n -= s;
    }
    if (n && ctx->dma.active) gb_dma_advance_active(ctx, n);
}

void gb_dma_advance_active(GBContext* ctx, uint32_t n) {
    // From work RAM, the usual source, the whole bytes that start on a byte
    // boundary go at once: four cycles each, as the steps below take them.
    const uint32_t page = ctx->dma.active_source_high;
    // Requires cycles_remaining to be a multiple of 4; a byte already partly elapsed is left to
    // the loop below.
    if (ctx->dma.active && page >= 0xC0 && page < 0xE0 && ctx->wram && (ctx->dma.cycles_remaining & 3) == 0 &&
        ctx->dma.progress < 160) {
        // With n of 10 and 640 cycles remaining, k is 2: two bytes are copied, 632 cycles remain
        // and the loop below gets the last two cycles. The other limits keep the copy inside OAM
        // and the transfer's time.
        uint32_t k = n / 4;
        if (k > ctx->dma.cycles_remaining / 4u) k = ctx->dma.cycles_remaining / 4u;
        if (k > 160u - ctx->dma.progress) k = 160u - ctx->dma.progress;
        // Pages from 0xD0 come from the selected bank: bank 3 and page 0xD2 start at offset
        // 0x3200.
        const uint8_t* source =
            page < 0xD0 ? ctx->wram + ((page - 0xC0) << 8) : ctx->wram + (ctx->wram_bank & 7) * 0x1000 + ((page - 0xD0) << 8);
        std::memcpy(ctx->oam + ctx->dma.progress, source + ctx->dma.progress, k);
        ctx->dma.progress = (uint8_t)(ctx->dma.progress + k);
        ctx->dma.cycles_remaining = (uint16_t)(ctx->dma.cycles_remaining - 4 * k);
        n -= 4 * k;
        if (ctx->dma.progress >= 160 || ctx->dma.cycles_remaining == 0) ctx->dma.active = 0;
    }
    while (n != 0 && ctx->dma.active) {
        // Steps to the next byte boundary: with 630 cycles remaining s is 2, which leaves 628 and
        // completes a byte. A byte is thus read at the end of its four cycles, not at the start.
        uint32_t s = ctx->dma.cycles_remaining & 3;
        if (s == 0) s = 4;
        if (s > n) s = n;
        if (s > ctx->dma.cycles_remaining) s = ctx->dma.cycles_remaining;
        ctx->dma.cycles_remaining = (uint16_t)(ctx->dma.cycles_remaining - s);
        if (ctx->dma.progress < 160 && (ctx->dma.cycles_remaining & 3) == 0) {
            uint16_t address = (uint16_t)((ctx->dma.active_source_high << 8) | ctx->dma.progress);
            uint8_t byte;
            // Masking folds the page onto work RAM, 0xFE10 to 0xDE10. Without it
            // gb_direct_read_dma_source would return 0xFF from 0xFE00 up.
            if (ctx->dma.active_source_high >= 0xE0) {
                byte = gb_is_cgb(ctx) ? 0xFF : gb_direct_read_dma_source(ctx, address & 0xDFFF);
            } else {
                byte = gb_direct_read_dma_source(ctx, address);
            }
            ctx->oam[ctx->dma.progress] = byte;
            ctx->dma.progress++;
        }
        if (ctx->dma.progress >= 160 || ctx->dma.cycles_remaining == 0) ctx->dma.active = 0;
        n -= s;
        if (s == 0) break;
    }
}

// The DMA register and high RAM stay reachable throughout. A running transfer decides by its
// latched page; a pending one with nothing running counts only once its delay is below 5.
bool gb_oam_dma_blocks_cpu_addr(const GBContext* ctx, uint16_t address) {
    if (!ctx || address == 0xFF46 || (address >= 0xFF80 && address <= 0xFFFE)) return false;
    uint8_t page;
    if (ctx->dma.active) {
        page = ctx->dma.active_source_high;
    } else if (ctx->dma.pending && ctx->dma.start_delay < 5) {
        page = ctx->dma.source_high;
    } else {
        return false;
    }
    // On CGB only the bus the transfer reads from is blocked: page 0xC1 blocks work RAM but leaves
    // ROM readable. Otherwise a video source blocks just VRAM, and any other source blocks
    // everything except VRAM.
    if (gb_is_cgb(ctx)) {
        if (address >= 0xFE00) return false;
        return bus_of_address(address) == bus_of_page(page);
    }
    if (address >= 0xFE00) return true;
    bool in_vram = address >= 0x8000 && address <= 0x9FFF;
    return bus_of_page(page) == kVideoBus ? in_vram : !in_vram;
}

// Reads with the current banking but without the blocking test above, which would otherwise stop
// the transfer's own reads. An absent memory reads as 0xFF.
uint8_t gb_direct_read_dma_source(GBContext* ctx, uint16_t address) {
    if (address < 0x8000) {
        uint64_t offset = 0;
        if (!gb_resolve_rom_offset(ctx, address, &offset)) return 0xFF;
        return tsrt_data_mod_read_rom(ctx, offset, false);
    }
    if (address < 0xA000) {
        if (!ctx->vram) return 0xFF;
        return ctx->vram[(ctx->vram_bank & 1) * 0x2000 + (address - 0x8000)];
    }
    if (address < 0xC000) {
        bool open = ctx->ram_enabled || ctx->mbc_type == 0x08 || ctx->mbc_type == 0x09;
        if (!ctx->eram || !open) return 0xFF;
        // Computed in 64 bits and checked against the real size, so a bank beyond the RAM present
        // reads 0xFF. Bank 3 at 0xA010 gives 0x6010.
        uint64_t off = (uint64_t)ctx->ram_bank * 0x2000 + (address - 0xA000);
        return off < ctx->eram_size ? ctx->eram[off] : 0xFF;
    }
    if (address >= 0xFE00) return 0xFF;
    if (address >= 0xE000) address = (uint16_t)(address - 0x2000);
    if (!ctx->wram) return 0xFF;
    if (address < 0xD000) return ctx->wram[address - 0xC000];
    return ctx->wram[(ctx->wram_bank & 7) * 0x1000 + (address - 0xD000)];
}

void gb_hdma_start(GBContext* ctx, uint8_t value) {
    if (!gb_is_native_cgb(ctx)) return;
    // Clearing bit 7 while an HBlank transfer is armed cancels it and starts no general one.
    // blocks_remaining is kept, so with 5 blocks left the status then reads 0x84.
    if (!(value & 0x80) && ctx->hdma.hblank_mode) {
        ctx->hdma.active = 0;
        ctx->hdma.hblank_mode = 0;
        gb_hdma_refresh_registers(ctx);
        return;
    }
    // The low seven bits hold the block count less one: 0x00 means 16 bytes, 0x7F means 2048.
    ctx->hdma.blocks_remaining = (uint8_t)((value & 0x7F) + 1);
    ctx->hdma.source = (uint16_t)((ctx->io[0x51] << 8) | (ctx->io[0x52] & 0xF0));
    ctx->hdma.dest = (uint16_t)(0x8000 + ((ctx->io[0x53] & 0x1F) << 8) + (ctx->io[0x54] & 0xF0));
    ctx->hdma.hblank_mode = (value & 0x80) ? 1 : 0;
    ctx->hdma.active = 1;
    if (ctx->hdma.hblank_mode) {
        ctx->hdma.active = 0;  // armed: one block per HBlank
        gb_hdma_refresh_registers(ctx);
        return;
    }
    // General transfer: the whole copy and its time happen inside the write.
    uint32_t block_cycles = ctx->cgb_double_speed ? 64 : 32;
    // Ends because gb_hdma_copy_block clears both conditions after the last block or at the end of
    // VRAM. hblank_mode is 0 here, so tsrt_hdma_hblank copies nothing if it runs during a tick.
    while (ctx->hdma.active || ctx->hdma.blocks_remaining) {
        gb_hdma_copy_block(ctx);
        gb_tick(ctx, block_cycles);
    }
    gb_hdma_refresh_registers(ctx);
}

// Copies one block per call and adds its time to deferred_cycles, where the general transfer ticks
// directly. While halted or in stop mode the block is not lost, as the transfer stays armed.
void tsrt_hdma_hblank(GBContext* ctx) {
    if (!gb_is_native_cgb(ctx) || !ctx->hdma.hblank_mode || ctx->hdma.active || ctx->halted ||
        ctx->stop_mode_active)
        return;
    ctx->hdma.active = 1;
    gb_hdma_copy_block(ctx);
    ctx->deferred_cycles = (uint16_t)(ctx->deferred_cycles + (ctx->cgb_double_speed ? 64 : 32));
}

void gb_hdma_copy_block(GBContext* ctx) {
    if (!gb_is_native_cgb(ctx) || ctx->hdma.blocks_remaining == 0) {
        // Nothing to copy: a general transfer must not spin on a stale flag.
        if (ctx) ctx->hdma.active = 0;
        return;
    }
    // A byte whose destination lies outside VRAM is skipped, yet source and destination still
    // advance by the full 16.
    for (unsigned i = 0; i < 16; i++) {
        uint16_t d = (uint16_t)(ctx->hdma.dest + i);
        if (d < 0x8000 || d > 0x9FFF || !ctx->vram) continue;
        ctx->vram[(ctx->vram_bank & 1) * 0x2000 + (d & 0x1FFF)] =
            gb_direct_read_dma_source(ctx, (uint16_t)(ctx->hdma.source + i));
    }
    ctx->hdma.source = (uint16_t)(ctx->hdma.source + 16);
    ctx->hdma.dest = (uint16_t)(ctx->hdma.dest + 16);
    ctx->hdma.blocks_remaining--;
    // Reaching 0xA000 ends the transfer even with blocks left: one written at 0x9FF0 is the last.
    if (ctx->hdma.blocks_remaining == 0 || ctx->hdma.dest >= 0xA000) {
        ctx->hdma.hblank_mode = 0;
        ctx->hdma.blocks_remaining = 0;
        ctx->hdma.active = 0;
    } else if (ctx->hdma.hblank_mode) {
        ctx->hdma.active = 0;
    }
    gb_hdma_refresh_registers(ctx);
}

// Bit 7 clear means running or armed, with the low bits one less than the blocks left, so one
// block reads 0x00. A finished transfer reads 0xFF.
uint8_t gb_hdma_status_read(const GBContext* ctx) {
    if (!gb_is_native_cgb(ctx)) return 0xFF;
    uint8_t left = (uint8_t)((ctx->hdma.blocks_remaining - 1) & 0x7F);
    if (ctx->hdma.active || ctx->hdma.hblank_mode) return left;
    if (ctx->hdma.blocks_remaining) return (uint8_t)(0x80 | left);
    return 0xFF;
}

// Writes the advanced addresses back to the registers gb_hdma_start loads from, so a new transfer
// started without setting them continues where the last one stopped.
void gb_hdma_refresh_registers(GBContext* ctx) {
    ctx->io[0x51] = (uint8_t)(ctx->hdma.source >> 8);
    ctx->io[0x52] = (uint8_t)(ctx->hdma.source & 0xF0);
    ctx->io[0x53] = (uint8_t)((ctx->hdma.dest >> 8) & 0x1F);
    ctx->io[0x54] = (uint8_t)(ctx->hdma.dest & 0xF0);
    ctx->io[0x55] = gb_hdma_status_read(ctx);
}

}  // extern "C"
