// MAKEWILD.DAT: the host's main configuration, one record of 4561 bytes.
//
// Offsets used by this program (all little-endian, strings length-prefixed):
//   130  string  FileDatabasePath   directory of the file databases
//   266  string  NodeInfoPath       directory that holds NODEINFO.DAT
//   687  byte    NetworkType        0 none, 1 record-log service, 2 DOS regions
//   688  byte    save option        2 opens the file databases with Save
//   1105 word    FileAreaCount      number of file areas
//   1107 word    SecLevelMapCount   entries of the first SECLEVEL bitmap
//   1111 long    option set         bit 19: long descriptions are indexed
// Every other byte is kept exactly as read.
#pragma once

#include <array>
#include <cstdint>
#include <string>

constexpr uint16_t MakewildRecordSize = 4561;

struct MakewildData {
  std::array<uint8_t, MakewildRecordSize> bytes{};

  std::string FileDatabasePath() const;
  std::string NodeInfoPath() const;
  uint8_t NetworkType() const { return bytes[687]; }
  bool SaveOption() const { return bytes[688] == 2; }
  uint16_t FileAreaCount() const;
  void SetFileAreaCount(uint16_t n);
  uint16_t SecLevelMapCount() const;
  uint32_t OptionSet() const;
  bool IndexLongDescriptions() const { return (OptionSet() & 0x00080000u) != 0; }

  // Writers used by the demo-host generator and tests.
  void SetFileDatabasePath(const std::string& s);
  void SetNodeInfoPath(const std::string& s);
  void SetSecLevelMapCount(uint16_t n);
  void SetOptionSet(uint32_t v);
};
