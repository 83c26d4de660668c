// SPDX-License-Identifier: MIT
/* Reads the JEDEC identification and the first 256 bytes of an SPI Flash on the first
 * KOR-TARVIK2 adapter, one library command at a time. It needs only the library's public
 * header and libKORTARVIK2.so. Without an adapter, run it on a simulated one:
 *
 *   KORTARVIK2_SIMULATE="KT2-0001 chip=W25Q32JV-IQ" ./read_spi_flash
 */
#include <stdint.h>
#include <stdio.h>

#include "KORTARVIK2.h"

static int Check(const char* what, int32_t result) {
  if (result != TARVIK2_OK) fprintf(stderr, "%s: result %d\n", what, (int)result);
  return result == TARVIK2_OK;
}

int main(void) {
  const int32_t unit = 0;
  /* Blocks run as they arrive; SPI bus; target supply on at 3.3 V; 1 MHz. */
  const uint32_t clock[2] = {0x01, 1000000};
  if (!Check("set mode", tarvik2_set_mode(unit, 0)) ||
      !Check("mode change", tarvik2_mode_change(unit, 0)) ||
      !Check("power", tarvik2_power_control(unit, 0x01 | (3 << 1))) ||
      !Check("clock", tarvik2_spi_set_freq(unit, clock)))
    return 1;

  /* The receive buffer gets what came in from the first clock on: one byte while 0x9F went
   * out, then the three bytes of the identification. */
  const uint8_t readId[1] = {0x9F};
  uint8_t id[4] = {0};
  TARVIK2_SPI_TRANSFER idTransfer = {0x20, 8, sizeof readId, sizeof id, readId, id};
  if (!Check("JEDEC identification", tarvik2_spi_transmit_master(unit, &idTransfer))) return 1;
  printf("JEDEC %02X %02X %02X\n", id[1], id[2], id[3]);

  /* Read (0x03) from address 0: four bytes out; the data follow the four bytes that came in
   * while they went out. */
  const uint8_t read[4] = {0x03, 0x00, 0x00, 0x00};
  uint8_t data[4 + 256] = {0};
  TARVIK2_SPI_TRANSFER readTransfer = {0x20, 8, sizeof read, sizeof data, read, data};
  if (!Check("read", tarvik2_spi_transmit_master(unit, &readTransfer))) return 1;
  for (int row = 0; row < 256; row += 16) {
    printf("%06X", row);
    for (int i = 0; i < 16; ++i) printf(" %02X", data[4 + row + i]);
    printf("\n");
  }
  tarvik2_power_control(unit, 0);
  return 0;
}
