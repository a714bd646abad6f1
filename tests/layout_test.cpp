/*
 * Creates a context from a null configuration and destroys it again.
 */
#include <gtest/gtest.h>
#include "gb_context.h"

TEST(Layout, ContextCreatesAndDestroys) {
    GBContext* ctx = gb_context_create(nullptr);
    ASSERT_NE(ctx, nullptr);
    gb_context_destroy(ctx);
}
