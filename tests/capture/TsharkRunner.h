// SPDX-License-Identifier: MIT
// Runs Debian's tshark on a capture file and returns what it printed, so that the tests judge
// our files by what Wireshark's own dissector makes of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace capture_test {

struct TsharkResult {
  int exitCode = -1;
  // One entry per packet, one field per requested -e, in order.
  std::vector<std::vector<std::string>> rows;
  // Everything tshark said on stderr apart from its note about running as root.
  std::string warnings;
};

// Path of the tshark program, or empty when it is not installed.
std::string TsharkPath();

// tshark -r file -T fields -e <each field> [-Y filter].
TsharkResult RunTshark(const std::string& file, const std::vector<std::string>& fields,
                       const std::string& displayFilter = "");

// Lower-case hex without separators, as tshark prints byte fields with -T fields.
std::string Hex(const uint8_t* data, std::size_t length);
std::string Hex(const std::vector<uint8_t>& data);

// A fresh file name in a private temporary folder of the test program.
std::string TempPath(const std::string& name);

std::vector<uint8_t> ReadWholeFile(const std::string& path);

}  // namespace capture_test
