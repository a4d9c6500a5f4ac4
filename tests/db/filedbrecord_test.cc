/*
 * Checks the fixed byte layout of a file record: values go in through the setters and come back
 * either as raw bytes at numeric offsets or through the getters. Strings carry their length ahead
 * of the text, and the long description's length word at offset 154 decides how many bytes the
 * record takes up. Every test builds its own record, so no state passes between them.
 */
#include "db/filedbrecord.h"

#include <gtest/gtest.h>

#include "platform/bytes.h"

using namespace FileDbFormat;

TEST(FileDbRecord, FieldsLandAtTheirOffsets) {
  FileDbRecord rec;
  rec.SetFileName("PKZ204G.EXE");
  rec.SetKey3Word(0x1234);
  rec.SetKey3Long(-2);
  rec.SetDescription("PKZIP archiver");
  rec.SetKey4Long(0x01020304);
  rec.SetExtraText("extra");
  rec.SetFlags(FlagCdRom | FlagOffline);
  rec.SetAreaNumber(513);
  rec.SetKeyword(1, "ZIP");
  rec.SetKeyword(6, "ARCHIVE");
  rec.SetFilePath("C:\\CDROM\\");

  EXPECT_EQ(rec.bytes[8], 11);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec.bytes + 9), 11), "PKZ204G.EXE");
  EXPECT_EQ(GetU16(rec.bytes + 36), 0x1234);
  EXPECT_EQ(GetI32(rec.bytes + 38), -2);
  EXPECT_EQ(rec.bytes[48], 14);
  EXPECT_EQ(GetI32(rec.bytes + 74), 0x01020304);
  EXPECT_EQ(rec.bytes[78], 5);
  EXPECT_EQ(GetU16(rec.bytes + 156), 0x30);
  EXPECT_EQ(GetU16(rec.bytes + 162), 513);
  EXPECT_EQ(rec.bytes[164], 3);
  // A keyword slot is 11 bytes, a length byte and ten characters, so keyword 6 starts at 164 + 5 *
  // 11 = 219 and the slots end at 230, where the path begins.
  EXPECT_EQ(rec.bytes[164 + 5 * 11], 7);
  EXPECT_EQ(rec.bytes[230], 9);
  EXPECT_TRUE(rec.OnCdRom());
  EXPECT_TRUE(rec.Offline());
  EXPECT_EQ(rec.Keyword(6), "ARCHIVE");
  EXPECT_EQ(rec.Keyword(0), "");
  EXPECT_EQ(rec.Keyword(7), "");
}

TEST(FileDbRecord, StringsAreCutToTheirFields) {
  FileDbRecord rec;
  rec.SetFileName("ABCDEFGHIJKLMNOP");
  rec.SetDescription(std::string(40, 'd'));
  rec.SetKeyword(2, "KEYWORDTOOLONG");
  EXPECT_EQ(rec.FileName(), "ABCDEFGHIJKL");
  EXPECT_EQ(rec.Description(), std::string(25, 'd'));
  EXPECT_EQ(rec.Keyword(2), "KEYWORDTOO");
  // The field after the file name is untouched.
  EXPECT_EQ(rec.bytes[21], 0);
}

TEST(FileDbRecord, RecLengthFollowsTheLongDescription) {
  FileDbRecord rec;
  EXPECT_EQ(rec.RecLength(), 310);
  rec.SetLongDescription("Twelve bytes");
  EXPECT_EQ(rec.RecLength(), 322);
  EXPECT_EQ(rec.LongDescription(), "Twelve bytes");
  rec.SetLongDescription(std::string(2000, 'x'));
  EXPECT_EQ(rec.LongDescLength(), 1201);
  EXPECT_EQ(rec.RecLength(), 1511);
}

TEST(FileDbRecord, DamagedLengthWordIsBounded) {
  FileDbRecord rec;
  // Writes the word directly, since the setter would cut the length to 1201.
  PutU16(rec.bytes + 154, 0xFFFF);
  EXPECT_EQ(rec.StoredLongDescLength(), 0xFFFF);
  EXPECT_EQ(rec.LongDescLength(), 1201);
  EXPECT_EQ(rec.RecLength(), 1511);
  EXPECT_EQ(rec.LongDescription().size(), 1201u);
}
