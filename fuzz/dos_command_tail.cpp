// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The DOS runtime's splitter of the command tail. The input's first byte
// chooses the room for arguments (1 to 64; the runtime gives 64), the rest is
// the tail, of at most 127 bytes as the PSP holds it. The tail, the text and
// the argument pointers are blocks of exactly the size the splitter is
// promised, so that a read past the tail or a write past the text is found.
// What it gives must be the tail's own characters, in order, none lost but
// blanks, tabs and quotes, none after the CR; at most 127 bytes in all.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "checks.h"
#include "dos/runtime_fixtures.h"
#include "platform/dos/runtime/command_line.h"

namespace {

constexpr size_t tail_room = 127;  // the PSP's bytes from 81h
constexpr int most_args = 64;

bool blank(char ch) { return ch == ' ' || ch == '\t'; }

// `text` without blanks, tabs and (when `quotes`) double quotes.
std::string without_separators(const std::string& text, bool quotes) {
  std::string kept;
  for (const char ch : text)
    if (!blank(ch) && !(quotes && ch == '"')) kept.push_back(ch);
  return kept;
}

// Splits `tail` with room for `max_args`, the text in a block of exactly
// length + 1 bytes. Null when the arguments are well formed, else why not.
const char* split_exactly(const std::string& tail, int max_args, std::vector<std::string>& args) {
  const size_t length = tail.size();
  auto* bytes = static_cast<char*>(malloc(length));  // of no bytes when the tail is empty
  auto* text = static_cast<char*>(malloc(length + 1));
  auto** pointers = static_cast<char**>(malloc(sizeof(char*) * static_cast<size_t>(max_args)));
  const char* broken = nullptr;
  if (bytes != nullptr && text != nullptr && pointers != nullptr) {
    memcpy(bytes, tail.data(), length);
    const int count = split_command_tail(bytes, length, text, pointers, max_args);
    const char* free_from = text;  // where the next argument's text may begin
    const char* const text_end = text + length + 1;
    if (count < 0 || count > max_args)
      broken = "the count of arguments is outside the room for them";
    for (int i = 0; broken == nullptr && i < count; ++i) {
      const char* arg = pointers[i];
      if (arg < free_from || arg >= text_end) {
        broken = "an argument outside the text, or over the one before it";
        break;
      }
      const void* nul = memchr(arg, '\0', static_cast<size_t>(text_end - arg));
      if (nul == nullptr) {
        broken = "an argument without its NUL in the text";
        break;
      }
      args.emplace_back(arg, static_cast<const char*>(nul));
      free_from = static_cast<const char*>(nul) + 1;
    }
  }
  free(pointers);
  free(text);
  free(bytes);
  return broken;
}

}  // namespace

const char* check_dos_command_tail(const uint8_t* data, size_t size) {
  const int max_args = size > 0 ? 1 + data[0] % most_args : most_args;
  const size_t length = size > 1 ? std::min(size - 1, tail_room) : 0;
  const std::string tail(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), length);

  std::vector<std::string> args;
  if (const char* broken = split_exactly(tail, max_args, args)) return broken;
  size_t total = 0;
  std::string joined;
  for (const std::string& arg : args) {
    total += arg.size();
    joined += arg;
    if (arg.find_first_of("\r\"") != std::string::npos) return "an argument holds a CR or a quote";
  }
  if (total > tail_room) return "more than 127 bytes of arguments";

  // The program sees each argument up to its first NUL: a NUL in the tail
  // (which only a program that starts another can put there) ends the
  // argument it is in. Short of that, nothing is lost but separators and
  // quotes, nothing comes from after the CR; with the room full, the
  // arguments are a part of the tail's from its start.
  const std::string before_cr = tail.substr(0, tail.find('\r'));
  const bool nul = before_cr.find('\0') != std::string::npos;
  const std::string given = without_separators(joined, false);
  const std::string expected = without_separators(before_cr, true);
  if (!nul &&
      (static_cast<int>(args.size()) < max_args ? given != expected
                                                : expected.compare(0, given.size(), given) != 0))
    return "the arguments are not the tail's characters less its blanks and quotes";

  // Without quotes, the arguments are the runs of characters between blanks.
  if (before_cr.find('"') == std::string::npos) {
    std::vector<std::string> runs;
    for (size_t i = 0; i < before_cr.size() && static_cast<int>(runs.size()) < max_args;) {
      while (i < before_cr.size() && blank(before_cr[i])) ++i;
      const size_t start = i;
      while (i < before_cr.size() && !blank(before_cr[i])) ++i;
      if (i > start) {
        const std::string run = before_cr.substr(start, i - start);
        runs.push_back(run.substr(0, run.find('\0')));
      }
    }
    if (runs != args) return "a tail without quotes is not split at its blanks";
  }

  // Each argument quoted, the arguments joined by blanks, gives them back.
  std::string quoted;
  for (const std::string& arg : args) quoted += " \"" + arg + "\"";
  std::vector<std::string> again;
  if (const char* broken = split_exactly(quoted + "\r", max_args, again)) return broken;
  if (again != args) return "the arguments quoted and joined do not split back into themselves";
  return nullptr;
}

// The tests' tails, behind a byte that gives the runtime's room of 64
// arguments, and tails that fill the room or the PSP, leave a quote open or
// hold a NUL.
std::vector<fuzz_seed> dos_command_tail_seeds() {
  const std::string room = std::string(1, static_cast<char>(most_args - 1));
  std::vector<fuzz_seed> seeds;
  for (const command_tail_case& c : command_tail_cases)
    seeds.push_back({"test_" + std::to_string(seeds.size()), room + c.tail});
  std::string sixty_four_args;
  for (int i = 0; i < most_args; ++i) sixty_four_args += i == 0 ? "a" : " a";
  seeds.push_back({"sixty_four", room + sixty_four_args});
  seeds.push_back({"room_of_two", std::string(1, 1) + " a b c d\r"});
  seeds.push_back({"unclosed_quote", room + " \"A B.WAV\r"});
  seeds.push_back({"full_tail", room + std::string(tail_room, 'x')});
  seeds.push_back({"nul_in_an_argument", room + std::string(" a b\0c d\r", 10)});
  return seeds;
}
