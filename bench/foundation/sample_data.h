// Deterministic benchmark inputs: English-like text and random bytes.
#pragma once

#include <cstddef>
#include <vector>

std::vector<unsigned char> englishLikeText(size_t n);
std::vector<unsigned char> randomBytes(size_t n);
