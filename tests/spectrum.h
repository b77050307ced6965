// SPDX-License-Identifier: MIT
#pragma once
// The discrete Fourier transform for the tests that read a sound's spectrum.

#include <complex>
#include <cstddef>
#include <numbers>
#include <utility>
#include <vector>

namespace spectrum {

// The DFT of `a`, in place (radix 2: its size a power of two), unscaled, X[k] = sum x[n] e^(-2 pi i k n / N).
inline void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2 * std::numbers::pi / double(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> t = 1;
      for (size_t k = 0; k < len / 2; ++k, t *= w) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * t;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

}  // namespace spectrum
