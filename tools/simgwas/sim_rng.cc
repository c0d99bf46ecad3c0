/*
 * Turns a (seed, stream, substream) key into a reproducible series of integers, uniforms and
 * normals. Seeding fills the four state words and must come before any draw; the other functions
 * all advance that state through SimRngNext. Callers therefore depend on the number and order of
 * their draws.
 */
#include "tools/simgwas/sim_rng.h"

#include <cmath>

namespace varnel2 {

static uint64_t SplitMix64(uint64_t* x) {
  uint64_t z = (*x += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

void SimRngSeed(SimRngStruct* rng, uint64_t seed, uint64_t stream,
                uint64_t substream) {
  // Mix the three keys through splitmix64 so that neighbouring keys give
  // unrelated states.
  uint64_t x = seed;
  uint64_t k = SplitMix64(&x) ^ (stream * 0xD1B54A32D192ED03ULL);
  k = SplitMix64(&k) ^ (substream * 0x8CB92BA72F3D8DD7ULL);
  for (int i = 0; i < 4; ++i) rng->s[i] = SplitMix64(&k);
  // Drops a cached normal, so a reseeded generator repeats its series from the start.
  rng->spare = 0.0;
  rng->has_spare = 0;
}

static inline uint64_t Rotl(uint64_t x, int k) {
  return (x << k) | (x >> (64 - k));
}

uint64_t SimRngNext(SimRngStruct* rng) {
  uint64_t* s = rng->s;
  const uint64_t result = Rotl(s[1] * 5, 7) * 9;
  const uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = Rotl(s[3], 45);
  return result;
}

double SimRngUniform(SimRngStruct* rng) {
  return static_cast<double>(SimRngNext(rng) >> 11) * 0x1.0p-53;
}

// Scales the top 32 bits: a draw of 0x80000000 with n = 16 gives 8.
uint32_t SimRngBelow(SimRngStruct* rng, uint32_t n) {
  // Multiply-shift: the bias is below 2^-32 for every n, far under any
  // effect the simulation could show.
  return static_cast<uint32_t>(((SimRngNext(rng) >> 32) * n) >> 32);
}

double SimRngNormal(SimRngStruct* rng) {
  if (rng->has_spare) {
    rng->has_spare = 0;
    return rng->spare;
  }
  double u, v, s;
  do {
    u = 2.0 * SimRngUniform(rng) - 1.0;
    v = 2.0 * SimRngUniform(rng) - 1.0;
    // Rejects points outside the unit circle, and 0, where the logarithm below would be infinite.
    s = u * u + v * v;
  } while (s >= 1.0 || s == 0.0);
  const double f = std::sqrt(-2.0 * std::log(s) / s);
  rng->spare = v * f;
  rng->has_spare = 1;
  return u * f;
}

}  // namespace varnel2
