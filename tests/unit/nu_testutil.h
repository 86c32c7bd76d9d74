// Shared set-up of the toolkit tests: each test runs on a freshly initialised
// toolkit and shuts it down afterwards. Toolkit blocks are held only in
// locals (the collector scans the stack, not the test objects).
#pragma once

#include <gtest/gtest.h>
#include "tests/unit/testutil.h"
#include "toolkit/core/nu_state.h"

class NuTest : public ::testing::Test {
protected:
    void SetUp() override {
        nu_deinit();
        nu_init();
    }
    void TearDown() override { nu_deinit(); }
};

// The message of a RuntimeError raised by f, or "" when none was raised.
template <typename F>
std::string nu_check_message(F f) {
    kl_value_t exc = raised_by(f);
    if (exc == KL_NULL || raised_type(exc) != &kl_type_RuntimeError) return "";
    return exc_arg_text(exc);
}
