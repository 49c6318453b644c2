// The one place that tells the containers apart: the reader for an input
// is picked by the input's first bytes.
#ifndef SOUND_SNIFF_H
#define SOUND_SNIFF_H

#include <cstddef>
#include <memory>

#include "byte_input.h"
#include "report.h"
#include "sound_libraries.h"
#include "sound_reader.h"

// The length of a VOC file's signature, and whether the n bytes at `first`
// begin with it.
constexpr size_t VOC_SIGNATURE_LENGTH = 20;
bool starts_as_voc(const unsigned char *first, size_t n);

// The reader that the first bytes of `in` call for, or nullptr (with the
// message in the report) when the input is none that can be read. `libs`
// may be nullptr where no library is to be had.
std::unique_ptr<sound_reader> open_reader(byte_input &in, sound_libraries *libs, report &r);

#endif
