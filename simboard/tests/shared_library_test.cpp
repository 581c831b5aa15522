// SPDX-License-Identifier: Apache-2.0
// The built libKAVRO.so.2 itself, loaded as the tool loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "eapi.h"
#include "sim_test_support.h"

namespace kavro_sim {
namespace {

// Loads the built library with dlopen, finds three entry points by name and takes them through
// start, one string read and stop. The trace file must then hold exactly those calls in that
// order, which also shows that the loaded copy follows the environment variables set by the
// fixture.
class SharedLibrary : public test::SimTest {};

TEST_F(SharedLibrary, WorksOnItsOwnAndHidesItsInternals) {
  void *lib = dlopen(KAVRO_SIM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using Init = EApiStatus (*)();
  using GetString = EApiStatus (*)(EApiId, char *, uint32_t *);
  auto init = reinterpret_cast<Init>(dlsym(lib, "EApiLibInitialize"));
  auto get_string = reinterpret_cast<GetString>(dlsym(lib, "EApiBoardGetStringA"));
  auto uninit = reinterpret_cast<Init>(dlsym(lib, "EApiLibUnInitialize"));
  ASSERT_TRUE(init && get_string && uninit);
  // Mangled C++ names: dlsym finds only exported symbols, so null here means the internals stay
  // hidden.
  EXPECT_EQ(dlsym(lib, "_ZN9kavro_sim15reset_for_testsEv"), nullptr);
  EXPECT_EQ(
      dlsym(
          lib,
          "_ZN9kavro_sim16parse_board_textESt17basic_string_viewIcSt11char_traitsIcEEPKcRNS_5BoardERNS_11ErrorBufferE"),
      nullptr);
  ASSERT_EQ(init(), 0u);
  char buf[32];
  // Passes the buffer's capacity in; the trace shows this 32, not the string's length.
  uint32_t len = sizeof buf;
  ASSERT_EQ(get_string(1, buf, &len), 0u);
  EXPECT_EQ(std::string(buf), "KV-3200");
  EXPECT_EQ(uninit(), 0u);
  EXPECT_EQ(test::read_file(trace_path_),
            "EApiLibInitialize -> 0x00000000\n"
            "EApiBoardGetStringA id=0x00000001 len=32 -> 0x00000000\n"
            "EApiLibUnInitialize -> 0x00000000\n");
  dlclose(lib);
}

}  // namespace
}  // namespace kavro_sim
