// The program's memory beyond its stack frames, all stated here: the static
// buffers of every layer above the systems', each a step's while the step
// runs. No step holds a large buffer of its own, on the stack or the heap;
// the stack holds only pieces of a few hundred bytes (the sector a write in
// place keeps, in_place.cpp), and the heap names and messages. A DOS
// program has one 64 KiB segment for all: its code and data, these
// buffers, then the heap, then a stack of 4 KiB (src/dos/dos_com.ld), so
// the DOS build makes the text buffers smaller (cmake/dos.cmake).
//
//   buffer        bytes                 used by, while
//   text_out      text_buffer_size      every text_writer, one at a time: the
//                                       new text as it goes to the temporary
//                                       file, or as it is compared with the
//                                       old file written in place, or with a
//                                       copy the recovery checks; a message
//                                       put on standard output
//   text_in       text_buffer_size / 2  copy_text: the rest of the input, read
//                                       after the bytes in hand
//   head_bytes    text_buffer_size / 8  the input: the reads that bring its
//                                       head in, then what of them follows
//                                       line 1, until it goes out after the
//                                       new line 1
//   first_piece   piece_size            a comparison of files: the file
//                                       replaced, read along the new text
//                                       (in_place.cpp) or beside the temporary
//                                       file (save_check.cpp); the copy the
//                                       recovery checks (two_step_move.cpp)
//   second_piece  piece_size            the other file of a comparison: the
//                                       temporary file
// A write in place compares through text_out and first_piece, and never
// runs beside a comparison of two files; the recovery runs before the
// input is opened.
//
// The systems' own stay in their files: two of 64 KiB on POSIX, while the
// extended attributes of the old file are copied (posix.cpp); two paths of
// 128 bytes on DOS, one call's (dos.cpp).
#pragma once

#include <cstddef>

namespace zok {

// The text buffers' size: a piece of text_in, its line ends doubled, fills
// text_out at most, and the first lines of a usual file come in one read
// of head_bytes. 8 on DOS.
#ifndef ZOK_TEXT_BUFFER_KIB
#define ZOK_TEXT_BUFFER_KIB 128
#endif
inline constexpr std::size_t text_buffer_size = std::size_t{ZOK_TEXT_BUFFER_KIB} * 1024;
extern char text_out[text_buffer_size];
extern char text_in[text_buffer_size / 2];
extern char head_bytes[text_buffer_size / 8];

// A file compared is read a piece at a time: a whole number of sectors
// and the usual block of a file system, so that reads from the start of a
// file keep to the disk's own boundaries.
inline constexpr std::size_t piece_size = 4096;
extern char first_piece[piece_size];
extern char second_piece[piece_size];

}  // namespace zok
