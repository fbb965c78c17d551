// Random numbers for the algorithms' grain: 0..32767 like the runtime's rand, but one generator
// per thread, so helper threads never share state and tests can seed it.
#pragma once

#include <cstdint>

void SeedAlgorithmRand(uint32_t seed);
int AlgorithmRand();
// AlgorithmRand's step on a state the caller holds: a loop of many draws keeps it in a register
// (from AlgorithmRandState, handed back through SeedAlgorithmRand) and draws the same numbers.
constexpr uint32_t kAlgorithmRandMultiplier = 1103515245u, kAlgorithmRandIncrement = 12345u;
inline int AlgorithmRandStep(uint32_t& state)
{
    state = state * kAlgorithmRandMultiplier + kAlgorithmRandIncrement;
    return static_cast<int>((state >> 16) & 0x7FFF);
}
// This thread's generator state, to seed another thread with.
uint32_t AlgorithmRandState();
// The state `draws` calls of AlgorithmRand after `state`: work split over threads draws the same
// numbers as it would one part after the other.
uint32_t AlgorithmRandStateAfter(uint32_t state, uint64_t draws);
