// Splitting a file record's texts into the words of its keyword index.
//
// A word starts with a letter, a digit or one of ! # $, runs over the word
// body (those and ' - . @ _), and ends on its last letter or digit. A slash
// joins a second, longer form of the same word (OS/2 gives OS and OS/2),
// after which scanning goes on behind the body, so the part after the slash
// is a word of its own too. Letters are the characters that UpperChar
// changes, together with their upper-case forms; the classes are therefore
// built from the upper-case table once it is loaded.
//
// Every word found is handed, upper-cased, to a KeywordSink; the file
// database's sink is its keyword index. A word already present in the old
// copy of the record (compared without case over the record's stored bytes)
// is not handed on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct FileDbRecord;

// Receives one word (upper case, at most 255 characters) for record ref.
using KeywordSink = std::function<void(const std::string& word, int32_t ref)>;

// The four character classes.
enum WordClass : uint8_t {
  WordStartClass = 1,
  WordBodyClass = 2,
  ExtendedBodyClass = 4,
  WordEndClass = 8,
};

// (Re)builds the classes from UpperChar. Called at start-up after the
// upper-case table is loaded; the first scan builds them when nobody did.
void InitWordClasses();
// The class bits of ch.
uint8_t WordClassesOf(uint8_t ch);

// Hands the words of text[0, length) to sink with ref, except those that
// occur in old (the stored record, or nullptr for none).
void ScanWords(const FileDbRecord* old, const uint8_t* text, size_t length, int32_t ref,
               const KeywordSink& sink);
void ScanWords(const FileDbRecord* old, const std::string& text, int32_t ref, const KeywordSink& sink);

// All words of a record just added: file name, its extension, description,
// extra text, long description (when indexLongDescriptions) and keywords.
void ScanRecord(const FileDbRecord& rec, int32_t ref, bool indexLongDescriptions,
                const KeywordSink& sink);

// The new words of an update: only the texts that changed are scanned, with
// the old record as the copy whose words are already known.
void ScanChanges(int32_t ref, const FileDbRecord& oldRec, const FileDbRecord& newRec,
                 bool indexLongDescriptions, const KeywordSink& sink);
