// Small valid images for every fuzz target, built in code: the starting
// corpus of the fuzzers and a check that each target accepts good input.
#pragma once
#include <stdint.h>
#include <string>
#include <utility>
#include <vector>

using fuzz_bytes = std::vector<uint8_t>;
// (file name, bytes) pairs for the named target; empty for an unknown name.
std::vector<std::pair<std::string, fuzz_bytes>> fuzz_seeds(const std::string& target);
// Kilobyte tapes (names "format:what") that ask the deck for as much work and
// as many elements as their format lets so few bytes describe.
std::vector<std::pair<std::string, fuzz_bytes>> fuzz_hostile_tapes();
