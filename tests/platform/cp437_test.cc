// Code page 437: the upper-case defaults and the display translation.
#include "platform/cp437.h"

#include <gtest/gtest.h>

namespace {

TEST(Cp437, UpperCaseDefaultsFoldAccentedLetters) {
  struct Case {
    uint8_t ch, upper;
  } cases[] = {
      {0x80, 0x80}, {0x81, 0x9A}, {0x82, 0x45}, {0x84, 0x8E}, {0x87, 0x80},
      {0x91, 0x92}, {0x94, 0x99}, {0x98, 0x59}, {0xA0, 0x41}, {0xA4, 0xA5}, {0xA5, 0xA5},
  };
  // The table starts at character 0x80, so 0x81 is looked up at index 1.
  for (const Case& c : cases) EXPECT_EQ(Cp437UpperDefaults[c.ch - 0x80], c.upper) << int(c.ch);
}

TEST(Cp437, DisplayGlyphs) {
  struct Case {
    uint8_t ch;
    char32_t cp;
  } cases[] = {
      {0x00, 0x0020}, {0x01, 0x263A}, {0x1F, 0x25BC}, {0x41, 0x0041}, {0x7F, 0x2302},
      {0x81, 0x00FC}, {0xB1, 0x2592}, {0xC4, 0x2500}, {0xCD, 0x2550}, {0xD5, 0x2552},
      {0xE1, 0x00DF}, {0xFE, 0x25A0}, {0xFF, 0x00A0},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp437ToUnicode(c.ch), c.cp) << int(c.ch);
}

TEST(Cp437, EveryCharacterComesBackFromItsGlyph) {
  // The loop starts at 1 because 0x00 is displayed as a space, the glyph of 0x20, and so cannot
  // come back as itself.
  for (int ch = 1; ch < 256; ++ch)
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(uint8_t(ch))), ch) << ch;
  // A character without a place in the code page answers 0.
  EXPECT_EQ(UnicodeToCp437(0x4E00), 0);
}

TEST(Cp437, Utf8Text) {
  // The four characters take 1, 3, 3 and 2 bytes, nine in all; 0x01 is translated as a glyph, not
  // passed on as a control code.
  EXPECT_EQ(Cp437ToUtf8("A\xB1\x01\xFF"), "A\xE2\x96\x92\xE2\x98\xBA\xC2\xA0");
  EXPECT_EQ(Cp437ToUtf8(""), "");
}

}  // namespace
