// Whether this build of the library only reads archives: the release build of the setup program, which never
// writes one, compiles it so (TORVIX_READER_ONLY=1). There the operations that write (packing a body, writing a
// multi-stream's records, writing or finishing a packed file, saving a document) fail at once, as they do when a
// codec cannot pack or a file cannot be written, and the linker drops the encoder and writers behind them. It also
// keeps every member it reads, so members that only check (shell/file_chunk.h) take no bodies in pieces there.
#pragma once

#ifndef TORVIX_READER_ONLY
#define TORVIX_READER_ONLY 0
#endif

constexpr bool kReaderOnly = TORVIX_READER_ONLY != 0;
