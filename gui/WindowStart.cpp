// SPDX-License-Identifier: MIT
#include "platform/Language.h"
#include "gui/WindowStart.h"

#include <sys/stat.h>

#include <QLocale>
#include <QString>

#include "dialogs/DumpModel.h"
#include "dialogs/TarvikSettingModel.h"
#include "flows/Simulation.h"

namespace chipwright {

std::string WithDetail(const char* headline, const std::string& detail) {
  return std::string(headline) + "\r\r\n" + platform::Tr(kDetailPrefix) + detail;
}

bool CheckSimulatorOptions(const std::string& chip, const std::string& imagePath,
                           const std::string& timing, uint64_t partBytes, std::string* config,
                           std::string* text) {
  std::string error;
  // The timing alone first, with an empty socket and no image: what fails then is the timing.
  std::string probe;
  if (!BuildSimulatorConfig("none", "", timing, &probe, &error)) {
    *text = FillFormat(platform::Tr(kSimulatedTimingRefused), timing);
    return false;
  }
  // An empty socket has nothing for an image to keep: the image waits for a part.
  const std::string image = chip == "none" ? std::string() : imagePath;
  if (BuildSimulatorConfig(chip, image, timing, config, &error)) return true;
  struct stat info {};
  if (!image.empty() && ::stat(image.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<uint64_t>(info.st_size) != partBytes && partBytes != 0) {
    *text = FillFormat(platform::Tr(kSimulatedImageRefused), image) + "\r\r\n" +
            QString::fromUtf8(platform::Tr(kSimulatedImageSizes))
                .arg(QLocale::c().toString(static_cast<qulonglong>(info.st_size)),
                     QLocale::c().toString(static_cast<qulonglong>(partBytes)))
                .toStdString();
    return false;
  }
  *text = WithDetail(platform::Tr(kSimulatorRefused), error);
  return false;
}

AdapterSettings AdapterSettingsToKeep(const AdapterSettings& run, const AdapterSettings& read,
                                      Instrument savedInstrument) {
  if (savedInstrument == kInstrumentTarvik2) return run;
  AdapterSettings kept = run;
  if (run.I2C_Freq > I2cFrequencyRange(kInstrumentTarvik).maximum) kept.I2C_Freq = read.I2C_Freq;
  if (run.SPI_Freq > SpiFrequencyRange(kInstrumentTarvik).maximum) kept.SPI_Freq = read.SPI_Freq;
  if (run.I2C_Mode != kI2cStandardFast) kept.I2C_Mode = read.I2C_Mode;
  if (run.SPI_Mode != kSpiSingle) kept.SPI_Mode = read.SPI_Mode;
  // The legacy adapter has 3.3 V and 5 V only.
  if (run.PowerLevel != 2 && run.PowerLevel != 4) kept.PowerLevel = read.PowerLevel;
  return kept;
}

}  // namespace chipwright
