// The per-thread random generator of the algorithms' grain and its seeding.
#include "algorithms/AlgorithmRandom.h"

namespace {
thread_local uint32_t t_state = 1;
}

void SeedAlgorithmRand(uint32_t seed)
{
    t_state = seed;
}

int AlgorithmRand()
{
    return AlgorithmRandStep(t_state);
}

uint32_t AlgorithmRandState()
{
    return t_state;
}

uint32_t AlgorithmRandStateAfter(uint32_t state, uint64_t draws)
{
    // One step is x -> m x + c; the steps compose as affine maps, squared for each bit of draws.
    uint32_t m = kAlgorithmRandMultiplier, c = kAlgorithmRandIncrement;
    for (; draws; draws >>= 1) {
        if (draws & 1)
            state = state * m + c;
        c = c * m + c;
        m = m * m;
    }
    return state;
}
