// Hooks of an attached port module.
#pragma once
#include "gb_context.h"

extern "C" {
void tsrt_port_detach(GBContext* ctx);
}
