# SPDX-License-Identifier: MIT
# Writes a C++ source holding the text of the chip tables, so that the simulator's chip
# catalogue needs no data file at run time.
#   cmake -DOUTPUT=<file.cpp> -DSPI_NOR=<csv> -DSPI_NOR_4BYTE=<csv> -DSPI_EEPROM=<csv> -DI2C_EEPROM=<csv> -P EmbedChipTables.cmake
file(READ "${SPI_NOR}" spi_nor)
file(READ "${SPI_NOR_4BYTE}" spi_nor_4byte)
file(READ "${SPI_EEPROM}" spi_eeprom)
file(READ "${I2C_EEPROM}" i2c_eeprom)
set(text "// Generated from data/chips/*.csv by sim/chips/EmbedChipTables.cmake; do not edit.\n")
string(APPEND text "#include \"sim/chips/ChipTables.h\"\n\nnamespace sim {\n\n")
string(APPEND text "const char* const kSpiNorTable = R\"chiptable(${spi_nor})chiptable\";\n\n")
string(APPEND text "const char* const kSpiNor4ByteTable = R\"chiptable(${spi_nor_4byte})chiptable\";\n\n")
string(APPEND text "const char* const kSpiEepromTable = R\"chiptable(${spi_eeprom})chiptable\";\n\n")
string(APPEND text "const char* const kI2cEepromTable = R\"chiptable(${i2c_eeprom})chiptable\";\n\n")
string(APPEND text "}  // namespace sim\n")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
