// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The driver: takes the two operands, runs the five steps of a play (read
// the header, allocate the bits, convert, play in the window, exit) and is
// the only code that speaks to the user.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "onebit.h"
#include "platform/platform.h"

[[noreturn]] void error_exit(const char* message, const char* program_name) {
  fputs(message, stderr);
  fputs("Usage: ", stderr);
  fputs(program_name, stderr);
  fputs(" wait [filename]\n", stderr);
  exit(1);
}

// Base-10 text to a signed 32-bit value: leading white space, an optional
// sign, the digits up to the first non-digit; no digits give 0 and values
// outside the 32-bit range saturate. Never fails.
int32_t parse_wait(const char* text) {
  long long value = strtoll(text, nullptr, 10);  // saturates at the 64-bit limits
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

int main(int argc, char** argv) {
  lock_memory();
  // Without argument zero (Linux passes an empty one in its place) the usage
  // line names the program by its own name.
  const char* program_name =
      argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "onebit";

  if (argc < 2) error_exit("Too few arguments.\n", program_name);
  if (argc > 3) error_exit("Too many arguments.\n", program_name);
  // The machine's refusal and warning are lines without their line end.
  const ports_claim ports = claim_ports();
  if (ports.refusal != nullptr) {
    char message[512];
    snprintf(message, sizeof message, "%s\n", ports.refusal);
    error_exit(message, program_name);
  }
  if (ports.warning != nullptr) {
    fputs(ports.warning, stderr);
    fputs("\n", stderr);
  }

  const int32_t wait = parse_wait(argv[1]);

  FILE* in = stdin;
  if (argc == 3) {
    in = fopen(argv[2], "rb");
    if (in == nullptr) error_exit("Can't open file.\n", program_name);
  } else if (standard_input_is_terminal()) {
    // A sound is never typed: a terminal here is a forgotten wait (the
    // file's name taken as the wait) or a forgotten redirection. Nothing
    // has been read from it.
    error_exit("Standard input is a terminal, not a RIFF-WAVE (.wav) file.\n", program_name);
  }

  wave_format format;
  const int32_t data_length = check_wave_header(in, &format);
  if (data_length <= 0)
    error_exit("Something wrong happened while Input (not a RIFF-WAVE (.wav) file?).\n",
               program_name);

  // The buffer size divides by the channel count; a file of no channels has
  // no frames to play and ends here, before anything is allocated.
  if (format.channels == 0)
    error_exit("Something wrong happened while Input (no channels in the file?).\n", program_name);
  const uint32_t buffer_size = static_cast<uint32_t>(data_length) / format.channels;

  // malloc(0) may return a null pointer; a buffer of 0 bytes is still an
  // ordinary request, so ask for one byte that is never used.
  auto* bitstream = static_cast<uint8_t*>(malloc(buffer_size > 0 ? buffer_size : 1));
  if (bitstream == nullptr) error_exit("No enough memory.\n", program_name);

  const int32_t played =
      read_and_convert_da(in, &format, bitstream, static_cast<int32_t>(buffer_size));
  if (played < 0)
    error_exit("Something wrong happened while Input (too large file to play?).\n", program_name);

  const int32_t start_ticks = init_resources();
  output_pulsor(bitstream, played, wait);
  clean_resources(start_ticks);
  return 0;
}
