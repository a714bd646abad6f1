// Stub: replaced by the picture-processor implementation.
#include "oam_bug.h"
extern "C" {
bool tsrt_dmg_accessed_oam_row(const GBContext*, uint64_t*) { return false; }
void tsrt_trigger_oam_bug_write(GBContext*, uint16_t) {}
void tsrt_trigger_oam_bug_read(GBContext*, uint16_t) {}
}
