// Port-module hooks. Callbacks run synchronously on the caller's thread (the
// main thread: the front-end's event handling and context destruction).
#include "port_module.h"

#include <cstdlib>
#include <cstring>

namespace {

// A count above the array's size is never trusted past the array.
uint64_t usable_extensions(const GBPortModule* module) {
    return module->extension_count < kGBPortMaxExtensions ? module->extension_count : kGBPortMaxExtensions;
}

void deactivate_extensions(GBPortModule* module) {
    module->extension_count = usable_extensions(module);
    while (module->extension_count != 0) {
        module->extension_count--;
        GBPortExtension* extension = module->extensions[module->extension_count];
        if (extension->deactivate) extension->deactivate(extension->user, &module->extension_host);
        module->log(module->log_user, 0, extension->name, "extension deactivated");
    }
}

}  // namespace

extern "C" {

int tsrt_port_input(GBContext* ctx, const GBPortInput* input) {
    if (!ctx || !ctx->port_module) return GB_PORT_NOT_ATTACHED;
    if (!input || input->action > kGBPortActionMax) return GB_PORT_INVALID_INPUT;
    GBPortModule* module = ctx->port_module;
    module->status.input_count++;
    GBPortExtension* self = module->descriptor;
    if (self->input) self->input(self->user, &module->module_host, input);
    // The count is read again after every call: a callback may detach
    // extensions while the input is delivered.
    for (uint64_t i = 0; i < usable_extensions(module); i++) {
        GBPortExtension* extension = module->extensions[i];
        if (extension->input) extension->input(extension->user, &module->extension_host, input);
    }
    return GB_PORT_OK;
}

GBPortSnapshot* tsrt_port_snapshot(GBPortSnapshot* out, GBContext* ctx) {
    if (!out) return out;
    if (ctx && ctx->port_module)
        std::memcpy(out, &ctx->port_module->status, sizeof *out);
    else
        std::memset(out, 0, sizeof *out);
    return out;
}

void tsrt_port_detach(GBContext* ctx) {
    if (!ctx || !ctx->port_module) return;
    GBPortModule* module = ctx->port_module;
    deactivate_extensions(module);
    GBPortExtension* self = module->descriptor;
    if (self->deactivate) self->deactivate(self->user, &module->module_host);
    module->log(module->log_user, 0, self->name, "module deactivated");
    ctx->port_module = nullptr;
    std::free(module);
}
}
