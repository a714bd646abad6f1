// No port module is ever attached by this system; detaching clears the pointer.
#include "port_module.h"
extern "C" {
void tsrt_port_detach(GBContext* ctx) { if (ctx) ctx->port_module = nullptr; }
}
