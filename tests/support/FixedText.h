#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace keelway_test {

// Fills a fixed-size text field of a record: at most the field's size less one, zero after it.
template <size_t N>
void SetText(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

}  // namespace keelway_test
