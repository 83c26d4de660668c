// SPDX-License-Identifier: MIT
// libKORTARVIK2.so as the program binds it: opened by name with dlopen, its version record
// read first, its exports found with dlsym, nothing else visible. A library loaded without a
// simulator configuration moves over to the simulator with "attach".
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/VersionRecord.h"
#include "tarvik2lib/include/KORTARVIK2.h"

namespace {

class SharedObject : public ::testing::Test {
 protected:
  // Opened once for the program, in the first test's SetUp, so that a failure to open it
  // fails that test rather than skipping them all.
  void SetUp() override {
    if (s_handle) return;
    unsetenv("KORTARVIK2_SIMULATE");
    // Unit locks of this program stay in a folder of its own.
    std::string pattern = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/shared-XXXXXX";
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back('\0');
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    setenv("XDG_RUNTIME_DIR", folder.data(), 1);
    s_handle = dlopen(TARVIK2_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(s_handle, nullptr) << dlerror();
  }
  static void TearDownTestSuite() {
    if (s_handle) dlclose(s_handle);
    s_handle = nullptr;
  }
  template <typename F>
  static F Bind(const char* name) {
    void* symbol = dlsym(s_handle, name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<F>(symbol);
  }
  static void* s_handle;
};

void* SharedObject::s_handle = nullptr;

TEST_F(SharedObject, VersionRecordIsReadBeforeAnythingIsBound) {
  platform::FileVersion version;
  ASSERT_TRUE(platform::ReadLibraryVersion(TARVIK2_LIBRARY_NAME, TARVIK2_VERSION_RECORD_SYMBOL,
                                           &version));
  EXPECT_EQ(version.Text(), "1.2.0.0");
  // The program refuses libraries older than 1.1.4.9.
  auto packed = [](int a, int b, int c, int d) {
    return (uint64_t(a) << 48) | (uint64_t(b) << 32) | (uint64_t(c) << 16) | uint64_t(d);
  };
  EXPECT_GE(packed(version.a, version.b, version.c, version.d), packed(1, 1, 4, 9));
}

TEST_F(SharedObject, OnlyTheExportsAreVisible) {
  const char* exports[] = {
      "tarvik2_init", "tarvik2_lock", "tarvik2_unlock", "tarvik2_get_serial",
      "RsControlTransfer", "RsBulkTransfer2", "RsBulkTransfer", "RsInterruptTransferTimeOut",
      "RsInterruptTransfer", "RsBulkOutCancel", "RsBulkInCancel", "RsInterruptCancel",
      "RsSpti_ExecDataIn", "RsDFUControlTransfer", "RsDFUBusReset", "tarvik2_reset_code",
      "tarvik2_execute_code", "tarvik2_set_mode", "tarvik2_get_state_device",
      "tarvik2_get_buffer_size", "tarvik2_get_regist_value", "tarvik2_get_state_hw",
      "tarvik2_get_version_fw", "tarvik2_get_over_tick", "tarvik2_get_reset_status",
      "tarvik2_read_eeprom", "tarvik2_write_eeprom", "tarvik2_read_cpu_memory",
      "tarvik2_write_cpu_memory", "tarvik2_read_pld", "tarvik2_write_pld",
      "tarvik2_sim_control", TARVIK2_VERSION_RECORD_SYMBOL};
  for (const char* name : exports) EXPECT_NE(dlsym(s_handle, name), nullptr) << name;
  for (const char* hidden : {"_ZN7tarvik27Library8InstanceEv",
                             "_ZN3sim24CreateSimulatedTransportERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPS5_",
                             "_ZN8platform11ProfileFileC1Ev"})
    EXPECT_EQ(dlsym(s_handle, hidden), nullptr) << hidden;
}

TEST_F(SharedObject, AttachMovesALibraryWithoutSimulatorOntoSimulatedAdapters) {
  auto simControl = Bind<int32_t (*)(const char*, char*, int32_t)>("tarvik2_sim_control");
  auto getSerial = Bind<int32_t (*)(int32_t, int32_t, char*)>("tarvik2_get_serial");
  auto lock = Bind<int32_t (*)(int32_t)>("tarvik2_lock");
  auto unlock = Bind<int32_t (*)(int32_t)>("tarvik2_unlock");
  auto resetCode = Bind<int32_t (*)(int32_t, int32_t)>("tarvik2_reset_code");
  auto bulk = Bind<int32_t (*)(int32_t, const void*, int32_t, void*, int32_t)>("RsBulkTransfer2");

  char serial[8] = {};
  ASSERT_EQ(getSerial(0, sizeof serial, serial), -1);  // no real adapter on this machine

  char reply[64];
  ASSERT_GT(simControl("attach   KT2-0SO001 chip=W25Q32JV", reply, sizeof reply), 0);
  ASSERT_STREQ(reply, "ok");
  ASSERT_EQ(getSerial(0, sizeof serial, serial), 0);
  EXPECT_STREQ(serial, "SO001");
  EXPECT_EQ(lock(0), 0);
  EXPECT_EQ(unlock(0), 0);
  EXPECT_EQ(resetCode(0, 1000), 0);

  uint8_t block[16] = {0xDA, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 1, 0, 1, 0x82, 1};
  std::vector<uint8_t> in(16384);
  ASSERT_EQ(bulk(0, block, 16, in.data(), 16384), 0);
  EXPECT_EQ(in[0], 0xDB);
  EXPECT_EQ(in[10], 0x82);

  // A second attach stays on the simulator and binds the units again.
  ASSERT_GT(simControl("attach KT2-0SO002", reply, sizeof reply), 0);
  ASSERT_EQ(getSerial(0, sizeof serial, serial), 0);
  EXPECT_STREQ(serial, "SO002");
  ASSERT_GT(simControl("stats KT2-0SO002", reply, sizeof reply), 0);
  EXPECT_EQ(std::string(reply).rfind("ok", 0), 0u);
}

}  // namespace
