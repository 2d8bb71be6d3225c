#pragma once
// The file forms of voice messages: 8 kHz 16-bit mono WAV recordings and AMR-NB storage files
// ("#!AMR\n" and frames, each a header byte and its payload), over opencore-amr's codec.
//
// Both directions stream one 20 ms frame at a time through fixed buffers. Any thread; the
// routines share nothing.
#include <cstdint>
#include <cstdio>

// 20 ms of speech: 160 samples of 16-bit PCM at 8000 Hz.
inline constexpr int kAmrFrameSamples = 160;
inline constexpr int kAmrFrameBytesPcm = kAmrFrameSamples * 2;
// The largest storage frame (mode MR122): the header byte and 31 payload bytes.
inline constexpr int kAmrMaxFrameBytes = 32;
// The storage file's magic.
inline constexpr char kAmrMagic[] = "#!AMR\n";
inline constexpr int kAmrMagicLength = 6;
// The header written by writeWavHeader.
inline constexpr int kWavHeaderBytes = 48;

// Payload bytes after the header byte of a frame of `frameType` (0..7), -1 for any other type.
int amrPayloadLength(int frameType);

// Encodes the WAV file to a new AMR-NB file in mode MR122. The number of frames written;
// 0 when a file cannot be opened, the WAV has no "data" chunk or a malformed chunk size, the
// samples are shorter than one frame, or the encoder fails.
int wavFileToAmrFile(const char* wavPath, const char* amrPath);
// Decodes the AMR-NB file to a new WAV file. The number of frames written; 0 when a file
// cannot be opened, the magic is missing or the first frame's type is above 7.
int amrFileToWavFile(const char* amrPath, const char* wavPath);
// Writes the 48-byte header of a WAV file holding `frameCount` frames at the file's position.
void writeWavHeader(std::FILE* file, int frameCount);

// The same conversions over open streams (the file routines open and close the files around
// them). The AMR stream is written from its current position, magic included; the WAV output
// must be seekable: its header is written again at offset 0 once the count is known.
int wavStreamToAmrStream(std::FILE* wav, std::FILE* amr);
int amrStreamToWavStream(std::FILE* amr, std::FILE* wav);
