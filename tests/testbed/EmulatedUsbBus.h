// SPDX-License-Identifier: MIT
// An emulated USB bus for tests of the libusb transport: simulated adapters appear to libusb
// as real USB devices through umockdev's emulation of the kernel's usbfs interface, so that
// the library's libusb code runs unmodified against the firmware model.
//
// A test program that uses it must run with umockdev's preload library
// (LD_PRELOAD=libumockdev-preload.so.0, set by chipwright_umockdev_test in CMake, or started
// through umockdev-wrapper). The bus must be made before the first libusb context of the
// process, and every libusb context must be gone before the bus is destroyed.
//
// The usbfs requests of each emulated adapter are answered on umockdev's thread: URBs go to
// the adapter model (a usb::Device of the simulator) as asynchronous transfers, standard
// descriptor requests are answered from the adapter's identity, CLEAR_HALT and RESET reach
// the model's ClearHalt and ResetPort. Time-outs are libusb's own (it discards the URB).
//
// Use with the shared library (CMake: chipwright_umockdev_test(name SOURCES … LIBS …)):
//
//   EmulatedUsbBus& bus = EmulatedUsbBus::Shared();   // before the library's first call
//   bus.PlugSimulator("KT2-0001 chip=W25Q32JV");
//   // dlopen("libKORTARVIK2.so") with KORTARVIK2_SIMULATE unset (or empty): the library's
//   // libusb transport finds the adapter on the emulated bus.
//
// The adapters on the bus live in the test program's own copy of the simulator, not in the
// one inside libKORTARVIK2.so: inspect them with sim::HandleControlRequest or
// sim::FindAdapter (sim/SimControl.h), not with tarvik2_sim_control.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transport/UsbTransport.h"

namespace tarvik2::test_support {

namespace usb = chipwright::transport::usb;

class EmulatedUsbBus {
 public:
  // True when the process runs under umockdev's preload library.
  static bool Available();

  EmulatedUsbBus();
  ~EmulatedUsbBus();

  // One bus for the whole program, made on first use and gone only at exit, after any
  // library state made later (such as the process-wide library behind the C exports). Use
  // it when the library is reached through its exports or through dlopen.
  static EmulatedUsbBus& Shared();
  EmulatedUsbBus(const EmulatedUsbBus&) = delete;
  EmulatedUsbBus& operator=(const EmulatedUsbBus&) = delete;

  // Plugs a model in at the next free port of bus 1. The descriptors name the model's vendor
  // id, product id and serial number (model->Info()). Returns the port (1, 2, …) or -1 with
  // *error.
  int Plug(std::unique_ptr<usb::Device> model, std::string* error = nullptr);
  // Plugs in every adapter of a simulator configuration, in the simulator's order, normal
  // mode and update mode alike. False with *error when the configuration is malformed.
  bool PlugSimulator(const std::string& config, std::string* error = nullptr);
  // Pulls an adapter out: its pending URBs end with -ENODEV, later requests fail with ENODEV
  // and libusb sees a "remove" event.
  void Unplug(int port);

  struct Counters {
    int submitted = 0;   // URBs handed to the model
    int discarded = 0;   // DISCARDURB of a pending URB
    int clearHalts = 0;  // CLEAR_HALT requests
    int resets = 0;      // RESET requests
  };
  Counters Stats(int port) const;
  // URBs of the port that the model has not completed yet, on one endpoint (0xFF: any).
  int PendingUrbs(int port, uint8_t endpoint = 0xFF) const;
  // Waits until the port has at least count pending URBs on endpoint; false on time-out.
  bool WaitForPendingUrbs(int port, uint8_t endpoint, int count, int timeoutMs) const;

  // The device path libusb gives the adapter at port ("usb:1-PORT").
  static std::string PathOfPort(int port);

  struct Plugged;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace tarvik2::test_support
